// SPDX-License-Identifier: MIT
// A drive is the directory that stood at its path when the program started.
// Swapped for a link to another tree, or unmounted under a run, it is a
// drive that is not ready: nothing of the other tree, and nothing in the
// bare mount point, is deleted, written or converted.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "faults/fault_fixture.h"
#include "mirror/mirror_fixture.h"
#include "support/kavrol_process.h"
#include "support/scratch_mount.h"

using namespace faults_test;

namespace {

// The other tree, outside the drives: the same directory names as the
// drive's, a read-only file among them.
void MakeOtherTree(const FaultDrives& drives) {
  WriteFile(drives.InOutside("ONE/A.TXT"), "the other tree's only copy");
  WriteFile(drives.InOutside("ONE/RO.COM"), "read-only in the other tree");
  SetDosAttributes(drives.InOutside("ONE/RO.COM"), AttrReadOnly | AttrSystem);
  WriteFile(drives.InOutside("TWO/B.TXT"), "b of the other tree");
}

// The drive's directory moved aside and its path made a link to the other
// tree.
void SwapDriveForLink(const std::string& drive, const std::string& other) {
  ASSERT_EQ(rename(drive.c_str(), (drive + ".aside").c_str()), 0) << drive;
  ASSERT_EQ(symlink(other.c_str(), drive.c_str()), 0) << drive;
}

void LeaveByTerminal(KavrolProcess& kavrol) {
  for (const char* key : {"\x1b", "\x1b", "y"}) {
    ASSERT_TRUE(WaitForKeyWait(kavrol)) << DrawnText(TerminalOutputSoFar(kavrol));
    TypeOnTerminal(kavrol, key);
  }
}

TEST(DriveIdentity, ARemovalAfterTheDriveBecameALinkDeletesNothing) {
  SKIP_WITHOUT_TERMINAL_RUNS();
  FaultDrives drives;
  MakeOtherTree(drives);
  MakeInScanOrder(drives.Source, {"ONE", "TWO"});
  WriteFile(drives.InSource("ONE/A.TXT"), "a");
  WriteFile(drives.InSource("TWO/B.TXT"), "b");
  Tree outside = TreeOf(drives.Outside);
  Tree source = TreeOf(drives.Source);
  std::vector<std::string> order = ScanOrder(drives.Source);

  KavrolProcess kavrol;
  std::string keys = OpenRemoveMenu + "t" + KeysToTag(TopLevel(order)) + "<Esc>r";
  ASSERT_TRUE(StartKavrol(kavrol, TerminalRun(keys, {"-d", "C=" + drives.Source}), RunOn::Terminal));
  ASSERT_TRUE(WaitForDrawnKeyWait(kavrol, "ARE YOU SURE Y/N ?")) << DrawnText(TerminalOutputSoFar(kavrol));
  SwapDriveForLink(drives.Source, drives.Outside);
  TypeOnTerminal(kavrol, "yy");
  LeaveByTerminal(kavrol);
  BackgroundRun run = FinishKavrol(kavrol);

  EXPECT_EQ(run.ExitCode, 0) << run.Screen;
  EXPECT_TRUE(WasDrawn(run.TerminalOutput, "UNABLE TO REMOVE DIRECTORY"));
  EXPECT_EQ(TreeOf(drives.Outside), outside);
  EXPECT_EQ(TreeOf(drives.Source + ".aside"), source);
}

TEST(DriveIdentity, AMirrorAfterTheTargetBecameALinkWritesNothingThere) {
  SKIP_WITHOUT_TERMINAL_RUNS();
  FaultDrives drives;
  MakeOtherTree(drives);
  MakeInScanOrder(drives.Source, {"ONE", "TWO"});
  WriteFile(drives.InSource("ONE/A.TXT"), "new a");
  WriteFile(drives.InSource("ONE/RO.COM"), "new read-only");
  WriteFile(drives.InSource("TWO/B.TXT"), "new b");
  MakeDirs(drives.InTarget("ONE"));
  MakeDirs(drives.InTarget("TWO"));
  Tree outside = TreeOf(drives.Outside);
  Tree target = TreeOf(drives.Target);

  KavrolProcess kavrol;
  ASSERT_TRUE(StartKavrol(kavrol, TerminalRun(OpenMirrorMenu + "gm", drives.DriveArguments()),
                          RunOn::Terminal));
  ASSERT_TRUE(WaitForDrawnKeyWait(kavrol, "TO TARGET DISK? Y/N")) << DrawnText(TerminalOutputSoFar(kavrol));
  SwapDriveForLink(drives.Target, drives.Outside);
  TypeOnTerminal(kavrol, "y");
  LeaveByTerminal(kavrol);
  BackgroundRun run = FinishKavrol(kavrol);

  EXPECT_EQ(run.ExitCode, 0) << run.Screen;
  EXPECT_EQ(TreeOf(drives.Outside), outside);
  EXPECT_TRUE(IsReadOnly(drives.InOutside("ONE/RO.COM")));
  EXPECT_EQ(TreeOf(drives.Target + ".aside"), target);
}

// The target drive is a file system of its own. Unmounted lazily at the
// halt question after the first file, the rest of the run finds its bare
// mount point: the drive is not ready, nothing lands on the host disk
// beneath, and the statistics do not show that disk.
TEST(DriveIdentity, AnUnmountedTargetIsNotReadyAndItsMountPointGetsNothing) {
  SKIP_WITHOUT_TERMINAL_RUNS();
  FaultDrives drives;
  ScratchMount disk;
  MOUNT_OR_SKIP(MountTmpfs(disk, drives.Target, 8u << 20, mountReason_));
  std::vector<std::string> dirs = MakeInScanOrder(drives.Source, {"ONE", "TWO"});
  WriteFile(drives.InSource(dirs[0] + "/A.TXT"), "a");
  WriteFile(drives.InSource(dirs[0] + "/B.TXT"), "b");
  WriteFile(drives.InSource(dirs[1] + "/C.TXT"), "c");
  // With the root included, its files go to the target's root last.
  WriteFile(drives.InSource("ROOT.TXT"), "root");
  Tree outside = TreeOf(drives.Outside);

  KavrolProcess kavrol;
  ASSERT_TRUE(StartKavrol(kavrol, TerminalRun(OpenMirrorMenu + "igmy<Esc>", drives.DriveArguments()),
                          RunOn::Terminal));
  ASSERT_TRUE(WaitForDrawnKeyWait(kavrol, "HALT")) << DrawnText(TerminalOutputSoFar(kavrol));
  Unmount(disk);
  ASSERT_EQ(TreeOf(drives.Target), Tree{});
  TypeOnTerminal(kavrol, "n");
  LeaveByTerminal(kavrol);
  BackgroundRun run = FinishKavrol(kavrol);

  EXPECT_EQ(run.ExitCode, 0) << run.Screen;
  EXPECT_EQ(TreeOf(drives.Target), Tree{}) << "written into the bare mount point";
  EXPECT_TRUE(WasDrawn(run.TerminalOutput, "DRIVE NOT READY"));
  EXPECT_EQ(TreeOf(drives.Outside), outside);
}

// A drive that is the root of a file system of its own, with a plain
// directory from elsewhere bind-mounted over it mid-run (after the removal's
// first question, after the mirror's question): that is no new disk but a
// drive that is not ready, and the other tree stays byte for byte.
TEST(DriveIdentity, ABindMountOverAMountedDriveIsNotReadyForARemoval) {
  SKIP_WITHOUT_TERMINAL_RUNS();
  FaultDrives drives;
  ScratchMount disk;
  MOUNT_OR_SKIP(MountTmpfs(disk, drives.Source, 8u << 20, mountReason_));
  MakeOtherTree(drives);
  std::vector<std::string> dirs = MakeInScanOrder(drives.Source, {"ONE", "TWO"});
  WriteFile(drives.InSource(dirs[0] + "/A.TXT"), "a");
  WriteFile(drives.InSource(dirs[1] + "/B.TXT"), "b");
  Tree outside = TreeOf(drives.Outside);
  Tree source = TreeOf(drives.Source);
  std::vector<std::string> order = ScanOrder(drives.Source);

  KavrolProcess kavrol;
  std::string keys = OpenRemoveMenu + "t" + KeysToTag(TopLevel(order)) + "<Esc>r";
  ASSERT_TRUE(StartKavrol(kavrol, TerminalRun(keys, {"-d", "C=" + drives.Source}), RunOn::Terminal));
  ASSERT_TRUE(WaitForDrawnKeyWait(kavrol, "ARE YOU SURE Y/N ?")) << DrawnText(TerminalOutputSoFar(kavrol));
  ScratchMount bind;
  MOUNT_OR_SKIP(MountBind(bind, drives.Outside, drives.Source, mountReason_));
  TypeOnTerminal(kavrol, "yy");
  LeaveByTerminal(kavrol);
  BackgroundRun run = FinishKavrol(kavrol);

  EXPECT_EQ(run.ExitCode, 0) << run.Screen;
  EXPECT_TRUE(WasDrawn(run.TerminalOutput, "UNABLE TO REMOVE DIRECTORY"));
  EXPECT_EQ(TreeOf(drives.Outside), outside);
  Unmount(bind);
  EXPECT_EQ(TreeOf(drives.Source), source);
}

TEST(DriveIdentity, ABindMountOverAMountedDriveIsNotReadyForAMirror) {
  SKIP_WITHOUT_TERMINAL_RUNS();
  FaultDrives drives;
  ScratchMount disk;
  MOUNT_OR_SKIP(MountTmpfs(disk, drives.Target, 8u << 20, mountReason_));
  MakeOtherTree(drives);
  MakeInScanOrder(drives.Source, {"ONE", "TWO"});
  WriteFile(drives.InSource("ONE/A.TXT"), "new a");
  WriteFile(drives.InSource("ONE/RO.COM"), "new read-only");
  WriteFile(drives.InSource("TWO/B.TXT"), "new b");
  MakeDirs(drives.InTarget("ONE"));
  MakeDirs(drives.InTarget("TWO"));
  Tree outside = TreeOf(drives.Outside);
  Tree target = TreeOf(drives.Target);

  KavrolProcess kavrol;
  ASSERT_TRUE(StartKavrol(kavrol, TerminalRun(OpenMirrorMenu + "gm", drives.DriveArguments()),
                          RunOn::Terminal));
  ASSERT_TRUE(WaitForDrawnKeyWait(kavrol, "TO TARGET DISK? Y/N")) << DrawnText(TerminalOutputSoFar(kavrol));
  ScratchMount bind;
  MOUNT_OR_SKIP(MountBind(bind, drives.Outside, drives.Target, mountReason_));
  TypeOnTerminal(kavrol, "y");
  LeaveByTerminal(kavrol);
  BackgroundRun run = FinishKavrol(kavrol);

  EXPECT_EQ(run.ExitCode, 0) << run.Screen;
  EXPECT_EQ(TreeOf(drives.Outside), outside);
  EXPECT_TRUE(IsReadOnly(drives.InOutside("ONE/RO.COM")));
  Unmount(bind);
  EXPECT_EQ(TreeOf(drives.Target), target);
}

// A drive on the kernel's proc file system is refused at the start, before
// anything is opened there.
TEST(DriveIdentity, ADriveOnProcIsRefusedAtTheStart) {
  struct stat status {};
  if (stat("/proc/kmsg", &status) != 0) GTEST_SKIP() << "no /proc/kmsg here";
  KavrolRun run = RunKavrol(HeadlessRun(OpenMirrorMenu + "gmy" + LeaveFromMenu, {"-d", "C=/proc", "-d", "D=/proc/sys"}));
  EXPECT_EQ(run.ExitCode, 2);
  EXPECT_NE(run.Stderr.find("drive C: cannot be '/proc': it is on the kernel pseudo file system proc"),
            std::string::npos)
      << run.Stderr;
  struct stat after {};
  ASSERT_EQ(stat("/proc/kmsg", &after), 0);
  EXPECT_EQ(after.st_mode, status.st_mode);
}

}  // namespace
