// SPDX-License-Identifier: MIT
// The opens of an examined file never open anything else that has taken its
// name since the examination: a FIFO (whose open wakes its writer), a device
// node (whose driver's open may do anything), another file. inotify tells
// whether the name was opened at all.
#include "platform/dos/drives/dos_entries.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "support/test_support.h"

namespace {

struct OpenWay {
  const char* What;
  std::function<int(int dirFd, const std::string& name, const DosEntry& entry)> Open;
};

const OpenWay Ways[] = {
    {"OpenEntryFile for reading",
     [](int dirFd, const std::string& name, const DosEntry& entry) {
       return OpenEntryFile(dirFd, dirFd, name, entry, O_RDONLY);
     }},
    {"OpenEntryFile for reading and writing",
     [](int dirFd, const std::string& name, const DosEntry& entry) {
       return OpenEntryFile(dirFd, dirFd, name, entry, O_RDWR);
     }},
    {"OpenEntryItself",
     [](int dirFd, const std::string& name, const DosEntry& entry) { return OpenEntryItself(dirFd, name, entry); }},
};

// What takes the file's name after the examination; false when the host
// does not let the test make it.
struct Newcomer {
  const char* What;
  std::function<bool(const std::string& path)> Make;
};

const Newcomer Newcomers[] = {
    {"a FIFO", [](const std::string& path) { return mkfifo(path.c_str(), 0666) == 0; }},
    {"a device node", [](const std::string& path) { return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; }},
    {"another file",
     [](const std::string& path) {
       WriteFile(path, "another file");
       return true;
     }},
};

class EntryOpens : public testing::Test {
 protected:
  void SetUp() override {
    ResetProcDescriptors();
    DirFd = open(Dir.Path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(DirFd, 0);
    Watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(Watch, 0);
    ASSERT_GE(inotify_add_watch(Watch, Dir.Path.c_str(), IN_OPEN), 0);
  }
  void TearDown() override {
    close(Watch);
    close(DirFd);
    ResetProcDescriptors();
  }

  // A regular file at the name, examined as a File entry.
  DosEntry ExaminedFile(const std::string& name) {
    WriteFile(Dir / name, "the examined file");
    DosEntry entry;
    entry.Kind = EntryKind::File;
    EXPECT_EQ(fstatat(DirFd, name.c_str(), &entry.Own, AT_SYMLINK_NOFOLLOW), 0);
    entry.Target = entry.Own;
    return entry;
  }

  // How many opens inotify saw since the last call.
  int OpensSeen() {
    int opens = 0;
    alignas(inotify_event) char buffer[4096];
    ssize_t length = 0;
    while ((length = read(Watch, buffer, sizeof buffer)) > 0) {
      for (ssize_t at = 0; at < length;) {
        auto* event = reinterpret_cast<inotify_event*>(buffer + at);
        if ((event->mask & IN_OPEN) != 0) ++opens;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return opens;
  }

  TempDir Dir{"kavrol-entries"};
  int DirFd = -1;
  int Watch = -1;
};

TEST_F(EntryOpens, TheExaminedFileOpensForEachWay) {
  for (const OpenWay& way : Ways) {
    SCOPED_TRACE(way.What);
    DosEntry entry = ExaminedFile("FILE.TXT");
    OpensSeen();
    int fd = way.Open(DirFd, "FILE.TXT", entry);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    struct stat status {};
    ASSERT_EQ(fstat(fd, &status), 0);
    EXPECT_TRUE(SameFile(status, entry.Own));
    // Blocking again, with the access asked for.
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    close(fd);
    EXPECT_EQ(OpensSeen(), 1);
    std::remove((Dir / "FILE.TXT").c_str());
  }
  // Opened for writing: the file takes what is written.
  DosEntry entry = ExaminedFile("FILE.TXT");
  int fd = OpenEntryFile(DirFd, DirFd, "FILE.TXT", entry, O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, "THE", 3, 0), 3);
  close(fd);
  EXPECT_EQ(ReadFile(Dir / "FILE.TXT"), "THE examined file");
}

TEST_F(EntryOpens, NothingThatTookTheNameIsOpened) {
  for (const Newcomer& newcomer : Newcomers) {
    for (const OpenWay& way : Ways) {
      SCOPED_TRACE(std::string(way.What) + ", the name taken by " + newcomer.What);
      DosEntry entry = ExaminedFile("FILE.TXT");
      // Moved aside, so that its inode is not given to the newcomer.
      ASSERT_EQ(std::rename((Dir / "FILE.TXT").c_str(), (Dir / "OLD.TXT").c_str()), 0);
      if (!newcomer.Make(Dir / "FILE.TXT")) {
        // Device nodes need the right to make them.
        EXPECT_STREQ(newcomer.What, "a device node") << std::strerror(errno);
        continue;
      }
      OpensSeen();
      int fd = way.Open(DirFd, "FILE.TXT", entry);
      int openError = errno;
      if (fd >= 0) close(fd);
      EXPECT_LT(fd, 0);
      EXPECT_EQ(openError, ENOENT);
      EXPECT_EQ(OpensSeen(), 0) << "the newcomer was opened";
      std::remove((Dir / "FILE.TXT").c_str());
      std::remove((Dir / "OLD.TXT").c_str());
    }
  }
}

}  // namespace
