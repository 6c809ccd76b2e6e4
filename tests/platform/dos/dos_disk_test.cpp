// SPDX-License-Identifier: MIT
// The free space a drive reports: whatever this process changes through
// the file services shows in the next reading, kept reading or not.
#include <sys/statvfs.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/dos/basics/dos_services.h"
#include "platform/dos/dos_fixture.h"

namespace {

class DiskFreeTest : public DosFixture {
 protected:
  int64_t HostFree() const {
    struct statvfs status {};
    EXPECT_EQ(statvfs(Host("fs").c_str(), &status), 0);
    return static_cast<int64_t>(status.f_bavail) * static_cast<int64_t>(status.f_frsize);
  }
};

// Writes `size` bytes into a new file of that name through the services.
void WriteNewFile(const std::string& name, size_t size) {
  DosFile file;
  CreateFile(file, name, 1);
  ASSERT_EQ(ReadPendingError(), 0);
  std::vector<char> data(size, 'k');
  EXPECT_EQ(WriteBlock(file, data.data(), static_cast<uint32_t>(size)), size);
  CloseFile(file);
  ASSERT_EQ(ReadPendingError(), 0);
}

// A change through the services; `hostFree` gives the free space as the
// host counts it now, for readings made within the change.
struct SpaceChange {
  const char* Name;
  std::function<void(const std::function<int64_t()>& hostFree)> Change;
  bool Differs;  // the space after differs from that before
};

class DiskFreeChangeTest : public DiskFreeTest, public testing::WithParamInterface<SpaceChange> {};

TEST_P(DiskFreeChangeTest, ShowsInTheNextReading) {
  if (!MountFixtureFs("fs", "tmpfs", "size=64m")) GTEST_SKIP() << "cannot mount a tmpfs here";
  MapFixtureDrive('E', "fs");
  WriteNewFile("E:\\OLD.DAT", 1 << 20);
  MakeDirectory("E:\\OLDDIR");
  ASSERT_EQ(ReadPendingError(), 0);
  int64_t before = DiskFree(5);
  ASSERT_EQ(before, HostFree());
  GetParam().Change([this] { return HostFree(); });
  EXPECT_EQ(ReadPendingError(), 0);
  int64_t after = DiskFree(5);
  EXPECT_EQ(after != before, GetParam().Differs);
  EXPECT_EQ(after, HostFree());
}

INSTANTIATE_TEST_SUITE_P(
    Changes, DiskFreeChangeTest,
    testing::Values(SpaceChange{"AFileWritten", [](auto&) { WriteNewFile("E:\\NEW.DAT", 1 << 20); }, true},
                    SpaceChange{"AFileDeleted", [](auto&) { DeleteFile("E:\\OLD.DAT"); }, true},
                    SpaceChange{"AReplacementCommitted",
                                [](auto&) {
                                  DosFile source;
                                  DosFile target;
                                  OpenFile(source, "E:\\OLD.DAT", 1);
                                  CreateReplacement(target, "E:\\OLDDIR\\COPY.DAT", 1);
                                  std::vector<char> buffer(1 << 16);
                                  uint32_t written = 0;
                                  while (TransferBlock(source, target, buffer.data(),
                                                       static_cast<uint32_t>(buffer.size()), written) > 0) {
                                  }
                                  CommitReplacement(target);
                                  CloseFile(source);
                                },
                                true},
                    SpaceChange{"AReplacementWrittenThenDiscarded",
                                [](const std::function<int64_t()>& hostFree) {
                                  DosFile target;
                                  CreateReplacement(target, "E:\\OLD.DAT", 1);
                                  EXPECT_EQ(DiskFree(5), hostFree());
                                  std::vector<char> data(1 << 20, 'r');
                                  WriteBlock(target, data.data(), static_cast<uint32_t>(data.size()));
                                  ASSERT_EQ(ReadPendingError(), 0);
                                  // The written temporary holds its space until it goes.
                                  EXPECT_EQ(DiskFree(5), hostFree());
                                  DiscardReplacement(target);
                                },
                                false}),
    [](const testing::TestParamInfo<SpaceChange>& param) { return std::string(param.param.Name); });

}  // namespace
