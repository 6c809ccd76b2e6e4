// SPDX-License-Identifier: MIT
#include "mirror/disk_statistics.h"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cstdio>
#include <fstream>
#include <vector>

#include "mirror/transfer_driver.h"
#include "mirror_fixture.h"

using namespace mirror_test;

namespace {

// A tmpfs of a given size mounted on a fresh directory; Mounted is false
// where mounting is not allowed (not root, no mount namespace).
struct SmallDisk {
  TempDir Place{"kavrol-tmpfs"};
  std::string Root = Place.Path;
  bool Mounted = false;
  explicit SmallDisk(const std::string& size) {
    Mounted = mount("tmpfs", Root.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
  }
  ~SmallDisk() {
    if (Mounted) umount2(Root.c_str(), MNT_DETACH);
  }
};

// Writes a file of `bytes` (or until the disk is full).
void Fill(const std::string& path, size_t bytes) {
  std::ofstream out(path, std::ios::binary);
  std::string block(4096, 'x');
  for (size_t done = 0; done < bytes && out; done += block.size()) {
    out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), bytes - done)));
  }
}

struct FakeFree {
  static int64_t Bytes;
  static int64_t Read(uint8_t) { return Bytes; }
  FakeFree(int64_t bytes) {
    Bytes = bytes;
    FreeSpaceReader = Read;
  }
  ~FakeFree() { FreeSpaceReader = DiskFree; }
};
int64_t FakeFree::Bytes = 0;

struct SpaceCase {
  size_t FillBytes;
  std::string FreeText;
  std::string AvailText;
  std::string UsedText;
};

TEST(ShowDiskStatistics, SharesOfATwentyThousandKilobyteDrive) {
  SmallDisk disk("20000k");
  if (!disk.Mounted) GTEST_SKIP() << "mounting a tmpfs needs root (CAP_SYS_ADMIN)";
  MirrorDrives drives;
  MakeDirs(drives.InSource("DOS"));
  const SpaceCase cases[] = {
      {0, "20480000 Bytes Free", "Avail = 100.0 %", "Used =   0.0 %"},
      {15000 * 1024, "5120000 Bytes Free", "Avail =  25.0 %", "Used =  75.0 %"},
      // Full: 0 bytes shown, the share taken from one kilobyte.
      {21000 * 1024, "0 Bytes Free", "Avail =   0.0 %", "Used = 100.0 %"},
  };
  for (const SpaceCase& entry : cases) {
    SCOPED_TRACE(entry.FreeText);
    std::filesystem::remove(disk.Root + "/FILL");
    Fill(disk.Root + "/FILL", entry.FillBytes);
    StartMirror(drives.Source, disk.Root);
    DirUnderTransfer dir("\\DOS", "");
    ASSERT_EQ(dir.Transfer.DiskKB, 20000);
    ShowDiskStatistics(dir.Transfer);
    EXPECT_EQ(dir.Transfer.ErrorCode, 0);
    EXPECT_EQ(TrimmedCells(12, 23).substr(0, 22), entry.FreeText + std::string(22 - entry.FreeText.size(), ' '));
    EXPECT_EQ(CellsAt(34, 23, 15), entry.AvailText);
    EXPECT_EQ(CellsAt(55, 23, 14), entry.UsedText);
    EXPECT_EQ(ScreenAttrAt(34, 23), 0x03);
  }
  // A full drive still takes a file of one kilobyte, not one byte more.
  StartMirror(drives.Source, disk.Root);
  DirUnderTransfer dir("\\DOS", "");
  dir.Transfer.FileSize = 1024;
  ShowDiskStatistics(dir.Transfer);
  EXPECT_EQ(dir.Transfer.ErrorCode, 0);
  dir.Transfer.FileSize = 1025;
  ShowDiskStatistics(dir.Transfer);
  EXPECT_EQ(dir.Transfer.ErrorCode, 500);
}

TEST(ShowDiskStatistics, CountsOnRowTwentyTwoAndTheSourceDirectoryLeftCurrent) {
  MirrorDrives drives;
  MakeDirs(drives.InSource("DOS"));
  StartMirror(drives);
  DirUnderTransfer dir("\\DOS", "");
  dir.Run.DirsRemaining = 3;
  dir.Run.DirsCopied = 12;
  ChangeDirectory("F:\\");
  ShowDiskStatistics(dir.Transfer);
  EXPECT_EQ(CellsAt(12, 22, 30), "Directories Remaining =  3    ");
  EXPECT_EQ(TrimmedCells(45, 22), "Directories Copied =  12");
  EXPECT_EQ(ScreenAttrAt(12, 22), 0x0E);
  EXPECT_EQ(GetCurrentDirectory(0), "E:\\DOS");
}

struct CountsCase {
  int64_t Remaining;
  int64_t Copied;
  std::string Row;  // columns 11 to 69 of row 22
};

// Counts of up to three digits stand where they always stood; wider ones
// stay inside the panel (frame at column 71), the second text moving left
// and then giving up a blank and its first word, one blank always between.
TEST(ShowDiskStatistics, WideDirectoryCountsFitInsideThePanel) {
  const CountsCase cases[] = {
      {253, 1, "Directories Remaining =  253     Directories Copied =  1"},
      {999, 254, "Directories Remaining =  999     Directories Copied =  254"},
      {9999, 1000, "Directories Remaining =  9999    Directories Copied =  1000"},
      {12345, 67890, "Directories Remaining =  12345  Directories Copied =  67890"},
      {123456, 99999, "Directories Remaining =  123456 Directories Copied =  99999"},
      {1234567, 1234567, "Directories Remaining =  1234567 Copied =  1234567"},
  };
  for (const CountsCase& item : cases) {
    MirrorDrives drives;
    MakeDirs(drives.InSource("DOS"));
    StartMirror(drives);
    DirUnderTransfer dir("\\DOS", "");
    dir.Run.DirsRemaining = item.Remaining;
    dir.Run.DirsCopied = item.Copied;
    DrawStatusScreen();
    ShowDiskStatistics(dir.Transfer);
    std::string row = CellsAt(12, 22, 59);
    EXPECT_EQ(row.substr(0, row.find_last_not_of(' ') + 1), item.Row) << item.Remaining;
    EXPECT_EQ(ScreenCharAt(71, 22), 186) << item.Remaining;  // the frame
  }
}

struct FitCase {
  int64_t FreeBytes;
  int64_t FileSize;
  uint16_t Code;
};

TEST(ShowDiskStatistics, TheDiskFullTestCountsWholeKilobytesInSixtyFourBits) {
  MirrorDrives drives;
  MakeDirs(drives.InSource("DOS"));
  const int64_t tebibyte = int64_t{1} << 40;
  const FitCase cases[] = {
      {3000, 2048, 0},
      {3000, 2049, 500},  // 3000 bytes are two whole kilobytes
      {0, 1024, 0},
      {-1, 1025, 500},    // an invalid drive reads as nothing free
      {5 * tebibyte, 5 * (int64_t{1} << 30), 0},
      {5 * tebibyte, 5 * tebibyte + 1, 500},
  };
  for (const FitCase& entry : cases) {
    SCOPED_TRACE(std::to_string(entry.FreeBytes) + " free, file " + std::to_string(entry.FileSize));
    StartMirror(drives);
    FakeFree fake(entry.FreeBytes);
    DirUnderTransfer dir("\\DOS", "");
    dir.Transfer.DiskKB = 8 * tebibyte / 1024;
    dir.Transfer.FileSize = entry.FileSize;
    ShowDiskStatistics(dir.Transfer);
    EXPECT_EQ(dir.Transfer.ErrorCode, entry.Code);
  }
}

TEST(ShowDiskStatistics, TerabytesFreeShowTheirTrueCountAndShares) {
  MirrorDrives drives;
  MakeDirs(drives.InSource("DOS"));
  StartMirror(drives);
  const int64_t tebibyte = int64_t{1} << 40;
  FakeFree fake(5 * tebibyte);
  DirUnderTransfer dir("\\DOS", "");
  dir.Transfer.DiskKB = 8 * tebibyte / 1024;
  ShowDiskStatistics(dir.Transfer);
  EXPECT_EQ(CellsAt(12, 23, 22), "5497558138880 Bytes   ");
  EXPECT_EQ(CellsAt(34, 23, 15), "Avail =  62.5 %");
  EXPECT_EQ(CellsAt(55, 23, 14), "Used =  37.5 %");
  EXPECT_EQ(ScreenCharAt(33, 23), ' ');
}

struct FreeTextCase {
  int64_t FreeBytes;
  std::string Row;  // columns 12 to 38: the free bytes and the start of "Avail"
};

TEST(ShowDiskStatistics, BytesFreeStaysWhereItEndsBeforeAvail) {
  MirrorDrives drives;
  MakeDirs(drives.InSource("DOS"));
  const FreeTextCase cases[] = {
      {2048000000, "2048000000 Bytes Free Avail"},
      {20480000000, "20480000000 Bytes FreeAvail"},  // ends in column 33
      {204800000000, "204800000000 Bytes    Avail"},
  };
  for (const FreeTextCase& entry : cases) {
    SCOPED_TRACE(entry.FreeBytes);
    StartMirror(drives);
    FakeFree fake(entry.FreeBytes);
    DirUnderTransfer dir("\\DOS", "");
    dir.Transfer.DiskKB = int64_t{1} << 30;
    ShowDiskStatistics(dir.Transfer);
    EXPECT_EQ(CellsAt(12, 23, 27), entry.Row);
    EXPECT_EQ(ScreenAttrAt(33, 23), 0x03);
  }
}

TEST(ShowDiskStatistics, AnUnknownTargetDriveIsShownAsUnknownError) {
  MirrorDrives drives;
  MakeDirs(drives.InSource("DOS"));
  StartMirror(drives);
  DirUnderTransfer dir("\\DOS", "");
  dir.Run.TargetRoot = "Q:";
  ClearConsoleEvents();
  ShowDiskStatistics(dir.Transfer);
  EXPECT_EQ(dir.Transfer.ErrorCode, 15);
  EXPECT_NE(ScreenRowText(17).find("UNKNOWN ERROR"), std::string::npos);
  EXPECT_EQ(LoggedTones(), (std::vector<Sound>{{1200, 100}}));
  EXPECT_EQ(GetCurrentDirectory(0), "E:\\DOS");
}

}  // namespace

// The shares are written as printf writes "%6.1f": rounded once, half to
// even, a negative zero with its sign; the shares a drive gives (free over
// size) and the exact halves that a binary fraction can hold.
TEST(PercentText, WritesWhatPrintfWrites) {
  std::vector<double> shares = {0.0,   -0.0,   0.05,  0.25,   12.25, 12.35, 99.95,  99.96,
                                100.0, 100.05, -0.01, -12.25, 9.95,  1e14,  123456.75};
  for (int64_t size : {20000, 20480000, 976562500}) {
    for (int64_t free = 0; free <= size; free += size / 997 + 1) {
      double share = static_cast<double>(free) / static_cast<double>(size);
      shares.push_back(share * 100);
      shares.push_back(100 - share * 100);
    }
  }
  for (double share : shares) {
    char expected[64];
    std::snprintf(expected, sizeof expected, "%6.1f", share);
    EXPECT_EQ(PercentText(share), expected) << share;
  }
}
