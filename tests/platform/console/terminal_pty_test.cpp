// SPDX-License-Identifier: MIT
// The terminal backend on a pseudo terminal: a child process runs it while
// the test plays the terminal, reading what is drawn and typing keys.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <string>

#include "platform/console/console.h"
#include "platform/console/cp437.h"
#include "platform/console/terminal_display.h"
#include "support/test_support.h"

namespace {

// All tests but the last fork a child through StartChild, whose body calls the terminal functions
// and sends report lines through one pipe. NextReport takes a line, reads the drawing that came
// before it into Output, and only then answers through a second pipe. The child stands still until
// that answer, so TakeOutput gives the drawing of just the step reported. The test's NextReport
// calls must therefore follow the order of the body's Report calls. EndChild comes last, because
// it reaps the process and closes the descriptors.
constexpr int WaitLimitMs = 5000;

// ---- The child's side ----

int ReportPipe = -1;
// StartChild sets both pipe ends after the fork, so only the child's copies hold descriptors; in
// the test process they stay -1.
int AckPipe = -1;

// Tells the test how far the child has come and waits until the test has
// read everything drawn so far.
void Report(const std::string& line) {
  std::string text = line + "\n";
  ssize_t written = write(ReportPipe, text.data(), text.size());
  (void)written;
  char ack = 0;
  // A signal or a resize may interrupt this wait, so EINTR tries again. End of file, once the test
  // has closed its end, gives 0 and lets the child go on instead of hanging.
  while (read(AckPipe, &ack, 1) < 0 && errno == EINTR) {
  }
}

// Does nothing, but has to be installed: the default action of SIGUSR1 would end the child, and an
// ignored signal would not interrupt a wait.
void NoteSignal(int) {}

// Two bytes a cell, character then attribute, row after row.
uint8_t TestCells[ScreenColumns * ScreenRows * 2];

// Column and row count from 0. With 80 columns, PutCell(70, 20, ...) writes bytes 3340 and 3341,
// as (20 * 80 + 70) * 2 is 3340.
void PutCell(int column, int row, uint8_t character, uint8_t attribute) {
  int index = (row * ScreenColumns + column) * 2;
  TestCells[index] = character;
  TestCells[index + 1] = attribute;
}

// All 256 characters on rows 1-4, all 256 attributes on rows 6-9.
void FillTestCells() {
  for (int index = 0; index < ScreenColumns * ScreenRows; ++index) {
    TestCells[index * 2] = ' ';
    TestCells[index * 2 + 1] = 0x07;
  }
  for (int value = 0; value < 256; ++value) {
    // Value 200 lands in column 8 of row 3, counted from 0, and as an attribute in column 8 of row
    // 8. Attribute 1Fh is bright white on blue, which the drawing test looks for.
    PutCell(value % 64, value / 64, static_cast<uint8_t>(value), 0x1F);
    PutCell(value % 64, 5 + value / 64, 'A', static_cast<uint8_t>(value));
  }
}

// A failed start is reported and not just returned, so that the test's first comparison shows "no
// terminal" at once instead of waiting out its limit.
bool StartAndShow() {
  if (!StartTerminal()) {
    Report("no terminal");
    return false;
  }
  FillTestCells();
  ShowCells(TestCells, 1, 1, false, false);
  return true;
}

// ---- The test's side ----

struct PtyChild {
  // Stays -1 when a pipe or the fork fails, which is what the tests' ASSERT_GT on it catches.
  pid_t Pid = -1;
  int Terminal = -1;  // the master side: what is drawn, where keys go
  int Reports = -1;
  int Acks = -1;
  std::string Output;   // drawn since last taken
  std::string Pending;  // report text not yet taken
};

// The child runs in the locale, found in localePath when that is not empty.
PtyChild StartChild(int columns, int rows, const char* term, bool noColour,
                    void (*body)(), const char* locale = "C.UTF-8",
                    const std::string& localePath = "") {
  PtyChild child;
  int pipeEnds[2];
  int ackEnds[2];
  if (pipe(pipeEnds) != 0) return child;
  if (pipe(ackEnds) != 0) return child;
  winsize size{};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = static_cast<unsigned short>(rows);
  // The child gets the pseudo terminal as its controlling terminal and as its standard input,
  // output and error, with the size already set. That is why a later resize or hang-up reaches it
  // as a signal.
  pid_t pid = forkpty(&child.Terminal, nullptr, nullptr, &size);
  if (pid == 0) {
    // If the child kept the writing end of the acknowledgement pipe, it would never see end of
    // file there after the test has gone.
    close(pipeEnds[0]);
    close(ackEnds[1]);
    ReportPipe = pipeEnds[1];
    AckPipe = ackEnds[0];
    // The environment is changed after the fork, so the test process and later children are not
    // affected.
    setenv("TERM", term, 1);
    setenv("LC_ALL", locale, 1);
    if (!localePath.empty()) setenv("LOCPATH", localePath.c_str(), 1);
    if (noColour) {
      setenv("NO_COLOR", "1", 1);
    } else {
      unsetenv("NO_COLOR");
    }
    // The flags stay zero, without SA_RESTART, so a blocking call comes back with EINTR when the
    // signal arrives.
    struct sigaction action {};
    action.sa_handler = NoteSignal;
    sigaction(SIGUSR1, &action, nullptr);
    body();
    // Leaves without exit handlers and without returning into the test runner, whose copy in the
    // child would otherwise carry on with the remaining tests.
    _exit(0);
  }
  // With the test's copy of the writing end closed, a read of the report pipe gives 0 once the
  // child has ended; Collect relies on that.
  close(pipeEnds[1]);
  close(ackEnds[0]);
  child.Pid = pid;
  child.Reports = pipeEnds[0];
  child.Acks = ackEnds[1];
  return child;
}

// Reads what the child draws until `done` holds or the limit passes.
template <typename Done>
bool Collect(PtyChild& child, Done done, int limitMs = WaitLimitMs) {
  // The deadline is fixed once, so a child that keeps drawing cannot stretch the wait.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  char buffer[4096];
  // The condition is tested before anything is read, so one that already holds returns true at
  // once. A condition that is always false turns the call into plain reading for up to the limit.
  while (!done()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) return false;
    pollfd ends[2] = {{child.Terminal, POLLIN, 0}, {child.Reports, POLLIN, 0}};
    // A timeout or an interrupted poll goes back to the condition and the deadline, which decide
    // whether to go on.
    if (poll(ends, 2, static_cast<int>(left)) <= 0) continue;
    if ((ends[0].revents & POLLIN) != 0) {
      ssize_t got = read(child.Terminal, buffer, sizeof buffer);
      if (got > 0) child.Output.append(buffer, static_cast<size_t>(got));
    }
    if ((ends[1].revents & POLLIN) != 0) {
      ssize_t got = read(child.Reports, buffer, sizeof buffer);
      if (got > 0) child.Pending.append(buffer, static_cast<size_t>(got));
      // End of file: the child has closed its end and no further report can come, so the condition
      // is judged on what is there.
      if (got == 0) return done();
    }
    // A hung-up terminal makes poll return immediately each time. The loop ends here to avoid
    // spinning, but only when neither end has anything left to read.
    if ((ends[0].revents & (POLLHUP | POLLERR)) != 0 && (ends[0].revents & POLLIN) == 0 &&
        (ends[1].revents & POLLIN) == 0) {
      return done();
    }
  }
  return true;
}

// The next report line of the child, and everything it drew before it.
std::string NextReport(PtyChild& child) {
  Collect(child, [&] { return child.Pending.find('\n') != std::string::npos; });
  size_t end = child.Pending.find('\n');
  // No acknowledgement is sent in this case. The text matches no expected report, so the
  // comparison in the test fails and shows it.
  if (end == std::string::npos) return "(no report)";
  std::string line = child.Pending.substr(0, end);
  child.Pending.erase(0, end + 1);
  // What was drawn before the report is on its way through the terminal.
  char buffer[4096];
  pollfd terminal{child.Terminal, POLLIN, 0};
  // The drawing counts as complete after 50 ms of silence. When Terminal is -1, poll ignores it
  // and this is just a pause.
  while (poll(&terminal, 1, 50) > 0 && (terminal.revents & POLLIN) != 0) {
    ssize_t got = read(child.Terminal, buffer, sizeof buffer);
    if (got <= 0) break;
    child.Output.append(buffer, static_cast<size_t>(got));
  }
  // Sent only after the drain; any earlier, and the child's next drawing could mix with the output
  // of this step.
  char ack = 1;
  ssize_t written = write(child.Acks, &ack, 1);
  (void)written;
  return line;
}

// Searches everything drawn since the last TakeOutput and removes nothing, so older output must be
// taken first if it could contain the text.
bool WaitForOutput(PtyChild& child, const std::string& text) {
  return Collect(child, [&] { return child.Output.find(text) != std::string::npos; });
}

// The swap leaves Output empty, so the next step starts with none of this one's drawing.
std::string TakeOutput(PtyChild& child) {
  std::string output;
  output.swap(child.Output);
  return output;
}

// Bytes written to the master side arrive at the child as typed input.
void Type(PtyChild& child, const std::string& keys) {
  ssize_t written = write(child.Terminal, keys.data(), keys.size());
  EXPECT_EQ(written, static_cast<ssize_t>(keys.size()));
}

// A changed size makes the kernel send SIGWINCH to the foreground processes of the terminal.
void Resize(PtyChild& child, int columns, int rows) {
  winsize size{};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = static_cast<unsigned short>(rows);
  ioctl(child.Terminal, TIOCSWINSZ, &size);
}

// Gives the exit code, or -1 when a signal ended the child, including the SIGKILL sent after 50
// unsuccessful tries.
int EndChild(PtyChild& child) {
  int status = 0;
  for (int tries = 0; tries < 50; ++tries) {
    if (waitpid(child.Pid, &status, WNOHANG) == child.Pid) break;
    // Keeps reading while it waits, because a child blocked on a full terminal buffer could not
    // reach its exit.
    Collect(child, [] { return false; }, 100);
    if (tries == 49) {
      kill(child.Pid, SIGKILL);
      waitpid(child.Pid, &status, 0);
    }
  }
  close(child.Terminal);
  close(child.Reports);
  close(child.Acks);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Control bytes that a cell's character could put on the terminal raw; the
// terminal's own sequences use only ESC, BS, TAB, LF and CR.
bool HasStrayControls(const std::string& output) {
  for (char c : output) {
    auto byte = static_cast<unsigned char>(c);
    // Bytes from 80h up pass, since UTF-8 glyphs consist of them; HasC1Bytes judges those for the
    // other character sets.
    if ((byte < 0x20 || byte == 0x7F) && byte != 0x1B && byte != '\b' && byte != '\t' &&
        byte != '\n' && byte != '\r') {
      return true;
    }
  }
  return false;
}

// Compares each lead byte with the continuation bytes after it: E2 88 9A announces three bytes and
// has two of the form 10xxxxxx. A sequence cut off at the end is invalid, so the output should be
// taken at a report, when a drawing is complete.
bool IsValidUtf8(const std::string& output) {
  size_t i = 0;
  while (i < output.size()) {
    auto byte = static_cast<unsigned char>(output[i]);
    size_t length = byte < 0x80 ? 1 : (byte & 0xE0) == 0xC0 ? 2 : (byte & 0xF0) == 0xE0 ? 3
                                     : (byte & 0xF8) == 0xF0 ? 4 : 0;
    if (length == 0 || i + length > output.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(output[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

// The parameters of every SGR sequence (ESC [ ... m) in the output.
std::vector<int> SgrParameters(const std::string& output) {
  // ESC [ 1 ; 4 4 m gives 1 and 44, and ESC [ m gives a single 0. Sequences such as ESC [ ? 2 5 h
  // add nothing, because the scan over digits and semicolons does not stop at an m.
  std::vector<int> parameters;
  size_t start = 0;
  while ((start = output.find("\x1b[", start)) != std::string::npos) {
    size_t end = start + 2;
    while (end < output.size() && (std::isdigit(static_cast<unsigned char>(output[end])) != 0 ||
                                   output[end] == ';')) {
      ++end;
    }
    if (end < output.size() && output[end] == 'm') {
      int value = 0;
      // The loop includes the closing m, which pushes the last number.
      for (size_t i = start + 2; i <= end; ++i) {
        if (output[i] == ';' || output[i] == 'm') {
          parameters.push_back(value);
          value = 0;
        } else {
          value = value * 10 + (output[i] - '0');
        }
      }
    }
    start = end;
  }
  return parameters;
}

bool HasSgr(const std::string& output, bool (*wanted)(int)) {
  for (int parameter : SgrParameters(output)) {
    if (wanted(parameter)) return true;
  }
  return false;
}

bool IsBlink(int parameter) { return parameter == 5; }
bool IsReverse(int parameter) { return parameter == 7; }
// Foreground, background and bright foreground. The codes 39 and 49, which go back to the default
// colours, are left out because a terminal without colour in use may still receive them.
bool IsColour(int parameter) {
  return (parameter >= 30 && parameter <= 37) || (parameter >= 40 && parameter <= 47) ||
         (parameter >= 90 && parameter <= 97);
}

// Takes a code page 437 byte: FBh, the square root sign, gives E2 88 9A. It suits only children
// that run in a UTF-8 locale.
std::string Glyph(int character) {
  return Cp437ToUtf8(std::string(1, static_cast<char>(character)));
}

void DrawAndChangeOneCell() {
  if (!StartAndShow()) return;
  Report("shown");
  ShowCells(TestCells, 1, 1, false, false);
  Report("same");
  PutCell(70, 20, 0xFB, 0x8E);
  // The cell put at column 70, row 20 counted from 0 is column 71, row 21 counted from 1, the
  // position passed here.
  ShowCells(TestCells, 71, 21, true, false);
  Report("one");
  ShowCells(TestCells, 71, 21, false, false);
  Report("hidden");
  StopTerminal();
  // The second stop checks that a repeated call does no harm: the child must still report and exit
  // with 0.
  StopTerminal();
  Report("stopped");
}

TEST(TerminalPty, DrawsGlyphsAndOnlyWhatChanged) {
  PtyChild child = StartChild(80, 25, "xterm-256color", false, DrawAndChangeOneCell);
  ASSERT_GT(child.Pid, 0);
  ASSERT_EQ(NextReport(child), "shown");
  std::string first = TakeOutput(child);
  // 01h, 10h and 7Fh are control codes in ASCII and have to arrive as glyphs, never as raw bytes.
  for (int character : {0x01, 0x10, 0x7F, 0x82, 0xC9, 0xCD, 0xE0, 0xFB, 0xFE}) {
    EXPECT_NE(first.find(Glyph(character)), std::string::npos) << character;
  }
  EXPECT_FALSE(HasStrayControls(first));
  EXPECT_TRUE(IsValidUtf8(first));
  EXPECT_NE(first.find("\x1b[44m"), std::string::npos) << "blue background";
  EXPECT_NE(first.find("\x1b[97m"), std::string::npos) << "bright white foreground";
  EXPECT_TRUE(HasSgr(first, IsBlink)) << "blink";

  ASSERT_EQ(NextReport(child), "same");
  // A few bytes are allowed, enough for a cursor movement but not for redrawn cells.
  EXPECT_LT(TakeOutput(child).size(), 16u) << "nothing changed, nothing drawn";

  ASSERT_EQ(NextReport(child), "one");
  std::string second = TakeOutput(child);
  EXPECT_NE(second.find(Glyph(0xFB)), std::string::npos);
  EXPECT_LT(second.size(), 80u) << "one cell and the cursor";
  EXPECT_NE(second.find("\x1b[?25h"), std::string::npos) << "cursor shown";

  ASSERT_EQ(NextReport(child), "hidden");
  EXPECT_NE(TakeOutput(child).find("\x1b[?25l"), std::string::npos) << "cursor hidden";

  ASSERT_EQ(NextReport(child), "stopped");
  std::string last = TakeOutput(child);
  EXPECT_NE(last.find("\x1b[?25h"), std::string::npos) << "cursor shown again";
  EXPECT_NE(last.find("\x1b[?1049l"), std::string::npos) << "screen given back";
  EXPECT_EQ(EndChild(child), 0);
}

void ShowAndStop() {
  if (!StartAndShow()) return;
  Report("shown");
  StopTerminal();
  Report("stopped");
}

// Bytes that a terminal of an 8-bit character set takes as C1 controls: in
// ISO 8859 terminals 9Bh starts a control sequence and 9Ah asks the
// terminal to identify itself, whose answer comes back as keys.
bool HasC1Bytes(const std::string& output) {
  // These values are also ordinary UTF-8 continuation bytes, such as 9Ah in E2 88 9A, so the check
  // makes sense only for output in other character sets.
  for (char c : output) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 && byte <= 0x9F) return true;
  }
  return false;
}

// Without a UTF-8 locale the frames come from the terminal's line set, a
// glyph that the locale has is written in its character set, and every
// other one as an ASCII stand-in: never a UTF-8 sequence, never a control.
TEST(TerminalPty, ALocaleWithoutUtf8GetsTheLineSetAndItsOwnCharacters) {
  TempDir locales("kavrol-locales");
  std::string reason;
  if (!MakeLatin1Locale(locales.Path, reason)) GTEST_SKIP() << reason;
  struct Case {
    const char* Locale;
    std::string Path;
    std::vector<std::string> Glyphs;  // as the locale writes them
  } cases[] = {
      // e acute (82h), pound (9Ch), degree (F8h), sharp s (E1h), middle dot (FAh)
      {Latin1LocaleName, locales.Path, {"\xE9", "\xA3", "\xB0", "\xDF", "\xB7"}},
      {"C", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Locale);
    PtyChild child = StartChild(80, 25, "xterm-256color", false, ShowAndStop, c.Locale, c.Path);
    ASSERT_GT(child.Pid, 0);
    ASSERT_EQ(NextReport(child), "shown");
    std::string output = TakeOutput(child);
    EXPECT_FALSE(HasC1Bytes(output));
    EXPECT_FALSE(HasStrayControls(output));
    // The line set is switched in (smacs of xterm) for the frame pieces.
    EXPECT_NE(output.find("\x1b(0"), std::string::npos);
    for (const std::string& glyph : c.Glyphs) {
      EXPECT_NE(output.find(glyph), std::string::npos) << int(static_cast<unsigned char>(glyph[0]));
    }
    // An empty list stands for a locale with nothing beyond ASCII, so here no byte may have its
    // high bit set.
    if (c.Glyphs.empty()) {
      for (char byte : output) EXPECT_LT(static_cast<unsigned char>(byte), 0x80);
    }
    ASSERT_EQ(NextReport(child), "stopped");
    EXPECT_EQ(EndChild(child), 0);
  }
}

void ReadKeys() {
  if (!StartAndShow()) return;
  Report("ready");
  // Eight reads: the seven entries of the test's table and then Esc alone. A key is reported as
  // result, character and scan code, so cursor up reads "1 0 72".
  for (int count = 0; count < 8; ++count) {
    KeyEvent key;
    int result = ReadTerminalKey(key, -1);
    Report(std::to_string(result) + " " + std::to_string(key.Char) + " " +
           std::to_string(key.Scan) + (key.Break ? " break" : ""));
  }
  KeyEvent key;
  auto start = std::chrono::steady_clock::now();
  // Nothing is typed from here on, so the result must be 0 after about 150 ms; 140 leaves room for
  // rounding.
  int result = ReadTerminalKey(key, 150);
  auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - start)
                    .count();
  Report("timed " + std::to_string(result) + (waited >= 140 && waited < 1000 ? " in time" : " late"));
  Report("no wait " + std::to_string(ReadTerminalKey(key, 0)));
  Report("waiting");
  Report("interrupted " + std::to_string(ReadTerminalKey(key, -1)));
  StopTerminal();
}

TEST(TerminalPty, ReadsKeysWaitsAndIsInterrupted) {
  PtyChild child = StartChild(80, 25, "xterm-256color", false, ReadKeys);
  ASSERT_GT(child.Pid, 0);
  ASSERT_EQ(NextReport(child), "ready");
  struct Typed {
    const char* Keys;
    const char* Key;
  };
  // Covers escape sequences, a UTF-8 character and control bytes. C3 A9 is e acute and comes back
  // as 130, its code page 437 byte 82h.
  const Typed typed[] = {
      {"\x1bOA", "1 0 72"},    {"\x1b[6~", "1 0 81"}, {"\x1bOP", "1 0 59"},
      {"\x1b[21~", "1 0 68"},  {"\xc3\xa9", "1 130 0"}, {"\x03", "1 3 0 break"},
      {"\x7f", "1 8 0"},
  };
  for (const Typed& t : typed) {
    Type(child, t.Keys);
    EXPECT_EQ(NextReport(child), t.Key) << t.Key;
  }
  // Esc alone is felt at once, not after the terminal library's default
  // escape delay of a second (the margin is for a loaded machine).
  auto start = std::chrono::steady_clock::now();
  Type(child, "\x1b");
  EXPECT_EQ(NextReport(child), "1 27 0");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));

  EXPECT_EQ(NextReport(child), "timed 0 in time");
  EXPECT_EQ(NextReport(child), "no wait 0");
  ASSERT_EQ(NextReport(child), "waiting");
  // The signal may come just before the wait begins: send it until it tells.
  std::string interrupted;
  // Up to 40 signals, 50 ms apart. One that comes while the child still waits in Report is
  // absorbed by the EINTR loop there.
  for (int tries = 0; tries < 40 && interrupted.empty(); ++tries) {
    kill(child.Pid, SIGUSR1);
    Collect(child, [&] { return child.Pending.find('\n') != std::string::npos; }, 50);
    if (child.Pending.find('\n') != std::string::npos) interrupted = NextReport(child);
  }
  EXPECT_EQ(interrupted, "interrupted -1");
  EXPECT_EQ(EndChild(child), 0);
}

// ShowCells is not called again in this loop, so both the notice and the redrawn screen have to
// come out of ReadTerminalKey.
void FollowResizes() {
  if (!StartAndShow()) return;
  Report("shown");
  for (;;) {
    KeyEvent key;
    int result = ReadTerminalKey(key, -1);
    if (result == 1 && key.Char == 'q') break;
  }
  StopTerminal();
  Report("stopped");
}

TEST(TerminalPty, SmallTerminalGetsNoticeUntilEnlarged) {
  PtyChild child = StartChild(80, 25, "xterm-256color", false, FollowResizes);
  ASSERT_GT(child.Pid, 0);
  ASSERT_EQ(NextReport(child), "shown");
  TakeOutput(child);
  // 100 columns are enough, but 20 rows are fewer than 25, so one short dimension suffices for the
  // notice.
  Resize(child, 100, 20);
  EXPECT_TRUE(WaitForOutput(
      child, "Kavrolin needs a terminal of at least 80 x 25; this one is 100 x 20."));
  TakeOutput(child);
  Resize(child, 100, 30);
  EXPECT_TRUE(WaitForOutput(child, Glyph(0xFE)));
  // FEh stands near the end of the last character row; the attribute rows below it may still be on
  // their way.
  Collect(child, [] { return false; }, 200);
  std::string redrawn = TakeOutput(child);
  for (int character : {0x01, 0x41, 0xC9, 0xFB}) {
    EXPECT_NE(redrawn.find(Glyph(character)), std::string::npos) << character;
  }
  EXPECT_EQ(redrawn.find("Kavrolin needs"), std::string::npos);
  Type(child, "q");
  EXPECT_EQ(NextReport(child), "stopped");
  EXPECT_EQ(EndChild(child), 0);
}

volatile sig_atomic_t HangUps = 0;
void NoteHangUp(int) { HangUps = HangUps + 1; }

void OutliveTheTerminal() {
  // Installed before the terminal starts, since the default action of SIGHUP would end the child
  // before it could report.
  struct sigaction action {};
  action.sa_handler = NoteHangUp;
  sigaction(SIGHUP, &action, nullptr);
  if (!StartAndShow()) return;
  Report("shown");
  KeyEvent key;
  int result = 0;
  // A read may run out its second before the test closes the terminal, so 0 is tried again, up to
  // five times.
  for (int tries = 0; tries < 5 && result != -1; ++tries) result = ReadTerminalKey(key, 1000);
  Report("gone " + std::to_string(result) + (HangUps > 0 ? " hang-up" : ""));
  // Later reads wait out their time instead of spinning.
  auto start = std::chrono::steady_clock::now();
  result = ReadTerminalKey(key, 100);
  auto waited = std::chrono::steady_clock::now() - start;
  Report("after " + std::to_string(result) +
         (waited >= std::chrono::milliseconds(90) ? " waited" : " at once"));
  StopTerminal();
}

TEST(TerminalPty, HungUpTerminalEndsTheWait) {
  PtyChild child = StartChild(80, 25, "xterm-256color", false, OutliveTheTerminal);
  ASSERT_GT(child.Pid, 0);
  ASSERT_EQ(NextReport(child), "shown");
  close(child.Terminal);
  // EndChild then closes -1, which merely fails, instead of a number that may have been given to
  // another descriptor.
  child.Terminal = -1;  // poll passes over it
  EXPECT_EQ(NextReport(child), "gone -1 hang-up");
  EXPECT_EQ(NextReport(child), "after 0 waited");
  EXPECT_EQ(EndChild(child), 0);
}

void TellColour() {
  if (!StartAndShow()) return;
  Report(TerminalHasColour() ? "colour" : "no colour");
  StopTerminal();
}

TEST(TerminalPty, ColourOnlyWhereTheTerminalHasItAndNoColourIsUnset) {
  struct Case {
    const char* Term;
    bool NoColour;
    bool Colour;
  };
  // NO_COLOR must win over a type that has colour, and vt100 has none of its own.
  for (const Case& c : {Case{"xterm-256color", false, true}, Case{"xterm", false, true},
                        Case{"xterm-256color", true, false}, Case{"vt100", false, false}}) {
    std::string name = std::string(c.Term) + (c.NoColour ? " with NO_COLOR" : "");
    PtyChild child = StartChild(80, 25, c.Term, c.NoColour, TellColour);
    ASSERT_GT(child.Pid, 0);
    EXPECT_EQ(NextReport(child), c.Colour ? "colour" : "no colour") << name;
    std::string output = TakeOutput(child);
    EXPECT_EQ(HasSgr(output, IsColour), c.Colour) << name;
    if (!c.Colour) {
      // The test cells hold every attribute, among them 70h, black on light grey, which without
      // colour can be told apart only by reversing.
      EXPECT_TRUE(HasSgr(output, IsReverse)) << name << ": light grey background reversed";
    }
    EXPECT_EQ(EndChild(child), 0) << name;
  }
}

TEST(TerminalPty, NoTerminalWithoutATty) {
  pid_t pid = fork();
  if (pid == 0) {
    // Only standard input and output are replaced, and neither is a terminal any more, so the
    // start has to fail.
    int nothing = open("/dev/null", O_RDWR);
    dup2(nothing, STDIN_FILENO);
    dup2(nothing, STDOUT_FILENO);
    bool started = StartTerminal();
    StopTerminal();
    KeyEvent key;
    // After the failed start, even a read without a time limit must return 0 and not block. The
    // exit code carries the verdict, as this child has no report pipe.
    _exit(!started && ReadTerminalKey(key, -1) == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
