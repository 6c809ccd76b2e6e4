// SPDX-License-Identifier: MIT
// The directories kept open between operations stand for their paths only
// while nothing has moved them: whatever happens to a kept directory, or to
// one above it, between two operations, the second acts where a fresh
// lookup of the path leads, and never where the kept descriptor does.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/dos/dos_fixture.h"
#include "platform/dos/basics/dos_services.h"
#include "platform/dos/drives/tree_watch.h"

namespace {

namespace fs = std::filesystem;

struct Change {
  const char* What;
  // Changes the host tree below `top` (the drive is top/drive).
  std::function<void(const std::string& top)> Make;
  uint16_t Expected;       // the code of the next creation in E:\A\B
  const char* LandsIn;     // where its file must be then (below top), or ""
  const char* NeverIn;     // where it must never be (below top), or ""
};

class TreeWatchTest : public DosFixture {
 protected:
  // Whether a descriptor of this process holds the host directory.
  static bool HeldOpen(const std::string& path) {
    for (const auto& item : fs::directory_iterator("/proc/self/fd")) {
      std::error_code error;
      if (fs::read_symlink(item.path(), error).string() == path) return true;
    }
    return false;
  }

  void CheckChangeSeen(const Change& change, const std::string& top, bool afterRemoval);

  // Tells whether, since its making, anything changed that rightly ends
  // the watch whatever this test does: the mount table (another process's
  // mount or unmount), or a directory above the test's tree (another test
  // making or removing a directory of its own in the shared temporary
  // directory changes its link count). A generation is expected to stand
  // only while neither changed.
  class QuietSince {
   public:
    explicit QuietSince(const std::string& top)
        : Fd(open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC)) {
      for (fs::path at = fs::path(top); ; at = at.parent_path()) {
        struct stat status {};
        if (stat(at.c_str(), &status) == 0) Above.push_back({at.string(), status.st_ctim});
        if (at == at.parent_path()) break;
      }
      // What happened before is taken in now: the kernel tells the watch of
      // another process's change when this thread next leaves a system
      // call (as the calls above did), not at once.
      RefreshTreeWatch();
    }
    ~QuietSince() {
      if (Fd >= 0) close(Fd);
    }
    QuietSince(const QuietSince&) = delete;
    QuietSince& operator=(const QuietSince&) = delete;
    bool Changed() const {
      pollfd table{Fd, POLLPRI, 0};
      if (Fd < 0 || (poll(&table, 1, 0) > 0 && (table.revents & (POLLPRI | POLLERR)) != 0)) {
        return true;
      }
      for (const auto& [path, changed] : Above) {
        struct stat status {};
        if (stat(path.c_str(), &status) != 0 || status.st_ctim.tv_sec != changed.tv_sec ||
            status.st_ctim.tv_nsec != changed.tv_nsec) {
          return true;
        }
      }
      return false;
    }

   private:
    int Fd;
    std::vector<std::pair<std::string, struct timespec>> Above;
  };

  // Creates the file and gives the code.
  static uint16_t Create(const std::string& name) {
    DosFile file;
    CreateFile(file, name, 1);
    uint16_t error = ReadPendingError();
    if (error == 0) CloseFile(file);
    return error;
  }
};


// The changes to a tree whose drive is top/drive, where E:\A\B is kept.
std::vector<Change> TreeChanges() {
  return {
      {"nothing", [](const std::string&) {}, 0, "drive/A/B", ""},
      {"the directory renamed",
       [](const std::string& top) { fs::rename(top + "/drive/A/B", top + "/drive/A/X"); },
       DosPathNotFound, "", "drive/A/X"},
      {"a directory above it renamed",
       [](const std::string& top) { fs::rename(top + "/drive/A", top + "/drive/Z"); },
       DosPathNotFound, "", "drive/Z/B"},
      {"the directory moved out of the drive",
       [](const std::string& top) { fs::rename(top + "/drive/A/B", top + "/outside/B"); },
       DosPathNotFound, "", "outside/B"},
      {"the directory removed and made anew",
       [](const std::string& top) {
         fs::remove_all(top + "/drive/A/B");
         fs::create_directory(top + "/drive/A/B");
       },
       0, "drive/A/B", ""},
      {"another directory renamed over it",
       [](const std::string& top) {
         fs::remove(top + "/drive/A/B/ONE.TXT");
         fs::create_directory(top + "/drive/A/N");
         fs::rename(top + "/drive/A/N", top + "/drive/A/B");
       },
       0, "drive/A/B", ""},
      {"the directory exchanged with another",
       [](const std::string& top) {
         fs::create_directory(top + "/drive/A/N");
         ASSERT_EQ(renameat2(AT_FDCWD, (top + "/drive/A/N").c_str(), AT_FDCWD,
                             (top + "/drive/A/B").c_str(), RENAME_EXCHANGE),
                   0);
       },
       0, "drive/A/B", "drive/A/N"},
      {"the directory replaced by a link out of the drive",
       [](const std::string& top) {
         fs::rename(top + "/drive/A/B", top + "/outside/B");
         fs::create_directory_symlink(top + "/outside/B", top + "/drive/A/B");
       },
       DosPathNotFound, "", "outside/B"},
      {"the directory above the drive renamed",
       [](const std::string& top) { fs::rename(top, top + "-moved"); },
       DosDriveNotReady, "", ""},
  };
}

TEST_F(TreeWatchTest, AChangeBetweenTwoOperationsIsSeenByTheSecond) {
  if (!fs::exists("/proc/self/fd")) GTEST_SKIP() << "no /proc here";
  for (bool afterRemoval : {false, true}) {
    for (const Change& change : TreeChanges()) {
      SCOPED_TRACE(std::string(change.What) +
                   (afterRemoval ? ", after the removal of a kept directory beside it" : ""));
      const std::string place = std::string(afterRemoval ? "removal-" : "") + change.What;
      CheckChangeSeen(change, Host(place), afterRemoval);
    }
  }
}

// The first operation keeps E:\A\B open; with `afterRemoval` the program
// then removes E:\A\C, which it kept too, and the watch takes that in
// without starting anew. The change must be seen all the same.
void TreeWatchTest::CheckChangeSeen(const Change& change, const std::string& top,
                                    bool afterRemoval) {
  fs::create_directories(top + "/drive/A/B");
  fs::create_directories(top + "/drive/A/C");
  fs::create_directories(top + "/outside");
  ASSERT_TRUE(MapDrive('E', top + "/drive"));
  ASSERT_EQ(Create("E:\\A\\B\\ONE.TXT"), 0);
  ASSERT_TRUE(HeldOpen(top + "/drive/A/B"));
  if (afterRemoval) {
    SearchRecord record;
    FindFirst("E:\\A\\C\\*.*", 0, record);
    ASSERT_TRUE(HeldOpen(top + "/drive/A/C"));
    QuietSince quiet(Root);
    uint64_t generation = TreeWatchGeneration();
    RemoveDirectory("E:\\A\\C");
    ASSERT_EQ(ReadPendingError(), 0);
    ASSERT_FALSE(fs::exists(top + "/drive/A/C"));
    // Taken in quietly: what stays kept is still vouched for.
    EXPECT_EQ(Create("E:\\A\\B\\ONE.TXT"), 0);
    if (!quiet.Changed()) {
      EXPECT_EQ(TreeWatchGeneration(), generation);
      EXPECT_TRUE(HeldOpen(top + "/drive/A/B"));
    }
  }
  change.Make(top);
  EXPECT_EQ(Create("E:\\A\\B\\TWO.TXT"), change.Expected);
  if (*change.LandsIn != '\0') {
    EXPECT_TRUE(fs::exists(top + "/" + change.LandsIn + "/TWO.TXT"));
  }
  if (*change.NeverIn != '\0') {
    EXPECT_FALSE(fs::exists(top + "/" + change.NeverIn + "/TWO.TXT"));
  }
  if (fs::exists(top + "-moved")) {
    EXPECT_FALSE(fs::exists(top + "-moved/drive/A/B/TWO.TXT"));
    fs::rename(top + "-moved", top);
  }
}

// A directory the program removed is gone for every later operation, and
// one made anew by its name is the one they reach; so too where the same
// directory was kept through another drive as well (its removal then
// starts the watch anew).
TEST_F(TreeWatchTest, ARemovedDirectoryMadeAnewIsTheOneReached) {
  if (!fs::exists("/proc/self/fd")) GTEST_SKIP() << "no /proc here";
  for (bool throughTwoDrives : {false, true}) {
    SCOPED_TRACE(throughTwoDrives ? "kept through two drives" : "kept through one drive");
    const std::string top = Host(throughTwoDrives ? "two" : "one");
    fs::create_directories(top + "/drive/A/C");
    ASSERT_TRUE(MapDrive('E', top + "/drive"));
    ASSERT_TRUE(MapDrive('F', top + "/drive/A"));
    SearchRecord record;
    FindFirst("E:\\A\\C\\*.*", 0, record);
    if (throughTwoDrives) FindFirst("F:\\C\\*.*", 0, record);
    ASSERT_TRUE(HeldOpen(top + "/drive/A/C"));
    QuietSince quiet(Root);
    uint64_t generation = TreeWatchGeneration();
    RemoveDirectory("E:\\A\\C");
    ASSERT_EQ(ReadPendingError(), 0);
    // Closed at once when the removal is taken in quietly.
    if (!throughTwoDrives) {
      EXPECT_FALSE(HeldOpen(top + "/drive/A/C (deleted)"));
    }
    fs::create_directory(top + "/drive/A/C");
    std::FILE* file = std::fopen((top + "/drive/A/C/NEW.TXT").c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    for (const char* path : {"E:\\A\\C\\*.*", "F:\\C\\*.*"}) {
      FindFirst(path, 0, record);
      EXPECT_EQ(FindStatus, 0) << path;
      EXPECT_EQ(record.Name, "NEW.TXT") << path;
    }
    EXPECT_EQ(Create("E:\\A\\C\\TWO.TXT"), 0);
    EXPECT_TRUE(fs::exists(top + "/drive/A/C/TWO.TXT"));
    if (!throughTwoDrives && !quiet.Changed()) {
      EXPECT_EQ(TreeWatchGeneration(), generation);
    }
  }
}

TEST_F(TreeWatchTest, AFileSystemMountedOverAKeptDirectoryIsWhereTheNextOperationActs) {
  if (!fs::exists("/proc/self/fd")) GTEST_SKIP() << "no /proc here";
  MakeHostDir("drive/A/B");
  ASSERT_TRUE(MapDrive('E', Host("drive")));
  ASSERT_EQ(Create("E:\\A\\B\\ONE.TXT"), 0);
  ASSERT_TRUE(HeldOpen(Host("drive/A/B")));
  if (!MountFixtureFs("drive/A/B", "tmpfs", "size=1m")) GTEST_SKIP() << "cannot mount a tmpfs here";
  EXPECT_EQ(Create("E:\\A\\B\\TWO.TXT"), 0);
  EXPECT_EQ(HostNames("drive/A/B"), std::vector<std::string>{"TWO.TXT"});
  UnmountFixtureFs("drive/A/B");
  EXPECT_EQ(HostNames("drive/A/B"), std::vector<std::string>{"ONE.TXT"});
}

}  // namespace

namespace {

// The mount table kept from before the process entered a mount namespace
// of its own (as a test does, after others in the same process) tells
// nothing of the new one: after the reset, a mount over a kept directory
// in the new namespace is seen. In a child, whose namespace is its own.
TEST_F(TreeWatchTest, AMountInANamespaceEnteredAfterTheWatchOpenedIsSeen) {
  if (!fs::exists("/proc/self/fd")) GTEST_SKIP() << "no /proc here";
  MakeHostDir("drive/A/B");
  std::string kept = Host("drive/A/B");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Exit codes: 0 right, 1 wrong, 2 the host allows no such child.
    ResetDosServices();
    if (!MapDrive('E', Host("drive")) || Create("E:\\A\\B\\ONE.TXT") != 0) _exit(1);
    if (unshare(CLONE_NEWNS) != 0) _exit(2);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(2);
    ResetDosServices();
    if (!MapDrive('E', Host("drive")) || Create("E:\\A\\B\\TWO.TXT") != 0) _exit(1);
    if (mount("tmpfs", kept.c_str(), "tmpfs", 0, "size=1m") != 0) _exit(2);
    bool right = Create("E:\\A\\B\\THREE.TXT") == 0 && access((kept + "/THREE.TXT").c_str(), F_OK) == 0;
    umount2(kept.c_str(), MNT_DETACH);
    _exit(right && access((kept + "/THREE.TXT").c_str(), F_OK) != 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "cannot enter a mount namespace and mount here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
