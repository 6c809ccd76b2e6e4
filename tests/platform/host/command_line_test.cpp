// SPDX-License-Identifier: MIT
#include "platform/host/command_line.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>

#include "platform/base/program_exit.h"
#include "platform/console/cp437.h"
#include "support/kavrol_process.h"
#include "support/test_support.h"

namespace {

// Checks how arguments become a CommandLine and how the running program reacts to them. The parse
// tests call ParseCommandLine directly and look at its fields and its Error text. The program
// tests start kavrol through RunKavrol or StartKavrol and judge the exit code, the output streams,
// the screen and the files written. Small helpers turn drive lists, screen rows and stray control
// bytes into strings that one comparison can check. Files come from a TempDir, and what needs root
// or a terminal is skipped where that is missing.
std::string CurrentDirectory() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof buffer) ? buffer : "";
}

// Joins the drives in the order of the Drives vector, so one comparison checks letters,
// directories, their number and their order.
std::string Mappings(const CommandLine& line) {
  std::string out;
  for (const DriveMapping& drive : line.Drives) out += std::string(1, drive.Letter) + "=" + drive.HostDir + ";";
  return out;
}

TEST(CommandLineParse, OptionsAndDriveMappings) {
  // Mixes separate values (--keys M<Esc>) with joined ones (--screen=out.txt), and lets /a stand
  // before --drive=C=/c. The named drives X and C still come first in the result; /a then gets D
  // and /b gets E. The lower-case x comes back as X.
  CommandLine line = ParseCommandLine({"--headless", "--no-wait", "--quiet", "--no-limits", "--host-order", "--trash",
                                       "--keys", "M<Esc>",
                                       "--screen=out.txt", "-d", "x=/srv/x", "/a", "--drive=C=/c", "/b"});
  ASSERT_EQ(line.Error, "");
  EXPECT_TRUE(line.Console.Headless);
  EXPECT_TRUE(line.Console.NoWait);
  EXPECT_TRUE(line.Console.Quiet);
  EXPECT_TRUE(line.NoLimits);
  EXPECT_TRUE(line.HostOrder);
  EXPECT_TRUE(line.Trash);
  EXPECT_FALSE(line.Update);
  EXPECT_EQ(line.Console.Keys, "M<Esc>");
  EXPECT_EQ(line.ScreenFile, "out.txt");
  // Positional directories take the letters from C: that no -d took.
  EXPECT_EQ(Mappings(line), "X=/srv/x;C=/c;D=/a;E=/b;");
}

TEST(CommandLineParse, DefaultsAndRelativeDirectories) {
  CommandLine none = ParseCommandLine({});
  EXPECT_EQ(none.Error, "");
  EXPECT_FALSE(none.Console.Headless);
  EXPECT_FALSE(none.NoLimits);
  EXPECT_FALSE(none.HostOrder);
  EXPECT_FALSE(none.Trash);
  EXPECT_EQ(none.LogFile, "");
  EXPECT_FALSE(none.Update);
  EXPECT_TRUE(ParseCommandLine({"-u"}).Update);
  EXPECT_TRUE(ParseCommandLine({"--update"}).Update);
  // Without any directory argument C: is the current directory.
  EXPECT_EQ(Mappings(none), "C=" + CurrentDirectory() + ";");
  // Relative directories are made absolute for both forms. The named Q: is listed before the
  // positional directory, which still gets C:.
  CommandLine relative = ParseCommandLine({"sub", "-dQ=other"});
  EXPECT_EQ(Mappings(relative), "Q=" + CurrentDirectory() + "/other;C=" + CurrentDirectory() + "/sub;");
  EXPECT_TRUE(ParseCommandLine({"--help"}).ShowHelp);
  EXPECT_TRUE(ParseCommandLine({"-V"}).ShowVersion);
  // After a bare "--" an argument with leading dashes is a directory, not an option.
  EXPECT_EQ(Mappings(ParseCommandLine({"--", "--odd"})), "C=" + CurrentDirectory() + "/--odd;");
}

TEST(CommandLineParse, BadOptionsNameWhatIsWrong) {
  struct Case {
    std::vector<std::string> Arguments;
    const char* Named;
  };
  // Named is the part of the message that tells the user which argument was at fault. In the case
  // with two mappings, C and c are the same letter, and the message gives it in upper case.
  const Case cases[] = {
      {{"--frobnicate"}, "--frobnicate"},
      {{"--keys"}, "--keys"},
      {{"--keys", "<Nope>"}, "Nope"},
      {{"--screen"}, "--screen"},
      {{"-d", "C"}, "C"},
      {{"-d", "1=/x"}, "1=/x"},
      {{"-d", "C="}, "C="},
      {{"-d", "C=/a", "-d", "c=/b"}, "C:"},
      {{"--drive"}, "--drive"},
  };
  for (const Case& c : cases) {
    CommandLine line = ParseCommandLine(c.Arguments);
    EXPECT_NE(line.Error.find(c.Named), std::string::npos) << line.Error;
  }
  // The letters C to Z are 24, so /d0 to /d23 each find one and /d24 is the first directory left
  // without.
  std::vector<std::string> many;
  for (int i = 0; i < 25; ++i) many.push_back("/d" + std::to_string(i));
  EXPECT_NE(ParseCommandLine(many).Error.find("/d24"), std::string::npos);
}

TEST(CommandLineProgram, BadOptionsExitWithUsageAndCode2) {
  // One unknown option, one bad drive letter and one bad key name, so that errors from different
  // parts of the parser are seen to end the program in the same way.
  const std::vector<std::string> bad[] = {{"--nope"}, {"-d", "%=/x"}, {"--keys", "<Bad>"}};
  for (const auto& arguments : bad) {
    KavrolRun run = RunKavrol(arguments);
    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_NE(run.Stderr.find("kavrol: "), std::string::npos);
    EXPECT_NE(run.Stderr.find("Usage: kavrol"), std::string::npos);
    EXPECT_EQ(run.Screen, "");  // nothing started
  }
  KavrolRun help = RunKavrol({"--help"});
  EXPECT_EQ(help.ExitCode, 0);
  EXPECT_NE(help.Stdout.find("--no-wait"), std::string::npos);
  KavrolRun version = RunKavrol({"--version"});
  EXPECT_EQ(version.ExitCode, 0);
  // Searching backwards from position 0 can match at position 0 alone, so this tests that the
  // output begins with the program's name.
  EXPECT_EQ(version.Stdout.rfind("kavrol ", 0), 0u);
}

// The bytes below 20h and 7Fh in a text.
std::string ControlBytes(const std::string& text) {
  // Gives the decimal value of each such byte followed by a blank, so a text without them gives ""
  // and a failure names the bytes. Line feeds are let through because messages consist of lines.
  std::string found;
  for (char c : text) {
    // A plain char may be signed; without the cast a byte from 80h up would be negative and count
    // as below 20h.
    auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\n') || byte == 0x7F) found += std::to_string(byte) + " ";
  }
  return found;
}

// An argument's control bytes never reach the terminal raw: a message shows
// each as \xNN.
// The source list of a headless run that picks C: as both drives.
std::vector<std::string> ListedNames(const std::vector<std::string>& options, const std::string& drive) {
  // The caller's options go behind the fixed ones, so two calls differ in nothing but the options
  // under test.
  std::vector<std::string> arguments = {"--headless", "--no-wait", "-d", "C=" + drive, "--keys", "xmcc"};
  arguments.insert(arguments.end(), options.begin(), options.end());
  KavrolRun run = RunKavrol(arguments);
  EXPECT_EQ(run.ExitCode, 254) << run.Stderr;
  std::vector<std::string> names;
  // Turning the row into code page 437 makes one byte one cell. Only then does substr(3, 21) cut
  // by columns, since a frame character takes several bytes in UTF-8.
  for (int row = 5; row <= 21; ++row) {
    // Columns 4 to 24: the list window.
    std::string name = Utf8ToCp437(ScreenRow(run.Screen, row)).substr(3, 21);
    // On a blank row find_last_not_of gives npos, and npos + 1 is 0, so the whole name is erased.
    // The next line then works on an empty string, and the row is left out.
    name.erase(name.find_last_not_of(' ') + 1);
    name.erase(0, name.find_first_not_of(' '));
    if (!name.empty()) names.push_back(name);
  }
  return names;
}

TEST(CommandLineProgram, HostOrderKeepsTheFileSystemsOrderOfTheLists) {
  TempDir drive("kavrol-order");
  // The names are made unsorted and in mixed case, so that neither the order of creation nor plain
  // byte order equals the sorted list.
  for (const char* name : {"m", "B", "z", "a", "Q", "c", "y", "D"}) MakeDirs(drive / name);
  std::vector<std::string> listed;
  DIR* directory = opendir(drive.Path.c_str());
  ASSERT_NE(directory, nullptr);
  // What readdir returns is the reference for --host-order. Names with a leading dot are passed
  // over, which drops the entries "." and "..".
  while (struct dirent* item = readdir(directory)) {
    if (item->d_name[0] != '.') listed.emplace_back(item->d_name);
  }
  closedir(directory);
  // Sorted without regard to case: by byte value B, D and Q would stand before a.
  const std::vector<std::string> sorted = {"a", "B", "c", "D", "m", "Q", "y", "z"};
  // If both orders were equal, the two checks below could not tell whether --host-order had any
  // effect, so the test stops here with that reason.
  ASSERT_NE(listed, sorted) << "the file system lists these names sorted";
  EXPECT_EQ(ListedNames({}, drive.Path), sorted);
  EXPECT_EQ(ListedNames({"--host-order"}, drive.Path), listed);
}

TEST(CommandLineProgram, MessagesShowControlBytesOfArgumentsEscaped) {
  struct Case {
    std::vector<std::string> Arguments;
    const char* Shown;
  };
  // The literal is split after \x1b because a hex escape takes in all hex digits that follow it:
  // "\x1bc" would be read as one number.
  const Case cases[] = {
      {{"--keys", "<\x1b" "c\x1b]0;x\a>"}, "<\\x1Bc\\x1B]0;x\\x07>"},
      {{"--no-such-\x1b[2J"}, "--no-such-\\x1B[2J"},
      {{"-d", "\x7f=/x"}, "'\\x7F=/x'"},
      {{"-d", "\r\n"}, "'\\x0D\\x0A'"},
  };
  for (const Case& c : cases) {
    // Each case is checked twice, in the parser's Error and in what the program prints, because
    // the usage text and the prefix are added outside the parser.
    CommandLine line = ParseCommandLine(c.Arguments);
    EXPECT_NE(line.Error.find(c.Shown), std::string::npos) << line.Error;
    EXPECT_EQ(ControlBytes(line.Error), "") << line.Error;
    KavrolRun run = RunKavrol(c.Arguments);
    EXPECT_EQ(ControlBytes(run.Stderr), "") << run.Stderr;
    EXPECT_EQ(ControlBytes(run.Stdout), "") << run.Stdout;
  }
  // Covers both edges of the range: 1Fh and 7Fh are escaped, while the blank (20h) and the tilde
  // (7Eh) stay as they are.
  EXPECT_EQ(ShownArgument("a\tb\x7f\x1f\x20~"), "a\\x09b\\x7F\\x1F ~");
}

// The screen file is written on the way out, when nothing can be said any
// more: a place where it cannot be written is refused at the start.
TEST(CommandLineProgram, AScreenFileThatCannotBeWrittenIsRefusedAtTheStart) {
  TempDir scratch("kavrol-screen");
  // A plain file used as a directory in the path must be refused in the same words as a directory
  // that does not exist.
  WriteFile(scratch / "plain", "x");
  MakeDirs(scratch / "dir");
  struct Case {
    std::string Path;
    const char* Said;
  } cases[] = {
      {scratch / "missing/f", "no directory"},
      {scratch / "plain/f", "no directory"},
      {scratch / "dir", "is a directory"},
  };
  for (const Case& c : cases) {
    KavrolRun run = RunKavrol({"--headless", "--no-wait", "--keys", "x<Esc>y", "--screen", c.Path});
    EXPECT_EQ(run.ExitCode, 2) << c.Path;
    EXPECT_NE(run.Stderr.find("kavrol: option --screen"), std::string::npos) << run.Stderr;
    EXPECT_NE(run.Stderr.find(c.Said), std::string::npos) << run.Stderr;
  }
  // A directory that exists: the file is written there.
  KavrolRun good = RunKavrol({"--headless", "--no-wait", "--keys", "x<Esc>y", "--screen", scratch / "dir/s.txt"});
  // The same keys as in the refused cases end with 0 here, so the exit code 2 above comes from the
  // screen file and not from the script.
  EXPECT_EQ(good.ExitCode, 0) << good.Stderr;
  EXPECT_EQ(std::count(good.Screen.begin(), good.Screen.end(), '\n'), 0) << "written to the last --screen only";
  std::string screen = ReadFile(scratch / "dir/s.txt");
  // One line feed for each of the 25 screen rows.
  EXPECT_EQ(std::count(screen.begin(), screen.end(), '\n'), 25);

  // A directory the user may not write to.
  if (geteuid() != 0) GTEST_SKIP() << "runs the program as another user, which needs root";
  // Root is not held back by permission bits, so the program runs as another user. That user must
  // be able to pass through the scratch directory to reach "closed", where only the owner may
  // write.
  ASSERT_EQ(chmod(scratch.Path.c_str(), 0755), 0);
  MakeDirs(scratch / "closed");
  ASSERT_EQ(chmod((scratch / "closed").c_str(), 0755), 0);
  KavrolProcess kavrol;
  ASSERT_TRUE(StartKavrol(kavrol, {"--headless", "--no-wait", "--keys", "x<Esc>y", "--screen",
                                   scratch / "closed/s.txt", "-d", "C=/"},
                          RunOn::Headless, 65534));
  BackgroundRun run = FinishKavrol(kavrol);
  EXPECT_EQ(run.ExitCode, 2) << run.Stderr;
  EXPECT_NE(run.Stderr.find("is not writable"), std::string::npos) << run.Stderr;
}

// One file argument, tried with each output option in turn, and a part of the message it must lead
// to.
struct OutputFileCase {
  std::string File;
  const char* Named;  // in the error; nullptr: accepted
};

TEST(CommandLineParse, OutputFilesNeedAWritableDirectory) {
  TempDir place("kavrol-output");
  MakeDirs(place / "sub");
  WriteFile(place / "plain", "");
  WriteFile(place / "kept.txt", "");
  WriteFile(place / "locked.txt", "");
  // Read-only for its owner too, so the directory is writable but the file itself is not.
  chmod((place / "locked.txt").c_str(), 0444);
  std::vector<OutputFileCase> cases = {
      {place / "kept.txt", nullptr},
      {place / "out.txt", nullptr},
      {place / "sub/out.txt", nullptr},
      {"relative.txt", nullptr},
      {place / "missing/out.txt", "missing"},
      {place / "plain/out.txt", "plain"},
      {place / "sub", "is a directory"},
      {"", "needs a file name"},
  };
  // Root writes a read-only file all the same.
  if (geteuid() != 0) cases.push_back({place / "locked.txt", "is not writable"});
  // Each file is given once as a separate argument and once joined with "=". The empty name thus
  // also covers an option that ends in "=".
  for (const char* option : {"--events", "--screen-attributes", "--log"}) {
    for (const OutputFileCase& c : cases) {
      SCOPED_TRACE(std::string(option) + " " + c.File);
      CommandLine line = ParseCommandLine({option, c.File});
      CommandLine joined = ParseCommandLine({std::string(option) + "=" + c.File});
      if (c.Named == nullptr) {
        EXPECT_EQ(line.Error, "");
        EXPECT_EQ(joined.Error, "");
        // Picks the field this option fills. The branches are members of line, so the reference
        // binds to the member itself and makes no copy.
        const std::string& taken = std::string(option) == "--events" ? line.EventFile
                                   : std::string(option) == "--log"  ? line.LogFile
                                                                     : line.ScreenAttributeFile;
        EXPECT_EQ(taken, c.File);
      } else {
        EXPECT_NE(line.Error.find(c.Named), std::string::npos) << line.Error;
        EXPECT_NE(line.Error.find(option), std::string::npos) << line.Error;
        // The spelling must not change the message, so the two errors are compared whole.
        EXPECT_EQ(joined.Error, line.Error);
      }
    }
  }
  EXPECT_NE(ParseCommandLine({"--events"}).Error.find("--events"), std::string::npos);
  // Nothing is created at the start.
  EXPECT_FALSE(std::filesystem::exists(place / "out.txt"));
}

TEST(CommandLineProgram, AnOutputFileInAMissingDirectoryStopsTheStart) {
  TempDir place("kavrol-output");
  // No keys are scripted: the refusal has to come before the program would read one.
  KavrolRun run = RunKavrol({"--headless", "--events", place / "missing/events.txt"});
  EXPECT_EQ(run.ExitCode, ExitUsage);
  EXPECT_NE(run.Stderr.find("kavrol: option --events"), std::string::npos) << run.Stderr;
  EXPECT_EQ(run.Screen, "");
}

// On a terminal the tones and waits are logged too when they are to be
// written, and a signal's way out writes them.
TEST(CommandLineProgram, ATerminalRunEndedByASignalWritesItsEvents) {
  SKIP_WITHOUT_TERMINAL_RUNS();
  TempDir place("kavrol-output");
  MakeDirs(place / "empty");
  const std::string events = place / "events.txt";
  KavrolProcess kavrol;
  // The mirror menu on a drive without directories: Grab All is refused.
  ASSERT_TRUE(StartKavrol(kavrol, {"--no-wait", "--quiet", "--events", events, "--keys", "xmccg", "-d",
                                   "C=" + place / "empty"},
                          RunOn::Terminal));
  // The signal may be sent only once the scripted keys are used up and the program waits for
  // another; sent earlier, it could arrive before the tone and the wait are logged.
  ASSERT_TRUE(WaitForKeyWait(kavrol));
  SignalKavrol(kavrol, SIGTERM);
  BackgroundRun run = FinishKavrol(kavrol);
  EXPECT_EQ(run.ExitCode, ExitSignalBase + SIGTERM);
  // The first number of a line is the time the event began. The tone starts at 0 and lasts 100, so
  // the wait after it starts at 100.
  EXPECT_EQ(ReadFile(events), "0 tone 1000 100\n100 wait 2000\n");
}

}  // namespace
