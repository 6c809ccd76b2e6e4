// SPDX-License-Identifier: MIT
// A sparse file of 5 GiB, far past what 32 bits count: mirrored whole with
// its holes, its size shown in full, and removed again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "faults/fault_fixture.h"
#include "mirror/file_pass.h"
#include "mirror/mirror_fixture.h"

using namespace faults_test;

namespace {

constexpr int64_t FiveGiB = int64_t{5} << 30;
const std::string Head = "the first bytes";
const std::string Tail = "the last bytes";

std::string ReadAt(const std::string& path, int64_t offset, size_t length) {
  std::string data(length, '\0');
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  ssize_t count = pread(fd, data.data(), length, offset);
  close(fd);
  data.resize(count > 0 ? static_cast<size_t>(count) : 0);
  return data;
}

TEST(SparseFile, FiveGibibytesAreMirroredWholeAndRemoved) {
  FaultDrives drives;
  // The copy keeps the holes: it writes the two ends only.
  struct statvfs disk {};
  ASSERT_EQ(statvfs(drives.Root.Path.c_str(), &disk), 0);
  int64_t freeBytes = static_cast<int64_t>(disk.f_bavail) * static_cast<int64_t>(disk.f_frsize);
  if (freeBytes < (int64_t{64} << 20)) {
    GTEST_SKIP() << "64 MiB free are needed on " << drives.Root.Path;
  }
  std::string file = drives.InSource("S/HUGE.BIN");
  WriteFile(file, Head);
  ASSERT_EQ(truncate(file.c_str(), FiveGiB), 0);
  int fd = open(file.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, Tail.data(), Tail.size(), FiveGiB - static_cast<int64_t>(Tail.size())),
            static_cast<ssize_t>(Tail.size()));
  close(fd);
  mirror_test::SetModified(file, 1600000000, 123456789);

  // Mirror, ending in the menu; the size field of the status screen is
  // gone by then, so the copy itself is what is looked at.
  KavrolRun run = RunKavrol(HeadlessRun(OpenMirrorMenu + "gmy" + LeaveFromMenu, drives.DriveArguments()), 60);
  ASSERT_EQ(run.ExitCode, 0) << run.Stderr << run.Screen;
  std::string copy = drives.InTarget("S/HUGE.BIN");
  Tree target = TreeOf(drives.Target);
  ASSERT_EQ(target.count("S/HUGE.BIN"), 1u);
  EXPECT_EQ(target.at("S/HUGE.BIN").Size, FiveGiB);
  EXPECT_EQ(target.at("S/HUGE.BIN").Data, TreeOf(drives.Source).at("S/HUGE.BIN").Data);
  EXPECT_EQ(ReadAt(copy, 0, Head.size()), Head);
  EXPECT_EQ(ReadAt(copy, FiveGiB - static_cast<int64_t>(Tail.size()), Tail.size()), Tail);
  EXPECT_EQ(target.at("S/HUGE.BIN").Nanoseconds, 123456789);
  struct stat copied {};
  ASSERT_EQ(stat(copy.c_str(), &copied), 0);
  EXPECT_LT(copied.st_blocks * 512, int64_t{1} << 20) << "the holes were written";
  RemoveTree(drives.InTarget("S"));

  // Removed from the source drive.
  KavrolRun removal = RunKavrol(HeadlessRun(OpenRemoveMenu + "tt<Esc>ryy" + LeaveFromMenu,
                                            {"-d", "C=" + drives.Source}),
                                30);
  EXPECT_EQ(removal.ExitCode, 0) << removal.Stderr;
  EXPECT_TRUE(TreeOf(drives.Source).empty());
}

// The size of the file on the status screen, in the process: all of its
// digits.
TEST(SparseFile, TheStatusScreenShowsTheWholeSize) {
  mirror_test::MirrorDrives drives;
  std::string file = drives.InSource("S/HUGE.BIN");
  WriteFile(file, "");
  ASSERT_EQ(truncate(file.c_str(), FiveGiB), 0);
  mirror_test::StartMirror(drives);
  MakeDirs(drives.InTarget("S"));
  mirror_test::DirUnderTransfer dir("\\S", "\\S");
  FindFirst("*.*", AttrReadOnly | AttrHidden | AttrSystem | AttrArchive, dir.Transfer.Found);
  ASSERT_EQ(FindStatus, 0);
  EXPECT_EQ(dir.Transfer.Found.Size, FiveGiB);
  ShowCurrentFile(dir.Transfer);
  EXPECT_EQ(dir.Transfer.FileSize, FiveGiB);
  EXPECT_NE(ScreenRowText(11).find("5368709120 bytes"), std::string::npos) << ScreenRowText(11);
}

}  // namespace
