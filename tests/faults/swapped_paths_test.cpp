// SPDX-License-Identifier: MIT
// Directories and files swapped for links out of the drives while the
// program waits for a key: at the removal's confirmation, at the transfer
// question and at the halt question between two files. Nothing outside the
// drives is read into a copy, written, converted or deleted.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "faults/fault_fixture.h"
#include "mirror/mirror_fixture.h"
#include "support/kavrol_process.h"

using namespace faults_test;

namespace {

// The tree outside the drives: files the links will point at.
void MakeOutsideTree(const FaultDrives& drives) {
  WriteFile(drives.InOutside("victim/SECRET.TXT"), "secret outside the drives");
  WriteFile(drives.InOutside("victim/RO.COM"), "read-only outside");
  SetDosAttributes(drives.InOutside("victim/RO.COM"), AttrReadOnly | AttrSystem);
  WriteFile(drives.InOutside("victim/deeper/INNER.TXT"), "inner");
}

void SwapForLink(const std::string& path, const std::string& linkTarget) {
  std::string moved = path + ".moved-away";
  ASSERT_EQ(rename(path.c_str(), moved.c_str()), 0) << path;
  ASSERT_EQ(symlink(linkTarget.c_str(), path.c_str()), 0) << path;
}

// No file of the tree holds the outside's secret.
bool HoldsSecret(const Tree& tree) {
  for (const auto& [path, node] : tree) {
    if (node.Kind == 'f' && node.Data.find("secret outside") != std::string::npos) return true;
  }
  return false;
}

// Esc out of the menu and the main menu, and Yes at the exit box, each when
// the program waits for it.
void LeaveByTerminal(KavrolProcess& kavrol) {
  for (const char* key : {"\x1b", "\x1b", "y"}) {
    ASSERT_TRUE(WaitForKeyWait(kavrol)) << DrawnText(TerminalOutputSoFar(kavrol));
    TypeOnTerminal(kavrol, key);
  }
}

TEST(SwappedPaths, TaggedDirectoriesTurnedIntoLinksAreNotRemoved) {
  SKIP_WITHOUT_TERMINAL_RUNS();
  FaultDrives drives;
  MakeOutsideTree(drives);
  std::vector<std::string> dirs = MakeInScanOrder(drives.Source, {"ONE", "TWO"});
  WriteFile(drives.InSource(dirs[0] + "/A.TXT"), "a");
  WriteFile(drives.InSource(dirs[1] + "/SUB/B.TXT"), "b");
  Tree outside = TreeOf(drives.Outside);
  std::vector<std::string> order = ScanOrder(drives.Source);

  KavrolProcess kavrol;
  // Tag both, R and the first Y; the second question waits.
  std::string keys = OpenRemoveMenu + "t" + KeysToTag(TopLevel(order)) + "<Esc>ry";
  ASSERT_TRUE(StartKavrol(kavrol, TerminalRun(keys, {"-d", "C=" + drives.Source}), RunOn::Terminal));
  ASSERT_TRUE(WaitForDrawnKeyWait(kavrol, "CONFIRM REMOVAL OF DIRECTORIES Y/N !")) << DrawnText(TerminalOutputSoFar(kavrol));
  // The first directory, and the subdirectory of the second, now lead out.
  SwapForLink(drives.InSource(dirs[0]), drives.InOutside("victim"));
  SwapForLink(drives.InSource(dirs[1] + "/SUB"), drives.InOutside("victim/deeper"));
  Tree swapped = TreeOf(drives.Source);
  TypeOnTerminal(kavrol, "y");
  LeaveByTerminal(kavrol);
  BackgroundRun run = FinishKavrol(kavrol);

  EXPECT_EQ(run.ExitCode, 0) << run.Screen;
  EXPECT_TRUE(WasDrawn(run.TerminalOutput, "UNABLE TO REMOVE DIRECTORY"));
  EXPECT_EQ(TreeOf(drives.Outside), outside);
  // Nothing of the drive was removed either: every tagged path led out.
  EXPECT_EQ(TreeOf(drives.Source), swapped);
}

TEST(SwappedPaths, ASourceDirectoryTurnedIntoALinkIsNotCopied) {
  SKIP_WITHOUT_TERMINAL_RUNS();
  FaultDrives drives;
  MakeOutsideTree(drives);
  std::vector<std::string> dirs = MakeInScanOrder(drives.Source, {"ONE", "TWO"});
  WriteFile(drives.InSource(dirs[0] + "/A.TXT"), "a");
  WriteFile(drives.InSource(dirs[1] + "/B.TXT"), "b");
  Tree outside = TreeOf(drives.Outside);

  KavrolProcess kavrol;
  // Grab all and Mirror; the transfer question waits.
  ASSERT_TRUE(StartKavrol(kavrol, TerminalRun(OpenMirrorMenu + "gm", drives.DriveArguments()),
                          RunOn::Terminal));
  ASSERT_TRUE(WaitForDrawnKeyWait(kavrol, "TO TARGET DISK? Y/N")) << DrawnText(TerminalOutputSoFar(kavrol));
  SwapForLink(drives.InSource(dirs[0]), drives.InOutside("victim"));
  TypeOnTerminal(kavrol, "y");
  LeaveByTerminal(kavrol);
  BackgroundRun run = FinishKavrol(kavrol);

  EXPECT_EQ(run.ExitCode, 0) << run.Screen;
  EXPECT_EQ(TreeOf(drives.Outside), outside);
  Tree target = TreeOf(drives.Target);
  EXPECT_FALSE(HoldsSecret(target));
  EXPECT_EQ(target.count(dirs[0] + "/A.TXT"), 0u);
  EXPECT_EQ(target.count(dirs[1] + "/B.TXT"), 1u) << "the run did not go on";
}

TEST(SwappedPaths, ATargetDirectoryTurnedIntoALinkIsNotWrittenThrough) {
  SKIP_WITHOUT_TERMINAL_RUNS();
  FaultDrives drives;
  MakeOutsideTree(drives);
  std::vector<std::string> dirs = MakeInScanOrder(drives.Source, {"ONE", "TWO"});
  WriteFile(drives.InSource(dirs[0] + "/SECRET.TXT"), "overwriting");
  SetDosAttributes(drives.InSource(dirs[0] + "/SECRET.TXT"), AttrReadOnly | AttrArchive);
  WriteFile(drives.InSource(dirs[1] + "/B.TXT"), "b");
  MakeDirs(drives.InTarget(dirs[0]));
  MakeDirs(drives.InTarget(dirs[1]));
  Tree outside = TreeOf(drives.Outside);

  KavrolProcess kavrol;
  ASSERT_TRUE(StartKavrol(kavrol, TerminalRun(OpenMirrorMenu + "gm", drives.DriveArguments()),
                          RunOn::Terminal));
  ASSERT_TRUE(WaitForKeyWait(kavrol)) << DrawnText(TerminalOutputSoFar(kavrol));
  SwapForLink(drives.InTarget(dirs[0]), drives.InOutside("victim"));
  TypeOnTerminal(kavrol, "y");
  LeaveByTerminal(kavrol);
  BackgroundRun run = FinishKavrol(kavrol);

  EXPECT_EQ(run.ExitCode, 0) << run.Screen;
  EXPECT_EQ(TreeOf(drives.Outside), outside);
  EXPECT_EQ(TreeOf(drives.Target).count(dirs[1] + "/B.TXT"), 1u) << "the run did not go on";
}

// At the halt question after the first file, the old target of the second
// file becomes a link to a read-only file outside. DOS never sees such a
// link: the copy is refused as for a directory of that name (and no
// clearing of the read-only attribute reaches through it), and the outside
// file keeps its content and attributes.
TEST(SwappedPaths, ATargetFileTurnedIntoALinkOutOfTheDriveIsRefused) {
  SKIP_WITHOUT_TERMINAL_RUNS();
  FaultDrives drives;
  MakeOutsideTree(drives);
  MakeDirs(drives.InSource("ONE"));
  WriteFile(drives.InSource("ONE/A.TXT"), "a");
  WriteFile(drives.InSource("ONE/B.TXT"), "b");
  std::vector<std::string> listed = ListingOrder(drives.InSource("ONE"));
  SetDosAttributes(drives.InSource("ONE/" + listed[1]), AttrReadOnly | AttrArchive);
  WriteFile(drives.InTarget("ONE/" + listed[1]), "old");
  Tree outside = TreeOf(drives.Outside);

  KavrolProcess kavrol;
  ASSERT_TRUE(StartKavrol(kavrol, TerminalRun(OpenMirrorMenu + "gmy<Esc>", drives.DriveArguments()),
                          RunOn::Terminal));
  ASSERT_TRUE(WaitForKeyWait(kavrol)) << DrawnText(TerminalOutputSoFar(kavrol));
  std::string second = drives.InTarget("ONE/" + listed[1]);
  ASSERT_EQ(unlink(second.c_str()), 0);
  ASSERT_EQ(symlink(drives.InOutside("victim/RO.COM").c_str(), second.c_str()), 0);
  TypeOnTerminal(kavrol, "n");
  LeaveByTerminal(kavrol);
  BackgroundRun run = FinishKavrol(kavrol);

  EXPECT_EQ(run.ExitCode, 0) << run.Screen;
  EXPECT_TRUE(WasDrawn(run.TerminalOutput, "ACCESS DENIED"));
  EXPECT_EQ(TreeOf(drives.Outside), outside);
  Tree target = TreeOf(drives.Target);
  ASSERT_EQ(target.count("ONE/" + listed[1]), 1u);
  EXPECT_EQ(target.at("ONE/" + listed[1]).Kind, 'l');
  EXPECT_EQ(target.at("ONE/" + listed[0]).Data, "a");
}

}  // namespace
