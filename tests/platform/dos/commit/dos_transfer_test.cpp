// SPDX-License-Identifier: MIT
#include "platform/dos/commit/dos_transfer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos/dos_fixture.h"
#include "platform/dos/basics/dos_services.h"
#include "platform/dos/basics/dos_times.h"

namespace {

class TransferTest : public DosFixture, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    DosFixture::SetUp();
    UseBufferedTransfer = GetParam();
    MapFixtureDrive('C', "c");
  }
  // Copies the whole file in blocks as the file copier does; the blocks'
  // byte counts.
  std::vector<uint32_t> CopyAll(DosFile& source, DosFile& target, uint32_t block) {
    std::vector<char> buffer(block);
    std::vector<uint32_t> counts;
    while (true) {
      uint32_t written = 0;
      uint32_t read = TransferBlock(source, target, buffer.data(), block, written);
      EXPECT_EQ(written, read);
      counts.push_back(read);
      if (read == 0) break;
    }
    return counts;
  }
};

TEST_P(TransferTest, CopiesBlockByBlock) {
  std::string data;
  for (int index = 0; index < 150000; ++index) data += static_cast<char>(index * 31 % 251);
  WriteHostFile("c/SRC", data);
  DosFile source;
  DosFile target;
  OpenFile(source, "SRC", 1);
  CreateFile(target, "DST", 1);
  ASSERT_EQ(ReadPendingError(), 0);
  EXPECT_EQ(CopyAll(source, target, 62080), (std::vector<uint32_t>{62080, 62080, 25840, 0}));
  CloseFile(source);
  CloseFile(target);
  EXPECT_EQ(ReadPendingError(), 0);
  EXPECT_EQ(ReadHostFile("c/DST"), data);
}

// A sparse file: its holes (one at its start, one between two stretches
// of data, one at its end) are passed over, not written, and counted in
// the blocks as any bytes are.
TEST_P(TransferTest, TheHolesOfASparseFileStayHoles) {
  WriteHostFile("c/SRC", "");
  int fd = open(Host("c/SRC").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::string data(100000, 'd');
  ASSERT_EQ(pwrite(fd, data.data(), data.size(), 3 << 20), static_cast<ssize_t>(data.size()));
  ASSERT_EQ(pwrite(fd, data.data(), data.size(), 7 << 20), static_cast<ssize_t>(data.size()));
  ASSERT_EQ(ftruncate(fd, 11 << 20), 0);
  close(fd);
  struct stat status {};
  ASSERT_EQ(stat(Host("c/SRC").c_str(), &status), 0);
  if (status.st_blocks * 512 >= status.st_size) GTEST_SKIP() << "the fixture's file system keeps no holes";
  DosFile source;
  DosFile target;
  OpenFile(source, "SRC", 1);
  CreateReplacement(target, "DST", 1);
  ASSERT_EQ(ReadPendingError(), 0);
  std::vector<uint32_t> counts = CopyAll(source, target, 62080);
  uint64_t total = 0;
  for (uint32_t count : counts) total += count;
  EXPECT_EQ(total, uint64_t{11} << 20);
  CommitReplacement(target);
  CloseFile(source);
  EXPECT_EQ(ReadPendingError(), 0);
  EXPECT_EQ(ReadHostFile("c/DST"), ReadHostFile("c/SRC"));
  struct stat copy {};
  ASSERT_EQ(stat(Host("c/DST").c_str(), &copy), 0);
  EXPECT_EQ(copy.st_size, status.st_size);
  EXPECT_LE(copy.st_blocks, status.st_blocks + 8);
}

TEST_P(TransferTest, AnEmptyFile) {
  WriteHostFile("c/SRC", "");
  DosFile source;
  DosFile target;
  OpenFile(source, "SRC", 1);
  CreateFile(target, "DST", 1);
  EXPECT_EQ(CopyAll(source, target, 62080), std::vector<uint32_t>{0});
  CloseFile(source);
  CloseFile(target);
  EXPECT_EQ(ReadPendingError(), 0);
}

TEST_P(TransferTest, AcrossFileSystems) {
  if (!MountFixtureFs("other", "tmpfs", "size=4m")) GTEST_SKIP() << "cannot mount a tmpfs here";
  ASSERT_TRUE(MapDrive('T', Host("other")));
  std::string data(200000, 'q');
  WriteHostFile("c/SRC", data);
  DosFile source;
  DosFile target;
  OpenFile(source, "C:\\SRC", 1);
  CreateFile(target, "T:\\DST", 1);
  EXPECT_EQ(CopyAll(source, target, 62080).size(), 5u);
  CloseFile(source);
  CloseFile(target);
  EXPECT_EQ(ReadPendingError(), 0);
  EXPECT_EQ(ReadHostFile("other/DST"), data);
}

TEST_P(TransferTest, AFullDiskWritesLessThanItRead) {
  if (!MountFixtureFs("small", "tmpfs", "size=64k")) GTEST_SKIP() << "cannot mount a tmpfs here";
  ASSERT_TRUE(MapDrive('S', Host("small")));
  WriteHostFile("small/SRC", std::string(40000, 's'));
  DosFile source;
  DosFile target;
  OpenFile(source, "S:\\SRC", 1);
  CreateFile(target, "S:\\DST", 1);
  ASSERT_EQ(ReadPendingError(), 0);
  std::vector<char> buffer(62080);
  uint32_t written = 0;
  uint32_t read = TransferBlock(source, target, buffer.data(), 62080, written);
  EXPECT_EQ(read, 40000u);
  EXPECT_LT(written, read);
  EXPECT_EQ(ReadPendingError(), 0);
  CloseFile(source);
  CloseFile(target);
}

TEST_P(TransferTest, NeedsTwoOpenFilesAndAWritableTarget) {
  WriteHostFile("c/SRC", "abc");
  DosFile source;
  DosFile closed;
  OpenFile(source, "SRC", 1);
  char buffer[16];
  uint32_t written = 7;
  EXPECT_EQ(TransferBlock(source, closed, buffer, 16, written), 0u);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(ReadPendingError(), DosInvalidHandle);
  CloseFile(source);
}

// A large file onto a disk that fills up: the block that does not fit
// writes less than it read, and the target holds exactly what was written.
TEST_P(TransferTest, AFullDiskInTheMiddleOfALargeFile) {
  if (!MountFixtureFs("small", "tmpfs", "size=1m")) GTEST_SKIP() << "cannot mount a tmpfs here";
  ASSERT_TRUE(MapDrive('S', Host("small")));
  std::string data;
  for (int index = 0; index < 3000000; ++index) data += static_cast<char>(index * 29 % 233);
  WriteHostFile("c/SRC", data);
  DosFile source;
  DosFile target;
  OpenFile(source, "C:\\SRC", 1);
  CreateFile(target, "S:\\DST", 1);
  ASSERT_EQ(ReadPendingError(), 0);
  std::vector<char> buffer(62080);
  uint64_t total = 0;
  bool shortWrite = false;
  for (int block = 0; block < 100 && !shortWrite; ++block) {
    uint32_t written = 0;
    uint32_t read = TransferBlock(source, target, buffer.data(), 62080, written);
    ASSERT_GT(read, 0u);
    EXPECT_LE(written, read);
    shortWrite = written < read;
    total += written;
  }
  EXPECT_TRUE(shortWrite);
  EXPECT_EQ(ReadPendingError(), 0);
  CloseFile(source);
  CloseFile(target);
  EXPECT_GT(total, 0u);
  EXPECT_LE(total, 1u << 20);
  EXPECT_EQ(ReadHostFile("small/DST"), data.substr(0, total));
}

// A copy inside the host runs ahead of the blocks counted; whatever the
// caller does next sees exactly the counted blocks.
TEST_P(TransferTest, TheFilesStandWhereTheCountedBlocksLeftThem) {
  std::string data;
  for (int index = 0; index < 3000000; ++index) data += static_cast<char>(index * 7 % 253);
  WriteHostFile("c/SRC", data);
  std::vector<char> buffer(62080);
  uint32_t written = 0;

  // Stopped after three blocks: the copy holds three blocks.
  DosFile source;
  DosFile target;
  OpenFile(source, "SRC", 1);
  CreateFile(target, "DST", 1);
  for (int block = 0; block < 3; ++block) {
    ASSERT_EQ(TransferBlock(source, target, buffer.data(), 62080, written), 62080u);
  }
  CloseFile(source);
  CloseFile(target);
  EXPECT_EQ(ReadHostFile("c/DST"), data.substr(0, 3 * 62080));

  // A read after two blocks reads on from there, and a write after them
  // writes there.
  OpenFile(source, "SRC", 1);
  CreateFile(target, "DST", 1);
  TransferBlock(source, target, buffer.data(), 62080, written);
  TransferBlock(source, target, buffer.data(), 62080, written);
  char next[10];
  ASSERT_EQ(ReadBlock(source, next, 10), 10u);
  EXPECT_EQ(std::string(next, 10), data.substr(2 * 62080, 10));
  EXPECT_EQ(WriteBlock(target, "END", 3), 3u);
  CloseFile(source);
  CloseFile(target);
  EXPECT_EQ(ReadHostFile("c/DST"), data.substr(0, 2 * 62080) + "END");

  // Two copies in turn.
  WriteHostFile("c/SRC2", data.substr(1000));
  DosFile source2;
  DosFile target2;
  OpenFile(source, "SRC", 1);
  CreateFile(target, "DST", 1);
  OpenFile(source2, "SRC2", 1);
  CreateFile(target2, "DST2", 1);
  uint64_t total = 0;
  uint64_t total2 = 0;
  while (true) {
    uint32_t got = TransferBlock(source, target, buffer.data(), 62080, written);
    uint32_t got2 = TransferBlock(source2, target2, buffer.data(), 62080, written);
    total += got;
    total2 += got2;
    if (got == 0 && got2 == 0) break;
  }
  EXPECT_EQ(total, data.size());
  EXPECT_EQ(total2, data.size() - 1000);
  CloseFile(source);
  CloseFile(target);
  CloseFile(source2);
  CloseFile(target2);
  EXPECT_EQ(ReadPendingError(), 0);
  EXPECT_EQ(ReadHostFile("c/DST"), data);
  EXPECT_EQ(ReadHostFile("c/DST2"), data.substr(1000));
}

// The copy stops at the size the open saw, and a read there tells whether
// the file has grown since: whatever the file holds when it is copied
// arrives.
TEST_P(TransferTest, AFileThatGrowsOrShrinksAfterItsOpen) {
  std::string data;
  for (int index = 0; index < 100000; ++index) data += static_cast<char>(index * 13 % 241);
  for (size_t grown : {size_t{0}, size_t{1}, size_t{70000}, size_t{20000000}}) {
    SCOPED_TRACE(grown);
    WriteHostFile("c/SRC", data.substr(0, 1000));
    DosFile source;
    DosFile target;
    OpenFile(source, "SRC", 1);
    CreateFile(target, "DST", 1);
    ASSERT_EQ(ReadPendingError(), 0);
    std::string more = data.substr(0, 1000) + std::string(grown, 'g');
    WriteHostFile("c/SRC", more);
    uint64_t total = 0;
    for (uint32_t count : CopyAll(source, target, 62080)) total += count;
    CloseFile(source);
    CloseFile(target);
    EXPECT_EQ(ReadPendingError(), 0);
    EXPECT_EQ(total, more.size());
    EXPECT_EQ(ReadHostFile("c/DST"), more);
  }
  // Shorter than at the open.
  WriteHostFile("c/SRC", data);
  DosFile source;
  DosFile target;
  OpenFile(source, "SRC", 1);
  CreateFile(target, "DST", 1);
  ASSERT_EQ(truncate(Host("c/SRC").c_str(), 5000), 0);
  EXPECT_EQ(CopyAll(source, target, 62080), (std::vector<uint32_t>{5000, 0}));
  CloseFile(source);
  CloseFile(target);
  EXPECT_EQ(ReadHostFile("c/DST"), data.substr(0, 5000));
}

// A copy begins where the file stands: at its start after the open, else
// where the reads and writes through the layer left it.
TEST_P(TransferTest, ACopyBeginsWhereTheFilesStand) {
  std::string data;
  for (int index = 0; index < 200000; ++index) data += static_cast<char>(index * 17 % 239);
  WriteHostFile("c/SRC", data);
  DosFile source;
  DosFile target;
  OpenFile(source, "SRC", 1);
  CreateFile(target, "DST", 1);
  char head[100];
  ASSERT_EQ(ReadBlock(source, head, 100), 100u);
  ASSERT_EQ(WriteBlock(target, "HEAD", 4), 4u);
  uint64_t total = 0;
  for (uint32_t count : CopyAll(source, target, 62080)) total += count;
  CloseFile(source);
  CloseFile(target);
  EXPECT_EQ(total, data.size() - 100);
  EXPECT_EQ(ReadHostFile("c/DST"), "HEAD" + data.substr(100));
}

// A large copy may reserve the target's space first; whatever it did not
// fill is given back, and the target is never longer than what was counted.
TEST_P(TransferTest, NoSpaceKeptBeyondTheCopy) {
  std::string data;
  for (int index = 0; index < 3000000; ++index) data += static_cast<char>(index * 11 % 247);
  auto allocated = [&](const std::string& relative) {
    struct stat status {};
    EXPECT_EQ(stat(Host(relative).c_str(), &status), 0);
    return static_cast<int64_t>(status.st_blocks) * 512;
  };
  // Whole, shorter than at the open, and stopped after one block.
  for (int way = 0; way < 3; ++way) {
    SCOPED_TRACE(way);
    WriteHostFile("c/SRC", data);
    DosFile source;
    DosFile target;
    OpenFile(source, "SRC", 1);
    CreateFile(target, "DST", 1);
    ASSERT_EQ(ReadPendingError(), 0);
    size_t expected = data.size();
    if (way == 0) {
      CopyAll(source, target, 62080);
    } else if (way == 1) {
      expected = 300000;
      ASSERT_EQ(truncate(Host("c/SRC").c_str(), 300000), 0);
      CopyAll(source, target, 62080);
    } else {
      expected = 62080;
      uint32_t written = 0;
      std::vector<char> buffer(62080);
      EXPECT_EQ(TransferBlock(source, target, buffer.data(), 62080, written), 62080u);
    }
    // A time given before the close stays.
    FileTime time{PackDosTime(800000000), 800000000, 5};
    SetFileTime(target, time);
    CloseFile(source);
    CloseFile(target);
    EXPECT_EQ(ReadPendingError(), 0);
    EXPECT_EQ(ReadHostFile("c/DST"), data.substr(0, expected));
    // Blocks for the data, and at most a little more for the file system's own use.
    EXPECT_LE(allocated("c/DST"), static_cast<int64_t>(expected) + 64 * 1024);
    struct stat status {};
    ASSERT_EQ(stat(Host("c/DST").c_str(), &status), 0);
    EXPECT_EQ(status.st_mtim.tv_sec, 800000000);
    EXPECT_EQ(status.st_mtim.tv_nsec, 5);
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, TransferTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? std::string("Buffered") : std::string("InHost");
                         });

}  // namespace
