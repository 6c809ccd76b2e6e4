// SPDX-License-Identifier: MIT
// The console core: screen memory, the text window and cursor, text output,
// the keyboard buffer, tones and waits, over the terminal or headless.
#include "platform/console/console.h"

#include <time.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <deque>
#include <string>

#include "platform/base/host_waits.h"
#include "platform/base/program_exit.h"
#include "platform/console/console_start.h"
#include "platform/console/console_state.h"
#include "platform/console/cp437.h"
#include "platform/console/key_script.h"
#include "platform/console/terminal_display.h"

TextRect TextWindow = {1, 1, ScreenColumns, ScreenRows};
uint8_t TextAttribute = 7;
bool SnowCheck = false;
bool BreakCheck = true;

namespace {

constexpr uint8_t StandardCursorStart = 6;
constexpr uint8_t StandardCursorEnd = 7;
constexpr uint8_t MonochromeCursorStart = 11;
constexpr uint8_t MonochromeCursorEnd = 12;
constexpr uint8_t StartAttribute = 7;
// During long work without key reads, waits or file services, the terminal
// is brought up to date at least this often (at a console write).
constexpr uint64_t PresentIntervalMs = 40;
constexpr size_t ShownBytes = ScreenColumns * ScreenRows * 2;

uint8_t ColourMemory[VideoSegmentBytes];
uint8_t MonochromeMemory[VideoSegmentBytes];

struct ConsoleMachine {
  ConsoleOptions Options;
  bool Started = false;
  bool TerminalRunning = false;
  uint8_t VideoMode = ColourTextMode;
  uint16_t Columns = ScreenColumns;
  uint8_t Rows = ScreenRows;
  int CursorX = 1;  // screen column and row
  int CursorY = 1;
  uint8_t CursorStart = StandardCursorStart;
  uint8_t CursorEnd = StandardCursorEnd;
  int PendingScan = -1;
  std::deque<ScriptKey> Keys;
  std::vector<ConsoleEvent> Events;
  uint64_t Clock = 0;
  bool ToneSounding = false;
  unsigned ToneHertz = 0;
  uint64_t ToneStart = 0;
  uint64_t LastPresent = 0;
  // What the terminal was last given: the cells, the cursor and the mode.
  bool Presented = false;
  uint8_t PresentedCells[ShownBytes] = {};
  int PresentedX = 0;
  int PresentedY = 0;
  bool PresentedCursor = false;
  uint8_t PresentedMode = 0;
  // Text written since the whole screen was last cleared, its last
  // TranscriptKeep bytes at least (see KeepTranscriptTail): the bytes of
  // Transcript from TranscriptStart on.
  std::string Transcript;
  size_t TranscriptStart = 0;
};

// The transcript keeps far more than a screen's worth (80 x 25 and the line
// ends) of its tail, and is cut back to that when it has grown to twice it.
constexpr size_t TranscriptKeep = 8192;

ConsoleMachine Machine;

uint64_t MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

uint8_t* ShownMemory() {
  return Machine.VideoMode == MonochromeTextMode ? MonochromeMemory : ColourMemory;
}

uint8_t* CellAddress(int column, int row) {
  return ShownMemory() + ((row - 1) * ScreenColumns + (column - 1)) * 2;
}

void StoreCell(int column, int row, uint8_t character, uint8_t attribute) {
  uint8_t* cell = CellAddress(column, row);
  cell[0] = character;
  cell[1] = attribute;
}

void FillRect(int left, int top, int right, int bottom, uint8_t attribute) {
  for (int row = top; row <= bottom; ++row) {
    for (int column = left; column <= right; ++column) StoreCell(column, row, ' ', attribute);
  }
}

bool WindowIsWholeScreen() {
  return TextWindow.Left == 1 && TextWindow.Top == 1 && TextWindow.Right == ScreenColumns &&
         TextWindow.Bottom == ScreenRows;
}

void ScrollWindowUp() {
  for (int row = TextWindow.Top; row < TextWindow.Bottom; ++row) {
    std::memmove(CellAddress(TextWindow.Left, row), CellAddress(TextWindow.Left, row + 1),
                 static_cast<size_t>(TextWindow.Right - TextWindow.Left + 1) * 2);
  }
  FillRect(TextWindow.Left, TextWindow.Bottom, TextWindow.Right, TextWindow.Bottom, TextAttribute);
}

// Cuts the transcript back to its last TranscriptKeep bytes or a little
// fewer, from the start of a line, once it holds twice that.
// The bytes cut are passed over first and taken out of the string only once
// many have gathered, so that a long run moves each byte written once at
// most.
void KeepTranscriptTail() {
  std::string& transcript = Machine.Transcript;
  const size_t start = Machine.TranscriptStart;
  if (transcript.size() - start < 2 * TranscriptKeep) return;
  size_t cut = start + (transcript.size() - start - TranscriptKeep);
  size_t lineStart = transcript.find('\n', cut);
  if (lineStart != std::string::npos && lineStart + 1 < transcript.size()) cut = lineStart + 1;
  Machine.TranscriptStart = cut;
  if (Machine.TranscriptStart >= 8 * TranscriptKeep) {
    transcript.erase(0, Machine.TranscriptStart);
    Machine.TranscriptStart = 0;
  }
}

void ClearTranscript() {
  Machine.Transcript.clear();
  Machine.TranscriptStart = 0;
}

void LineFeed() {
  if (Machine.CursorY >= TextWindow.Bottom) {
    ScrollWindowUp();
  } else {
    ++Machine.CursorY;
  }
}

// Takes whatever the terminal has typed into the keyboard buffer, without
// waiting.
void CollectTerminalKeys() {
  if (!Machine.TerminalRunning) return;
  KeyEvent key;
  while (ReadTerminalKey(key, 0) == 1) Machine.Keys.push_back({false, key});
}

// With BreakCheck on, a Ctrl-Break at the head of the keyboard buffer ends
// the program: the buffer is emptied, "^C" and a line end are written.
void CheckBreak() {
  if (!BreakCheck || Machine.Keys.empty()) return;
  const ScriptKey& head = Machine.Keys.front();
  if (head.Idle || !head.Key.Break) return;
  Machine.Keys.clear();
  Machine.PendingScan = -1;
  WriteConsoleText("^C");
  WriteConsoleText("\r\n");
  ExitProgramWithFarewell(ExitBreak, "^C");
}

// Whether the screen, the cursor or the mode differ from what the terminal
// was last given: one comparison of the cells, no host call.
bool ScreenChanged() {
  return !Machine.Presented || Machine.PresentedX != Machine.CursorX ||
         Machine.PresentedY != Machine.CursorY || Machine.PresentedCursor != CursorVisible() ||
         Machine.PresentedMode != Machine.VideoMode ||
         std::memcmp(Machine.PresentedCells, ShownMemory(), ShownBytes) != 0;
}

void PresentIfDue() {
  if (!Machine.TerminalRunning) return;
  uint64_t now = MonotonicMs();
  if (now - Machine.LastPresent < PresentIntervalMs) return;
  PresentScreen();
  CollectTerminalKeys();
}

// Sleeps in the terminal backend, a signal ending the run at once.
void SleepReal(unsigned milliseconds) {
  timespec left{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0) CheckSignals();
}

// Where the last screen, its attributes and the tones and waits of the run
// are written on the way out; empty for nowhere.
std::string ScreenFile;
std::string ScreenAttributeFile;
std::string EventFile;

void WriteRunFile(const std::string& path, const std::string& text) {
  if (path.empty()) return;
  FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return;
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
}

// Whether anyone reads the log: callers in the program's own process (the
// tests) do, a run of the program only through the event file.
bool EventsRead = true;

// Tones and waits are logged headless, and on the terminal when they are to
// be written out; never when nobody reads them, since the log grows with
// every wait (two for every converted file).
bool LogsEvents() {
  return !EventFile.empty() || (EventsRead && !Machine.TerminalRunning);
}

// Code page 437 text as UTF-8 lines: every byte but the line end shows as
// its glyph, so nothing reaches the terminal raw.
std::string FarewellLines(std::string_view farewell) {
  std::string out;
  std::string line;
  for (char c : farewell) {
    if (c == '\n') {
      out += Cp437ToUtf8(line) + "\n";
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) out += Cp437ToUtf8(line) + "\n";
  return out;
}

// The console's part of every way out (see SetConsoleCloser).
std::string CloseConsoleOnExit(std::string_view farewell) {
  // A tone cut short by the way out is logged for what it lasted.
  ToneOff();
  WriteRunFile(ScreenFile, ScreenText());
  WriteRunFile(ScreenAttributeFile, ScreenAttributeText());
  WriteRunFile(EventFile, ConsoleEventText());
  StopConsole();
  return FarewellLines(farewell);
}

}  // namespace

// ---- state shared with the rest of the platform ----------------------------

namespace {

// The bytes that move the cursor or ring rather than take a cell.
bool IsControlByte(char c) { return c == 13 || c == 10 || c == 8 || c == 7; }

// Whether the text holds a control byte. Eight bytes are tested at once for
// one below 14 (the controls are 7, 8, 10 and 13); only such a group is
// looked at byte by byte.
bool HoldsControlByte(std::string_view text) {
  constexpr uint64_t Ones = 0x0101010101010101ull;
  constexpr uint64_t Highs = 0x8080808080808080ull;
  size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    uint64_t group;
    std::memcpy(&group, text.data() + at, sizeof group);
    if (((group - Ones * 14) & ~group & Highs) == 0) continue;
    for (size_t k = at; k < at + 8; ++k) {
      if (IsControlByte(text[k])) return true;
    }
  }
  for (; at < text.size(); ++at) {
    if (IsControlByte(text[at])) return true;
  }
  return false;
}

// Text without a control byte: the transcript takes it whole, and its cells
// are stored a row of the window at a time.
void WritePlainText(std::string_view text) {
  Machine.Transcript.append(text.data(), text.size());
  while (!text.empty()) {
    size_t room = static_cast<size_t>(std::max(1, TextWindow.Right - Machine.CursorX + 1));
    size_t count = std::min(room, text.size());
    uint8_t* cell = CellAddress(Machine.CursorX, Machine.CursorY);
    const uint8_t attribute = TextAttribute;
    for (size_t from = 0; from < count; ++from) {
      *cell++ = static_cast<uint8_t>(text[from]);
      *cell++ = attribute;
    }
    Machine.CursorX += static_cast<int>(count);
    text.remove_prefix(count);
    if (Machine.CursorX > TextWindow.Right) {
      Machine.CursorX = TextWindow.Left;
      LineFeed();
    }
  }
  KeepTranscriptTail();
}

}  // namespace

void WriteConsoleText(std::string_view text) {
  if (!HoldsControlByte(text)) {
    WritePlainText(text);
    return;
  }
  // The transcript takes the text in runs: every byte but the line feed,
  // backspace and bell, with a carriage return as a line end.
  size_t runStart = 0;
  auto takeRun = [&](size_t end) {
    if (end > runStart) Machine.Transcript.append(text.data() + runStart, end - runStart);
  };
  for (size_t at = 0; at < text.size(); ++at) {
    char c = text[at];
    auto byte = static_cast<uint8_t>(c);
    if (byte == 13 || byte == 10 || byte == 8 || byte == 7) {
      takeRun(at);
      runStart = at + 1;
    }
    switch (byte) {
      case 13:
        Machine.CursorX = TextWindow.Left;
        Machine.Transcript += '\n';
        break;
      case 10:
        LineFeed();
        break;
      case 8:
        if (Machine.CursorX > TextWindow.Left) --Machine.CursorX;
        break;
      case 7:
        if (Machine.TerminalRunning && !Machine.Options.Quiet) RingTerminalBell();
        break;
      default: {
        // The plain bytes from here that stay on the cursor's row of the
        // window, stored together (one at least).
        int room = std::max(1, TextWindow.Right - Machine.CursorX + 1);
        size_t end = at + 1;
        while (end < text.size() && end - at < static_cast<size_t>(room) && !IsControlByte(text[end])) ++end;
        uint8_t* cell = CellAddress(Machine.CursorX, Machine.CursorY);
        for (size_t from = at; from < end; ++from) {
          *cell++ = static_cast<uint8_t>(text[from]);
          *cell++ = TextAttribute;
        }
        Machine.CursorX += static_cast<int>(end - at);
        at = end - 1;
        if (Machine.CursorX > TextWindow.Right) {
          Machine.CursorX = TextWindow.Left;
          LineFeed();
        }
        break;
      }
    }
  }
  takeRun(text.size());
  KeepTranscriptTail();
}

std::string ConsoleTranscript() { return Machine.Transcript.substr(Machine.TranscriptStart); }

bool ConsoleUsesTerminal() { return Machine.TerminalRunning; }

void SetScreenFile(const std::string& path) { ScreenFile = path; }
void SetScreenAttributeFile(const std::string& path) { ScreenAttributeFile = path; }
void SetEventFile(const std::string& path) { EventFile = path; }
void SetEventsRead(bool read) { EventsRead = read; }

// ---- start and stop --------------------------------------------------------

void StartConsole(const ConsoleOptions& options) {
  StopConsole();
  // A fresh machine built with its options and moved in whole (assigning a
  // temporary and then the options makes GCC 12 at -O3 warn of the
  // temporary's strings as maybe uninitialized).
  ConsoleMachine fresh;
  fresh.Options = options;
  Machine = std::move(fresh);
  Machine.VideoMode = options.Colour ? ColourTextMode : MonochromeTextMode;
  for (int i = 0; i < VideoSegmentBytes; i += 2) {
    ColourMemory[i] = ' ';
    ColourMemory[i + 1] = StartAttribute;
    MonochromeMemory[i] = ' ';
    MonochromeMemory[i + 1] = StartAttribute;
  }
  TextWindow = {1, 1, ScreenColumns, ScreenRows};
  TextAttribute = StartAttribute;
  SnowCheck = false;
  BreakCheck = true;
  if (Machine.VideoMode == MonochromeTextMode) {
    Machine.CursorStart = MonochromeCursorStart;
    Machine.CursorEnd = MonochromeCursorEnd;
  }
  std::vector<ScriptKey> keys;
  std::string error;
  if (ParseKeyScript(options.Keys, keys, error)) Machine.Keys.assign(keys.begin(), keys.end());
  Machine.Started = true;
  SetConsoleCloser(CloseConsoleOnExit);
  if (!options.Headless) {
    Machine.TerminalRunning = StartTerminal();
    Machine.LastPresent = MonotonicMs();
    if (Machine.TerminalRunning) SetScreenFlush(PresentScreen);
    // A terminal without colours is a monochrome display.
    if (Machine.TerminalRunning && !TerminalHasColour()) {
      Machine.VideoMode = MonochromeTextMode;
      Machine.CursorStart = MonochromeCursorStart;
      Machine.CursorEnd = MonochromeCursorEnd;
    }
  }
}

void StopConsole() {
  SetScreenFlush(nullptr);
  if (Machine.TerminalRunning) {
    PresentScreen();
    StopTerminal();
    Machine.TerminalRunning = false;
  }
}

void PresentScreen() {
  if (!Machine.TerminalRunning) return;
  Machine.LastPresent = MonotonicMs();
  // Nothing changed: nothing is sent.
  if (!ScreenChanged()) return;
  ShowCells(ShownMemory(), Machine.CursorX, Machine.CursorY, CursorVisible(),
            Machine.VideoMode == MonochromeTextMode);
  Machine.Presented = true;
  std::memcpy(Machine.PresentedCells, ShownMemory(), ShownBytes);
  Machine.PresentedX = Machine.CursorX;
  Machine.PresentedY = Machine.CursorY;
  Machine.PresentedCursor = CursorVisible();
  Machine.PresentedMode = Machine.VideoMode;
}

void FeedKeys(std::string_view script) {
  std::vector<ScriptKey> keys;
  std::string error;
  if (ParseKeyScript(script, keys, error)) Machine.Keys.insert(Machine.Keys.end(), keys.begin(), keys.end());
}

const std::vector<ConsoleEvent>& ConsoleEvents() { return Machine.Events; }
void ClearConsoleEvents() { Machine.Events.clear(); }
uint64_t VirtualClock() { return Machine.Clock; }

std::string ScreenRowText(int row) {
  if (row < 1 || row > ScreenRows) return {};
  std::string cells;
  for (int column = 1; column <= ScreenColumns; ++column) cells += static_cast<char>(*CellAddress(column, row));
  return Cp437ToUtf8(cells);
}

uint8_t ScreenCharAt(int column, int row) { return *CellAddress(column, row); }
uint8_t ScreenAttrAt(int column, int row) { return CellAddress(column, row)[1]; }

std::string ScreenText() {
  std::string text;
  for (int row = 1; row <= ScreenRows; ++row) text += ScreenRowText(row) + "\n";
  return text;
}

std::string ScreenAttributeText() {
  static constexpr char Hex[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(ScreenRows * ScreenColumns * 3);
  for (int row = 1; row <= ScreenRows; ++row) {
    for (int column = 1; column <= ScreenColumns; ++column) {
      uint8_t attribute = CellAddress(column, row)[1];
      if (column > 1) text += ' ';
      text += Hex[attribute >> 4];
      text += Hex[attribute & 0x0F];
    }
    text += '\n';
  }
  return text;
}

std::string ConsoleEventText() {
  std::string text;
  for (const ConsoleEvent& event : Machine.Events) {
    text += std::to_string(event.At);
    if (event.What == ConsoleEvent::Tone) {
      text += " tone " + std::to_string(event.Hertz) + " " + std::to_string(event.Milliseconds);
    } else {
      text += " wait " + std::to_string(event.Milliseconds);
    }
    text += '\n';
  }
  return text;
}

int CursorScreenColumn() { return Machine.CursorX; }
int CursorScreenRow() { return Machine.CursorY; }
bool CursorVisible() {
  return (Machine.CursorStart & 0x20) == 0 && (Machine.CursorStart & 0x1F) <= (Machine.CursorEnd & 0x1F);
}

void SetBiosVideoState(uint8_t mode, uint16_t columns, uint8_t rows) {
  Machine.VideoMode = mode;
  Machine.Columns = columns;
  Machine.Rows = rows;
}

// ---- screen memory and the BIOS data area ----------------------------------

uint8_t* VideoSegment(uint16_t segment) {
  if (segment == ColourVideoSegment) return ColourMemory;
  if (segment == MonochromeVideoSegment) return MonochromeMemory;
  return nullptr;
}

uint8_t BiosVideoMode() { return Machine.VideoMode; }
uint16_t BiosScreenColumns() { return Machine.Columns; }
uint8_t BiosScreenRows() { return Machine.Rows; }

// ---- the operations --------------------------------------------------------

void SetTextMode(uint8_t mode) {
  Machine.VideoMode = mode == MonochromeTextMode ? MonochromeTextMode : ColourTextMode;
  Machine.Columns = ScreenColumns;
  Machine.Rows = ScreenRows;
  TextWindow = {1, 1, ScreenColumns, ScreenRows};
  TextAttribute = StartAttribute;
  FillRect(1, 1, ScreenColumns, ScreenRows, StartAttribute);
  ClearTranscript();
  Machine.CursorX = 1;
  Machine.CursorY = 1;
  if (Machine.VideoMode == MonochromeTextMode) {
    Machine.CursorStart = MonochromeCursorStart;
    Machine.CursorEnd = MonochromeCursorEnd;
  } else {
    Machine.CursorStart = StandardCursorStart;
    Machine.CursorEnd = StandardCursorEnd;
  }
}

void SetTextWindow(int left, int top, int right, int bottom) {
  if (left < 1 || left > right || right > ScreenColumns || top < 1 || top > bottom ||
      bottom > ScreenRows) {
    return;
  }
  TextWindow = {static_cast<uint8_t>(left), static_cast<uint8_t>(top), static_cast<uint8_t>(right),
                static_cast<uint8_t>(bottom)};
  Machine.CursorX = left;
  Machine.CursorY = top;
}

void ClearWindow() {
  FillRect(TextWindow.Left, TextWindow.Top, TextWindow.Right, TextWindow.Bottom, TextAttribute);
  if (WindowIsWholeScreen()) ClearTranscript();
  Machine.CursorX = TextWindow.Left;
  Machine.CursorY = TextWindow.Top;
}

void ClearToLineEnd() {
  FillRect(Machine.CursorX, Machine.CursorY, TextWindow.Right, Machine.CursorY, TextAttribute);
}

void MoveCursor(int column, int row) {
  int x = TextWindow.Left + column - 1;
  int y = TextWindow.Top + row - 1;
  if (column < 1 || row < 1 || x > TextWindow.Right || y > TextWindow.Bottom) return;
  Machine.CursorX = x;
  Machine.CursorY = y;
}

int CursorColumn() { return Machine.CursorX - TextWindow.Left + 1; }
int CursorRow() { return Machine.CursorY - TextWindow.Top + 1; }

void SetForeground(uint8_t colour) {
  auto blink = static_cast<uint8_t>(colour > 15 ? 0x80 : 0);
  TextAttribute = static_cast<uint8_t>((TextAttribute & 0x70) | (colour & 0x0F) | blink);
}

void SetBackground(uint8_t colour) {
  TextAttribute = static_cast<uint8_t>((TextAttribute & 0x8F) | ((colour & 0x07) << 4));
}

void SetHighIntensity() { TextAttribute = static_cast<uint8_t>(TextAttribute | 0x08); }

void WriteText(std::string_view text) {
  CheckSignals();
  CheckBreak();
  WriteConsoleText(text);
  PresentIfDue();
}

void WriteChar(uint8_t character) {
  char c = static_cast<char>(character);
  WriteText(std::string_view(&c, 1));
}

void WriteLineEnd() { WriteText("\r\n"); }

uint8_t ReadKey() {
  CheckSignals();
  if (Machine.PendingScan >= 0) {
    auto scan = static_cast<uint8_t>(Machine.PendingScan);
    Machine.PendingScan = -1;
    return scan;
  }
  for (;;) {
    CollectTerminalKeys();
    // The program waits for a key: a held script goes on.
    while (!Machine.Keys.empty() && Machine.Keys.front().Idle) Machine.Keys.pop_front();
    CheckBreak();
    if (!Machine.Keys.empty()) {
      KeyEvent key = Machine.Keys.front().Key;
      Machine.Keys.pop_front();
      if (key.Break) return 3;
      if (key.Char == 0) {
        Machine.PendingScan = key.Scan;
        return 0;
      }
      return key.Char;
    }
    if (!Machine.TerminalRunning) ExitProgramWithFarewell(ExitKeysRanOut, "kavrol: the key script has run out");
    PresentScreen();
    KeyEvent key;
    int got = ReadTerminalKey(key, -1);
    if (got == 1) Machine.Keys.push_back({false, key});
    CheckSignals();
  }
}

bool KeyPressed() {
  CheckSignals();
  if (Machine.PendingScan >= 0) return true;
  CollectTerminalKeys();
  return !Machine.Keys.empty() && !Machine.Keys.front().Idle;
}

void ToneOn(unsigned hertz) {
  if (hertz <= 18) return;
  if (Machine.ToneSounding) ToneOff();
  Machine.ToneSounding = true;
  Machine.ToneHertz = hertz;
  Machine.ToneStart = Machine.Clock;
  if (Machine.TerminalRunning && !Machine.Options.Quiet) {
    PresentScreen();
    RingTerminalBell();
  }
}

void ToneOff() {
  if (!Machine.ToneSounding) return;
  Machine.ToneSounding = false;
  if (LogsEvents()) {
    Machine.Events.push_back({ConsoleEvent::Tone, Machine.ToneHertz,
                              static_cast<unsigned>(Machine.Clock - Machine.ToneStart), Machine.ToneStart});
  }
}

void Delay(unsigned milliseconds) {
  CheckSignals();
  // A wait while a tone sounds is the tone's length, not a wait of its own.
  if (LogsEvents() && !Machine.ToneSounding) {
    Machine.Events.push_back({ConsoleEvent::Wait, 0, milliseconds, Machine.Clock});
  }
  Machine.Clock += milliseconds;
  if (!Machine.TerminalRunning) return;
  PresentScreen();
  if (!Machine.Options.NoWait) SleepReal(milliseconds);
  CollectTerminalKeys();
}

void PlayTone(unsigned hertz, unsigned milliseconds) {
  ToneOn(hertz);
  Delay(milliseconds);
  ToneOff();
}

void SetCursorShape(uint8_t startLine, uint8_t endLine) {
  Machine.CursorStart = startLine;
  Machine.CursorEnd = endLine;
}
