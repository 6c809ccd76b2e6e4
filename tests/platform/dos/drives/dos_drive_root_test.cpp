// SPDX-License-Identifier: MIT
// A drive is the directory that stood at the mapped path at the mapping:
// each operation reaches it by that path, with no link on the way, and acts
// on it only while it is that very directory (or, for the root of a mounted
// file system, the root of the file system mounted there now).
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "platform/dos/dos_fixture.h"
#include "platform/dos/basics/dos_services.h"
#include "platform/dos/drives/drive_map.h"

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
  // Every kind of operation on E: fails with "drive not ready", and none
  // touches the host.
  void ExpectNotReady() {
    ChangeDirectory("E:\\");
    EXPECT_EQ(ReadPendingError(), DosDriveNotReady);
    SearchRecord record;
    FindFirst("E:\\*.*", 63, record);
    EXPECT_EQ(FindStatus, DosDriveNotReady);
    EXPECT_EQ(GetFileAttributes("E:\\F"), 0);
    EXPECT_EQ(FindStatus, DosDriveNotReady);
    SetFileAttributes("E:\\F", AttrArchive);
    EXPECT_EQ(FindStatus, DosDriveNotReady);
    DosFile file;
    OpenFile(file, "E:\\F", 1);
    EXPECT_EQ(ReadPendingError(), DosDriveNotReady);
    CreateFile(file, "E:\\NEW", 1);
    EXPECT_EQ(ReadPendingError(), DosDriveNotReady);
    DeleteFile("E:\\F");
    EXPECT_EQ(ReadPendingError(), DosDriveNotReady);
    MakeDirectory("E:\\MADE");
    EXPECT_EQ(ReadPendingError(), DosDriveNotReady);
    RemoveDirectory("E:\\D");
    EXPECT_EQ(ReadPendingError(), DosDriveNotReady);
    EXPECT_EQ(DiskSize(5), -1);
    EXPECT_EQ(DiskFree(5), -1);
  }
  void MakeDrive(const std::string& relative, const std::string& content) {
    MakeHostDir(relative + "/D");
    WriteHostFile(relative + "/F", content);
  }
};

TEST_F(DriveRootTest, ADirectoryPutInPlaceOfTheRootIsNotTheDrive) {
  MakeDrive("one", "one");
  MakeDrive("two", "two");
  ASSERT_TRUE(MapDrive('E', Host("one")));
  ExpectOperationsOn("one", "one");
  // The drive moves away and another directory takes its name: neither is
  // reached, until the drive is back.
  std::filesystem::rename(Host("one"), Host("old"));
  std::filesystem::rename(Host("two"), Host("one"));
  ExpectNotReady();
  EXPECT_EQ(HostNames("one"), (std::vector<std::string>{"D", "F"}));
  EXPECT_EQ(HostNames("old"), (std::vector<std::string>{"D", "F"}));
  EXPECT_EQ(ReadHostFile("one/F"), "two");
  std::filesystem::rename(Host("one"), Host("two"));
  std::filesystem::rename(Host("old"), Host("one"));
  ExpectOperationsOn("one", "one");
}

TEST_F(DriveRootTest, ARootThatGoesAndComesBackAsANewDirectoryIsNotTheDrive) {
  // A path with no directory at the mapping takes the first one found there.
  ASSERT_TRUE(MapDrive('E', Host("media")));
  ExpectNotReady();
  MakeDrive("media", "media");
  ExpectOperationsOn("media", "media");
  // (The old directory stays, elsewhere: a deleted directory's inode number
  // may be given to the next one made.)
  std::filesystem::rename(Host("media"), Host("gone"));
  ExpectNotReady();
  // A plain file by the name is no drive either.
  WriteHostFile("media", "x");
  ExpectNotReady();
  std::filesystem::remove(Host("media"));
  MakeDrive("media", "new");
  ExpectNotReady();
  EXPECT_EQ(HostNames("media"), (std::vector<std::string>{"D", "F"}));
  EXPECT_EQ(HostNames("gone"), (std::vector<std::string>{"D", "F"}));
}

// A path that does not exist yet, below a link: the link is resolved at the
// mapping, so that the directory made there later is reached without it.
TEST_F(DriveRootTest, AMissingRootBelowALinkIsResolvedAsFarAsItGoes) {
  MakeHostDir("real");
  MakeHostLink(Host("real"), "link");
  ASSERT_TRUE(MapDrive('E', Host("link/media")));
  ExpectNotReady();
  MakeDrive("real/media", "later");
  ExpectOperationsOn("real/media", "later");
}

TEST_F(DriveRootTest, ALinkedRootIsResolvedOnceAtTheMapping) {
  MakeDrive("one", "one");
  MakeDrive("two", "two");
  MakeHostLink(Host("one"), "link");
  ASSERT_TRUE(MapDrive('E', Host("link")));
  ExpectOperationsOn("one", "one");
  // Pointing the link elsewhere changes nothing: the drive is "one".
  std::filesystem::remove(Host("link"));
  MakeHostLink(Host("two"), "link");
  ExpectOperationsOn("one", "one");
  // The drive's own path turned into a link, even to the drive itself, is
  // not the drive: no link is followed on the way.
  std::filesystem::rename(Host("one"), Host("away"));
  MakeHostLink(Host("two"), "one");
  ExpectNotReady();
  std::filesystem::remove(Host("one"));
  MakeHostLink(Host("away"), "one");
  ExpectNotReady();
  EXPECT_EQ(HostNames("two"), (std::vector<std::string>{"D", "F"}));
  std::filesystem::remove(Host("one"));
  std::filesystem::rename(Host("away"), Host("one"));
  ExpectOperationsOn("one", "one");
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

TEST_F(DriveRootTest, AFileSystemMountedOverAPlainRootIsNotTheDrive) {
  MakeDrive("media", "media");
  ASSERT_TRUE(MapDrive('E', Host("media")));
  ExpectOperationsOn("media", "media");
  if (!MountFixtureFs("media", "tmpfs", "size=1m")) GTEST_SKIP() << "cannot mount a tmpfs here";
  ExpectNotReady();
  EXPECT_EQ(HostNames("media"), std::vector<std::string>{});
  UnmountFixtureFs("media");
  ExpectOperationsOn("media", "media");
}

// A drive whose directory is the root of a mounted file system: unmounted,
// the bare mount point is not the drive and gets nothing; whatever file
// system is mounted there next is the drive, as a new disk in a drive.
TEST_F(DriveRootTest, ADiskChangeInAMountedDrive) {
  if (!MountFixtureFs("media", "tmpfs", "size=1m")) GTEST_SKIP() << "cannot mount a tmpfs here";
  MakeDrive("media", "first disk");
  ASSERT_TRUE(MapDrive('E', Host("media")));
  ExpectOperationsOn("media", "first disk");
  EXPECT_EQ(DiskSize(5), 1 << 20);
  UnmountFixtureFs("media");
  ExpectNotReady();
  EXPECT_EQ(HostNames("media"), std::vector<std::string>{});
  ASSERT_TRUE(MountFixtureFs("media", "tmpfs", "size=2m"));
  EXPECT_EQ(DiskSize(5), 2 << 20);
  EXPECT_EQ(SearchNames("E:\\*.*", 63), std::vector<std::string>{});
  MakeDrive("media", "second disk");
  ExpectOperationsOn("media", "second disk");
  // A kernel pseudo file system is never a disk.
  UnmountFixtureFs("media");
  if (!MountFixtureFs("media", "proc", "")) GTEST_SKIP() << "cannot mount proc here";
  ExpectNotReady();
}

// A bind mount over a drive that is the root of a file system is no new
// disk: neither of a directory of another file system nor of the root of
// one mounted elsewhere. The drive is not ready and what the bind mount
// shows stays as it was; once it is gone the drive is back.
TEST_F(DriveRootTest, ABindMountOverAMountedDriveIsNoDisk) {
  if (!MountFixtureFs("media", "tmpfs", "size=1m")) GTEST_SKIP() << "cannot mount a tmpfs here";
  MakeDrive("media", "the disk");
  ASSERT_TRUE(MapDrive('E', Host("media")));
  ExpectOperationsOn("media", "the disk");
  MakeDrive("plain/SUB", "plain");
  ASSERT_TRUE(MountFixtureFs("other", "tmpfs", "size=1m"));
  MakeDrive("other", "other");
  for (const char* shown : {"plain/SUB", "other"}) {
    SCOPED_TRACE(shown);
    ASSERT_EQ(mount(Host(shown).c_str(), Host("media").c_str(), nullptr, MS_BIND, nullptr), 0);
    ExpectNotReady();
    EXPECT_EQ(HostNames(shown), (std::vector<std::string>{"D", "F"}));
    EXPECT_EQ(ReadHostFile(std::string(shown) + "/F"), shown == std::string("other") ? "other" : "plain");
    ASSERT_EQ(umount2(Host("media").c_str(), MNT_DETACH), 0);
    ExpectOperationsOn("media", "the disk");
  }
}

// The kernel's pseudo file systems hold its state: they are never a drive,
// at the mapping or mounted later in place of a disk.
TEST_F(DriveRootTest, KernelPseudoFileSystemsAreNeverDrives) {
  const char* types[] = {"proc", "sysfs", "tracefs", "debugfs", "securityfs", "cgroup2"};
  int tried = 0;
  for (const char* type : types) {
    SCOPED_TRACE(type);
    std::string place = std::string("kernel-") + type;
    if (!MountFixtureFs(place, type, "")) continue;
    ++tried;
    ASSERT_TRUE(MapDrive('E', Host(place)));
    ASSERT_NE(DriveKernelFileSystem('E'), nullptr);
    EXPECT_EQ(std::string(DriveKernelFileSystem('E')), type);
    ExpectNotReady();
    UnmountFixtureFs(place);
  }
  if (tried == 0) GTEST_SKIP() << "cannot mount a kernel file system here";
}

// A drive that holds a kernel pseudo file system (a drive on "/" holds
// /proc) does not see it: nothing there is listed, opened or changed.
TEST_F(DriveRootTest, AKernelFileSystemInsideADriveIsNotSeen) {
  MakeHostDir("drive/SUB");
  WriteHostFile("drive/SUB/F", "f");
  if (!MountFixtureFs("drive/SUB/PROC", "proc", "")) GTEST_SKIP() << "cannot mount proc here";
  MapFixtureDrive('E', "drive");
  EXPECT_EQ(SearchNames("E:\\SUB\\*.*", 63), (std::vector<std::string>{".", "..", "F"}));
  struct stat before {};
  ASSERT_EQ(stat(Host("drive/SUB/PROC/kmsg").c_str(), &before), 0);
  EXPECT_EQ(GetFileAttributes("E:\\SUB\\PROC\\kmsg"), 0);
  EXPECT_NE(FindStatus, 0);
  SetFileAttributes("E:\\SUB\\PROC\\kmsg", AttrArchive);
  EXPECT_NE(FindStatus, 0);
  DosFile file;
  OpenFile(file, "E:\\SUB\\PROC\\kmsg", 1);
  EXPECT_NE(ReadPendingError(), 0);
  EXPECT_LT(file.Handle, 0);
  OpenFile(file, "E:\\SUB\\PROC\\version", 1);
  EXPECT_NE(ReadPendingError(), 0);
  DeleteFile("E:\\SUB\\PROC\\version");
  EXPECT_NE(ReadPendingError(), 0);
  ChangeDirectory("E:\\SUB\\PROC");
  ReadPendingError();
  EXPECT_EQ(SearchNames("E:\\SUB\\PROC\\*.*", 63), (std::vector<std::string>{".", ".."}));
  struct stat after {};
  ASSERT_EQ(stat(Host("drive/SUB/PROC/kmsg").c_str(), &after), 0);
  EXPECT_EQ(after.st_mode, before.st_mode);
}

// The descriptors open now, but for those that the services keep whatever
// the drives: the watch over the drives' directories (an inotify instance,
// the mount table and the epoll instance that looks at both) and
// /proc/self/fd. With `inside`, only those that hold that host directory or
// something in it.
size_t OpenDescriptors(const std::string& inside = "") {
  size_t count = 0;
  const std::string ownFds = "/proc/" + std::to_string(getpid()) + "/fd";
  for (const auto& item : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    std::string target = std::filesystem::read_symlink(item.path(), error).string();
    if (target == "anon_inode:inotify" || target == "anon_inode:[eventpoll]" ||
        target == "anon_inode:[io_uring]" ||
        target.ends_with("/mountinfo") || target == ownFds) {
      continue;
    }
    if (!inside.empty() && target != inside && !target.starts_with(inside + "/")) continue;
    ++count;
  }
  return count;
}

// The drive map holds "/" (from which every root is opened), one kept root
// for each drive that is ready, and some of the drive's directories while
// nothing has moved them. Nothing of a directory stays open once its letter
// stands for another, the services are reset, or the drive is not ready.
TEST_F(DriveRootTest, MappingAgainAndResettingLetTheKeptRootGo) {
  if (!std::filesystem::exists("/proc/self/fd")) GTEST_SKIP() << "no /proc here";
  MakeDrive("one", "one");
  MakeDrive("two", "two");
  size_t before = OpenDescriptors();
  ASSERT_TRUE(MapDrive('E', Host("one")));
  ExpectOperationsOn("one", "one");
  EXPECT_GE(OpenDescriptors(Host("one")), 1u);
  // The same letter for another directory: the new one, and nothing of the
  // old one.
  ASSERT_TRUE(MapDrive('E', Host("two")));
  ExpectOperationsOn("two", "two");
  EXPECT_EQ(OpenDescriptors(Host("one")), 0u);
  EXPECT_GE(OpenDescriptors(Host("two")), 1u);
  ResetDosServices();
  EXPECT_EQ(OpenDescriptors(), before);
  // A drive that is not ready keeps nothing of it open.
  ASSERT_TRUE(MapDrive('E', Host("one")));
  ExpectOperationsOn("one", "one");
  std::filesystem::rename(Host("one"), Host("away"));
  ChangeDirectory("E:\\");
  EXPECT_EQ(ReadPendingError(), DosDriveNotReady);
  EXPECT_EQ(OpenDescriptors(Host("away")), 0u);
  EXPECT_EQ(OpenDescriptors(), before + 1);
}

}  // namespace
