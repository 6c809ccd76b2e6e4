// The drive root is kept open between operations: each operation still acts
// on the directory that the mapped host path names at that moment.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "platform/dos/dos_fixture.h"
#include "platform/dos/dos_services.h"
#include "platform/dos/drive_map.h"

namespace {

class DriveRootTest : public DosFixture {
 protected:
  // Every kind of operation on the drive's root, each of which must act on
  // the directory now at the host path: a file F there that holds
  // `content`, a directory D.
  void ExpectOperationsOn(const std::string& relative, const std::string& content) {
    SCOPED_TRACE(relative);
    std::vector<std::string> names = SearchNames("E:\\*.*", 63);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"D", "F"}));
    ChangeDirectory("E:\\D");
    EXPECT_EQ(ReadPendingError(), 0);
    EXPECT_EQ(GetFileAttributes("E:\\F"), AttrArchive);
    EXPECT_EQ(FindStatus, 0);
    DosFile file;
    OpenFile(file, "E:\\F", 1);
    ASSERT_EQ(ReadPendingError(), 0);
    char buffer[16];
    uint32_t count = ReadBlock(file, buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, count), content);
    CloseFile(file);
    CreateFile(file, "E:\\NEW", 1);
    ASSERT_EQ(ReadPendingError(), 0);
    CloseFile(file);
    EXPECT_TRUE(HostExists(relative + "/NEW"));
    DeleteFile("E:\\NEW");
    EXPECT_EQ(ReadPendingError(), 0);
    MakeDirectory("E:\\MADE");
    EXPECT_EQ(ReadPendingError(), 0);
    EXPECT_TRUE(HostExists(relative + "/MADE"));
    RemoveDirectory("E:\\MADE");
    EXPECT_EQ(ReadPendingError(), 0);
    EXPECT_GT(DiskSize(5), 0);
    EXPECT_EQ(ReadPendingError(), 0);
  }
  void MakeDrive(const std::string& relative, const std::string& content) {
    MakeHostDir(relative + "/D");
    WriteHostFile(relative + "/F", content);
  }
};

TEST_F(DriveRootTest, ADirectoryPutInPlaceOfTheRootIsTheDrive) {
  MakeDrive("one", "one");
  MakeDrive("two", "two");
  ASSERT_TRUE(MapDrive('E', Host("one")));
  ExpectOperationsOn("one", "one");
  // The old root moves away and another takes its name.
  std::filesystem::rename(Host("one"), Host("old"));
  std::filesystem::rename(Host("two"), Host("one"));
  ExpectOperationsOn("one", "two");
  EXPECT_FALSE(HostExists("old/NEW"));
  EXPECT_FALSE(HostExists("old/MADE"));
}

TEST_F(DriveRootTest, ARootThatGoesAndComesBackAsANewDirectory) {
  MakeDrive("media", "media");
  ASSERT_TRUE(MapDrive('E', Host("media")));
  ExpectOperationsOn("media", "media");
  std::filesystem::remove_all(Host("media"));
  ChangeDirectory("E:\\");
  EXPECT_EQ(ReadPendingError(), DosDriveNotReady);
  SearchRecord record;
  FindFirst("E:\\*.*", 63, record);
  EXPECT_EQ(FindStatus, DosDriveNotReady);
  EXPECT_EQ(DiskFree(5), -1);
  // A plain file by the name is no drive either.
  WriteHostFile("media", "x");
  ChangeDirectory("E:\\");
  EXPECT_EQ(ReadPendingError(), DosDriveNotReady);
  std::filesystem::remove(Host("media"));
  MakeDrive("media", "media");
  ExpectOperationsOn("media", "media");
}

TEST_F(DriveRootTest, ALinkedRootThatIsPointedElsewhere) {
  MakeDrive("one", "one");
  MakeDrive("two", "two");
  MakeHostLink(Host("one"), "link");
  ASSERT_TRUE(MapDrive('E', Host("link")));
  ExpectOperationsOn("one", "one");
  std::filesystem::remove(Host("link"));
  MakeHostLink(Host("two"), "link");
  ExpectOperationsOn("two", "two");
  std::filesystem::remove(Host("link"));
  MakeHostLink(Host("nowhere"), "link");
  ChangeDirectory("E:\\");
  EXPECT_EQ(ReadPendingError(), DosDriveNotReady);
}

TEST_F(DriveRootTest, ARootThatTurnsUnreadableIsNotReady) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every directory";
  MakeDrive("locked", "locked");
  ASSERT_TRUE(MapDrive('E', Host("locked")));
  ExpectOperationsOn("locked", "locked");
  chmod(Host("locked").c_str(), 0);
  ChangeDirectory("E:\\");
  EXPECT_EQ(ReadPendingError(), DosDriveNotReady);
  EXPECT_EQ(SearchNames("E:\\*.*", 63), std::vector<std::string>{});
  EXPECT_EQ(DiskFree(5), -1);
  chmod(Host("locked").c_str(), 0755);
  ExpectOperationsOn("locked", "locked");
}

TEST_F(DriveRootTest, AFileSystemMountedOverTheRoot) {
  MakeDrive("media", "media");
  ASSERT_TRUE(MapDrive('E', Host("media")));
  ExpectOperationsOn("media", "media");
  if (!MountFixtureFs("media", "tmpfs", "size=1m")) GTEST_SKIP() << "cannot mount a tmpfs here";
  EXPECT_EQ(DiskSize(5), 1 << 20);
  EXPECT_EQ(SearchNames("E:\\*.*", 63), std::vector<std::string>{});
  MakeDrive("media", "mounted");
  ExpectOperationsOn("media", "mounted");
  UnmountFixtureFs("media");
  ExpectOperationsOn("media", "media");
}

// The number of descriptors the process holds.
size_t OpenDescriptors() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& item : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

TEST_F(DriveRootTest, MappingAgainAndResettingLetTheKeptRootGo) {
  if (!std::filesystem::exists("/proc/self/fd")) GTEST_SKIP() << "no /proc here";
  MakeDrive("one", "one");
  MakeDrive("two", "two");
  size_t before = OpenDescriptors();
  ASSERT_TRUE(MapDrive('E', Host("one")));
  ExpectOperationsOn("one", "one");
  EXPECT_EQ(OpenDescriptors(), before + 1);
  // The same letter for another directory: the new one, and still one kept.
  ASSERT_TRUE(MapDrive('E', Host("two")));
  ExpectOperationsOn("two", "two");
  EXPECT_EQ(OpenDescriptors(), before + 1);
  ResetDosServices();
  EXPECT_EQ(OpenDescriptors(), before);
  // A drive that is not ready keeps nothing open.
  ASSERT_TRUE(MapDrive('E', Host("one")));
  ExpectOperationsOn("one", "one");
  std::filesystem::rename(Host("one"), Host("away"));
  ChangeDirectory("E:\\");
  EXPECT_EQ(ReadPendingError(), DosDriveNotReady);
  EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
