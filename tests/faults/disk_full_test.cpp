// SPDX-License-Identifier: MIT
// A target disk that is full, or fills while a large file is copied: the
// status line names the fault, the old target file stays as it was, no
// temporary file is left, and the run goes on with the next directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>

#include "faults/fault_fixture.h"
#include "mirror/file_copier.h"
#include "mirror/file_pass.h"
#include "mirror/mirror_fixture.h"
#include "support/scratch_mount.h"

using namespace faults_test;

namespace {

constexpr uint64_t SmallDisk = 1u << 20;
const std::string OldContent = "the old copy, which must survive";

// Two source directories in the order the scan takes them: the first holds
// a file too large for the small disk, the second a small file.
struct TwoDirectories {
  std::string First;
  std::string Second;
};

TwoDirectories MakeSource(const FaultDrives& drives, size_t bigSize) {
  MakeDirs(drives.InSource("ONE"));
  MakeDirs(drives.InSource("TWO"));
  std::vector<std::string> order = ScanOrder(drives.Source);
  TwoDirectories dirs{order.at(0), order.at(1)};
  WriteFile(drives.InSource(dirs.First + "/BIG.DAT"), mirror_test::Pattern(bigSize));
  WriteFile(drives.InSource(dirs.Second + "/SMALL.TXT"), "small and whole");
  return dirs;
}

void ExpectOldTargetAndNextDirectory(const FaultDrives& drives, const TwoDirectories& dirs,
                                     const Node& oldTarget) {
  Tree target = TreeOf(drives.Target);
  EXPECT_EQ(target.at(dirs.First + "/BIG.DAT"), oldTarget);
  EXPECT_FALSE(HasTemporary(target));
  ASSERT_TRUE(target.count(dirs.Second + "/SMALL.TXT"));
  EXPECT_EQ(target.at(dirs.Second + "/SMALL.TXT"),
            TreeOf(drives.Source).at(dirs.Second + "/SMALL.TXT"));
}

TEST(DiskFull, AFileLargerThanTheFreeSpaceIsRefusedAndTheRunGoesOn) {
  FaultDrives drives;
  ScratchMount disk;
  MOUNT_OR_SKIP(MountTmpfs(disk, drives.Target, SmallDisk, mountReason_));
  TwoDirectories dirs = MakeSource(drives, 2 * SmallDisk);
  WriteFile(drives.InTarget(dirs.First + "/BIG.DAT"), OldContent);
  Node oldTarget = TreeOf(drives.Target).at(dirs.First + "/BIG.DAT");

  KavrolRun run = RunKavrol(HeadlessRun(OpenMirrorMenu + "gmy" + LeaveFromMenu, drives.DriveArguments()), 30);
  EXPECT_EQ(run.ExitCode, 0) << run.Stderr << run.Screen;
  ExpectOldTargetAndNextDirectory(drives, dirs, oldTarget);
}

// The target directory is a small disk of its own inside a large target
// drive: the drive's free space lets the file pass, and the disk fills
// while it is written.
TEST(DiskFull, TheDiskFillsDuringALargeFile) {
  FaultDrives drives;
  TwoDirectories dirs = MakeSource(drives, 3 * SmallDisk);
  MakeDirs(drives.InTarget(dirs.First));
  ScratchMount disk;
  MOUNT_OR_SKIP(MountTmpfs(disk, drives.InTarget(dirs.First), SmallDisk, mountReason_));
  WriteFile(drives.InTarget(dirs.First + "/BIG.DAT"), OldContent);
  Node oldTarget = TreeOf(drives.Target).at(dirs.First + "/BIG.DAT");

  KavrolRun run = RunKavrol(HeadlessRun(OpenMirrorMenu + "gmy" + LeaveFromMenu, drives.DriveArguments()), 30);
  EXPECT_EQ(run.ExitCode, 0) << run.Stderr << run.Screen;
  ExpectOldTargetAndNextDirectory(drives, dirs, oldTarget);
}

// No room for one more file (every inode taken): the temporary of the copy
// cannot be made. The read-only attribute of the old target is cleared for
// a second try, as for any target that refuses the copy; when that try
// fails too, the old target keeps its content and gets its attribute back.
TEST(DiskFull, NoRoomForANewFileKeepsTheOldTargetAsItWas) {
  FaultDrives drives;
  WriteFile(drives.InSource("ONE/OLD.TXT"), "the new content");
  ScratchMount disk;
  MOUNT_OR_SKIP(MountTmpfs(disk, drives.Target, SmallDisk, mountReason_, 16));
  WriteFile(drives.InTarget("ONE/OLD.TXT"), OldContent);
  SetDosAttributes(drives.InTarget("ONE/OLD.TXT"), AttrReadOnly | AttrArchive);
  // Files until no more can be made.
  for (int index = 0; index < 100; ++index) {
    std::string filler = drives.InTarget("F" + std::to_string(index));
    int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) break;
    close(fd);
  }
  ASSERT_LT(open(drives.InTarget("ONE/ONE.MORE").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644), 0);
  Tree before = TreeOf(drives.Target);

  KavrolRun run = RunKavrol(HeadlessRun(OpenMirrorMenu + "gmy" + LeaveFromMenu, drives.DriveArguments()), 30);
  EXPECT_EQ(run.ExitCode, 0) << run.Stderr << run.Screen;
  Tree after = TreeOf(drives.Target);
  EXPECT_EQ(after.at("ONE/OLD.TXT"), before.at("ONE/OLD.TXT"));
  EXPECT_EQ(after, before);
}

// ---- The status line, in the process: the file pass of one directory ----

// Fills the disk that holds `FillPath` with one file, the first time only.
std::string FillPath;
void FillTheDiskOnce() {
  if (FillPath.empty()) return;
  int fd = open(FillPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  FillPath.clear();
  if (fd < 0) return;
  std::string block(1 << 16, 'f');
  while (write(fd, block.data(), block.size()) > 0) {
  }
  close(fd);
}

struct StatusCase {
  const char* Name;
  bool DiskIsTheDrive;  // the small disk is the target drive itself
  bool FillDuringCopy;  // another file fills it after the first block
  size_t FileSize;
  uint16_t Code;
  const char* Text;
};

class DiskFullStatus : public testing::TestWithParam<StatusCase> {};

TEST_P(DiskFullStatus, ShowsTheFaultAndKeepsTheOldTarget) {
  const StatusCase& c = GetParam();
  mirror_test::MirrorDrives drives;
  MakeDirs(drives.InSource("DOS"));
  MakeDirs(drives.InTarget("DOS"));
  ScratchMount disk;
  std::string diskPath = c.DiskIsTheDrive ? drives.Target : drives.InTarget("DOS");
  // A drive disk large enough for the file when it is filled on the way.
  uint64_t size = c.FillDuringCopy ? 4 * c.FileSize : SmallDisk;
  MOUNT_OR_SKIP(MountTmpfs(disk, diskPath, size, mountReason_));
  MakeDirs(drives.InTarget("DOS"));
  WriteFile(drives.InSource("DOS/BIG.DAT"), mirror_test::Pattern(c.FileSize));
  WriteFile(drives.InTarget("DOS/BIG.DAT"), OldContent);

  mirror_test::StartMirror(drives);
  mirror_test::DirUnderTransfer dir("\\DOS", "\\DOS");
  FillPath = c.FillDuringCopy ? drives.InTarget("DOS/FILLER") : "";
  CopyBlockHook = FillTheDiskOnce;
  TransferFiles(dir.Transfer);
  CopyBlockHook = nullptr;

  EXPECT_EQ(dir.Transfer.ErrorCode, c.Code);
  EXPECT_EQ(dir.Transfer.FilesCopied, 0);
  EXPECT_NE(ScreenRowText(17).find(c.Text), std::string::npos) << ScreenRowText(17);
  EXPECT_EQ(ReadFile(drives.InTarget("DOS/BIG.DAT")), OldContent);
  EXPECT_TRUE(mirror_test::Temporaries(drives.InTarget("DOS")).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DiskFullStatus,
    testing::Values(StatusCase{"DriveTooFull", true, false, 2 * SmallDisk, 500, "DISK IS FULL"},
                    StatusCase{"DirectoryOnASmallDisk", false, false, 3 * SmallDisk, 101,
                               "DISK WRITE ERROR"},
                    // Larger than what one block's copy inside the host runs
                    // ahead, so the disk fills before the data is all written.
                    StatusCase{"FilledWhileCopying", true, true, 20 * SmallDisk, 101,
                               "DISK WRITE ERROR"}),
    [](const testing::TestParamInfo<StatusCase>& param) { return std::string(param.param.Name); });

}  // namespace
