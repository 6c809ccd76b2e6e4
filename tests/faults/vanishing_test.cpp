// SPDX-License-Identifier: MIT
// The file system changes under a running transfer: a source file goes or
// turns into something else between the listing and its copy, target
// directories are removed, and the target drive's directory disappears and
// comes back. The program reports what it cannot do, leaves no temporary
// file, touches nothing outside its drives and goes on with the next
// directory.
//
// The runs are on a terminal. A change at an exact point of the run is made
// while the program waits for a key there (the halt question after a file,
// asked by the Esc of the key script), or while it sleeps in one of its
// real-time waits, stopped with SIGSTOP.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "faults/fault_fixture.h"
#include "mirror/mirror_fixture.h"
#include "support/kavrol_process.h"

using namespace faults_test;

namespace {

// Browser keys that tag every directory of the scan order in the mirror
// menu, and the mirroring with Yes.
std::string TagAllAndMirror(const std::vector<std::string>& order) {
  std::vector<size_t> all;
  for (size_t index = 0; index < order.size(); ++index) all.push_back(index);
  return OpenMirrorMenu + "t" + KeysToTag(all) + "<Esc>my";
}

// ---- A source file between its listing and its copy ----

enum class Change { Deleted, LinkOutOfTheDrive, Fifo, Directory };

struct SourceCase {
  const char* Name;
  Change What;
  const char* Message;
};

class SourceFileChanges : public testing::TestWithParam<SourceCase> {};

// The read-only file's conversion is followed by a wait of 100 ms before
// its copy: the program is stopped in that wait, the file changed, and the
// program let go on.
TEST_P(SourceFileChanges, BeforeItsCopy) {
  SKIP_WITHOUT_TERMINAL_RUNS();
  const SourceCase& c = GetParam();
  FaultDrives drives;
  std::vector<std::string> dirs = MakeInScanOrder(drives.Source, {"ONE", "TWO"});
  std::string file = drives.InSource(dirs[0] + "/RO.COM");
  WriteFile(file, "read-only, about to change");
  SetDosAttributes(file, AttrReadOnly | AttrArchive);
  WriteFile(drives.InSource(dirs[1] + "/NEXT.TXT"), "the next directory");
  WriteFile(drives.InOutside("secret"), "outside the drives");
  chmod(drives.InOutside("secret").c_str(), 0440);
  Tree outside = TreeOf(drives.Outside);

  KavrolProcess kavrol;
  ASSERT_TRUE(StartKavrol(kavrol, TerminalRun(TagAllAndMirror(dirs) + LeaveFromMenu,
                                              drives.DriveArguments(), true),
                          RunOn::Terminal));
  ASSERT_TRUE(WaitUntil([&] { return WasDrawn(TerminalOutputSoFar(kavrol), "-Converting READ-ONLY"); },
                        20000))
      << "no conversion";
  // The wait after the conversion: asleep, the file not yet copied (and,
  // the conversion being the program's own, still read-only on the host).
  bool caught = WaitForSleep(kavrol, 1000) && StopKavrol(kavrol) && IsReadOnly(file) &&
                !std::filesystem::exists(drives.InTarget(dirs[0] + "/RO.COM"));
  if (!caught) {
    ContinueKavrol(kavrol);
    GTEST_SKIP() << "the machine was too slow to stop the program in the 100 ms after the conversion";
  }
  ASSERT_EQ(unlink(file.c_str()), 0);
  switch (c.What) {
    case Change::Deleted:
      break;
    case Change::LinkOutOfTheDrive:
      ASSERT_EQ(symlink(drives.InOutside("secret").c_str(), file.c_str()), 0);
      break;
    case Change::Fifo:
      ASSERT_EQ(mkfifo(file.c_str(), 0644), 0);
      break;
    case Change::Directory:
      ASSERT_EQ(mkdir(file.c_str(), 0755), 0);
      break;
  }
  ContinueKavrol(kavrol);
  BackgroundRun run = FinishKavrol(kavrol, 40);

  EXPECT_EQ(run.ExitCode, 0) << run.Screen;
  EXPECT_FALSE(run.TimedOut);
  EXPECT_TRUE(WasDrawn(run.TerminalOutput, c.Message)) << DrawnText(run.TerminalOutput);
  Tree target = TreeOf(drives.Target);
  EXPECT_FALSE(HasTemporary(target));
  EXPECT_EQ(target.count(dirs[0] + "/RO.COM"), 0u);
  ASSERT_EQ(target.count(dirs[1] + "/NEXT.TXT"), 1u) << "the run did not go on";
  EXPECT_EQ(target.at(dirs[1] + "/NEXT.TXT").Data, "the next directory");
  EXPECT_EQ(TreeOf(drives.Outside), outside);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SourceFileChanges,
    testing::Values(SourceCase{"Deleted", Change::Deleted, "NO FILES FOUND"},
                    SourceCase{"LinkOutOfTheDrive", Change::LinkOutOfTheDrive, "NO FILES FOUND"},
                    SourceCase{"Fifo", Change::Fifo, "NO FILES FOUND"},
                    SourceCase{"Directory", Change::Directory, "ACCESS DENIED"}),
    [](const testing::TestParamInfo<SourceCase>& param) { return std::string(param.param.Name); });

// ---- Target directories removed during the run ----

// At the halt question after the first file of the first directory, the
// target directories of that directory (with the file's temporary) and of
// the next one are removed: the first file cannot be put in place, the next
// directory cannot be entered, and the third is copied.
TEST(VanishingTarget, DirectoriesRemovedDuringTheRun) {
  SKIP_WITHOUT_TERMINAL_RUNS();
  FaultDrives drives;
  std::vector<std::string> dirs = MakeInScanOrder(drives.Source, {"ONE", "TWO", "THREE"});
  WriteFile(drives.InSource(dirs[0] + "/A.TXT"), mirror_test::Pattern(100000));
  WriteFile(drives.InSource(dirs[0] + "/B.TXT"), "b");
  WriteFile(drives.InSource(dirs[1] + "/C.TXT"), "c");
  WriteFile(drives.InSource(dirs[2] + "/D.TXT"), "d");
  Tree source = TreeOf(drives.Source);

  KavrolProcess kavrol;
  ASSERT_TRUE(StartKavrol(kavrol, TerminalRun(TagAllAndMirror(dirs) + "<Esc>", drives.DriveArguments()),
                          RunOn::Terminal));
  ASSERT_TRUE(WaitForKeyWait(kavrol)) << DrawnText(TerminalOutputSoFar(kavrol));
  ASSERT_TRUE(HoldsTemporary(kavrol.Pid)) << "not at the halt question";
  RemoveTree(drives.InTarget(dirs[0]));
  RemoveTree(drives.InTarget(dirs[1]));
  TypeOnTerminal(kavrol, "n");
  // The menu after the transfer; then out.
  ASSERT_TRUE(WaitForKeyWait(kavrol)) << DrawnText(TerminalOutputSoFar(kavrol));
  TypeOnTerminal(kavrol, "\x1b");
  ASSERT_TRUE(WaitForKeyWait(kavrol));
  TypeOnTerminal(kavrol, "\x1by");
  BackgroundRun run = FinishKavrol(kavrol);

  EXPECT_EQ(run.ExitCode, 0) << run.Screen;
  EXPECT_TRUE(WasDrawn(run.TerminalOutput, "DISK WRITE ERROR"));
  EXPECT_TRUE(WasDrawn(run.TerminalOutput, "UNADJUSTABLE PATH ERROR"));
  // Only the third directory is there, whole; nothing went anywhere else.
  Tree target = TreeOf(drives.Target);
  Tree expected = FilesAndDirectories(source);
  for (auto it = expected.begin(); it != expected.end();) {
    it = it->first.rfind(dirs[2], 0) == 0 ? std::next(it) : expected.erase(it);
  }
  EXPECT_EQ(FilesAndDirectories(target), expected);
}

// ---- A drive's directory disappears and comes back ----

struct DriveCase {
  const char* Name;
  bool Target;  // the target drive goes, else the source drive
};

class VanishingDrive : public testing::TestWithParam<DriveCase> {};

// At the halt question after the first file, the drive's directory is
// moved away; the file is put in place all the same (by the directory it
// was made in), the next file of the directory is not copied and the drive
// is reported not ready; in the first wait after that the directory comes
// back, and the next directory is copied.
TEST_P(VanishingDrive, DisappearsAndComesBack) {
  SKIP_WITHOUT_TERMINAL_RUNS();
  FaultDrives drives;
  std::vector<std::string> dirs = MakeInScanOrder(drives.Source, {"ONE", "TWO"});
  for (const char* name : {"A.TXT", "B.TXT"}) WriteFile(drives.InSource(dirs[0] + "/" + name), name);
  std::vector<std::string> listed = ListingOrder(drives.InSource(dirs[0]));
  WriteFile(drives.InSource(dirs[1] + "/C.TXT"), "c");
  std::string drive = GetParam().Target ? drives.Target : drives.Source;
  std::string away = drive + "-away";

  KavrolProcess kavrol;
  ASSERT_TRUE(StartKavrol(kavrol, TerminalRun(TagAllAndMirror(dirs) + "<Esc>", drives.DriveArguments(), true),
                          RunOn::Terminal));
  ASSERT_TRUE(WaitForKeyWait(kavrol, 20000)) << DrawnText(TerminalOutputSoFar(kavrol));
  ASSERT_TRUE(HoldsTemporary(kavrol.Pid)) << "not at the halt question";
  ASSERT_EQ(rename(drive.c_str(), away.c_str()), 0);
  TypeOnTerminal(kavrol, "n");
  // For the target: the tone of "DRIVE NOT READY" at the next file; for the
  // source: the pause at the end of the directory, the source having gone
  // at the look for the next file.
  bool waited = WaitForSleep(kavrol, 20000);
  ASSERT_EQ(rename(away.c_str(), drive.c_str()), 0);
  ASSERT_TRUE(waited);
  ASSERT_TRUE(WaitForKeyWait(kavrol, 30000)) << DrawnText(TerminalOutputSoFar(kavrol));
  TypeOnTerminal(kavrol, "\x1b");
  ASSERT_TRUE(WaitForKeyWait(kavrol));
  TypeOnTerminal(kavrol, "\x1by");
  BackgroundRun run = FinishKavrol(kavrol);

  EXPECT_EQ(run.ExitCode, 0) << run.Screen;
  EXPECT_TRUE(WasDrawn(run.TerminalOutput, "DRIVE NOT READY")) << DrawnText(run.TerminalOutput);
  Tree target = TreeOf(drives.Target);
  EXPECT_FALSE(HasTemporary(target));
  EXPECT_EQ(target.count(dirs[0] + "/" + listed[0]), 1u);
  EXPECT_EQ(target.count(dirs[0] + "/" + listed[1]), 0u);
  ASSERT_EQ(target.count(dirs[1] + "/C.TXT"), 1u) << "the run did not go on";
  EXPECT_EQ(target.at(dirs[1] + "/C.TXT").Data, "c");
  EXPECT_EQ(FilesAndDirectories(TreeOf(drives.Source)).size(), 5u);
}

INSTANTIATE_TEST_SUITE_P(Faults, VanishingDrive,
                         testing::Values(DriveCase{"Target", true}, DriveCase{"Source", false}),
                         [](const testing::TestParamInfo<DriveCase>& param) {
                           return std::string(param.param.Name);
                         });

// The target drive's directory goes while the mirror menu waits for M:
// the directories cannot be made, the program halts with its message and
// the code of the failure (152, the drive not ready) as its exit code, and
// nothing is made where the drive was or anywhere else.
TEST(VanishingDrive, TheTargetGoneBeforeTheComparisonHaltsTheRun) {
  SKIP_WITHOUT_TERMINAL_RUNS();
  FaultDrives drives;
  WriteFile(drives.InSource("ONE/A.TXT"), "a");
  Tree source = TreeOf(drives.Source);
  std::string away = drives.Target + "-away";

  KavrolProcess kavrol;
  ASSERT_TRUE(StartKavrol(kavrol, TerminalRun(OpenMirrorMenu + "g", drives.DriveArguments()),
                          RunOn::Terminal));
  ASSERT_TRUE(WaitForKeyWait(kavrol)) << DrawnText(TerminalOutputSoFar(kavrol));
  ASSERT_EQ(rename(drives.Target.c_str(), away.c_str()), 0);
  TypeOnTerminal(kavrol, "m");
  BackgroundRun run = FinishKavrol(kavrol);

  EXPECT_TRUE(run.Exited);
  EXPECT_EQ(run.ExitCode, 152);
  EXPECT_NE(run.Screen.find("ERROR CHANGING TO TARGET DRIVE'S ROOT DIRECTORY. KAVROL.EXE HALTED!"),
            std::string::npos)
      << run.Screen;
  EXPECT_FALSE(std::filesystem::exists(drives.Target));
  EXPECT_TRUE(TreeOf(away).empty());
  EXPECT_EQ(TreeOf(drives.Source), source);
}

// The drive's directory goes while the removal's second question waits:
// nothing can be entered, so nothing is removed; when it comes back the
// tree is whole.
TEST(VanishingDrive, GoneAtTheRemovalsConfirmation) {
  SKIP_WITHOUT_TERMINAL_RUNS();
  FaultDrives drives;
  WriteFile(drives.InSource("ONE/A.TXT"), "a");
  WriteFile(drives.InSource("TWO/B.TXT"), "b");
  Tree source = TreeOf(drives.Source);
  std::vector<std::string> order = ScanOrder(drives.Source);
  std::string away = drives.Source + "-away";

  KavrolProcess kavrol;
  std::string keys = OpenRemoveMenu + "t" + KeysToTag(TopLevel(order)) + "<Esc>ry";
  ASSERT_TRUE(StartKavrol(kavrol, TerminalRun(keys, {"-d", "C=" + drives.Source}), RunOn::Terminal));
  ASSERT_TRUE(WaitForKeyWait(kavrol)) << DrawnText(TerminalOutputSoFar(kavrol));
  ASSERT_EQ(rename(drives.Source.c_str(), away.c_str()), 0);
  TypeOnTerminal(kavrol, "y");
  ASSERT_TRUE(WaitForKeyWait(kavrol)) << DrawnText(TerminalOutputSoFar(kavrol));
  ASSERT_EQ(rename(away.c_str(), drives.Source.c_str()), 0);
  for (const char* key : {"\x1b", "\x1b", "y"}) {
    ASSERT_TRUE(WaitForKeyWait(kavrol));
    TypeOnTerminal(kavrol, key);
  }
  BackgroundRun run = FinishKavrol(kavrol);

  EXPECT_EQ(run.ExitCode, 0) << run.Screen;
  EXPECT_TRUE(WasDrawn(run.TerminalOutput, "UNABLE TO REMOVE DIRECTORY"));
  EXPECT_EQ(TreeOf(drives.Source), source);
}

}  // namespace
