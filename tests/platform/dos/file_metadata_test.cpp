// What a copy keeps of its source beyond its data, through the layer's own
// copy: the owner where the process may give it, else the copy is the
// user's own and loses setuid and setgid; and what a directory made by the
// run gets from its source once its files are in.
#include "platform/dos/file_metadata.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/dos/dos_fixture.h"
#include "platform/dos/dos_services.h"

namespace {

class FileMetadataTest : public DosFixture {
 protected:
  void SetUp() override {
    DosFixture::SetUp();
    MapFixtureDrive('C', "c");
    MapFixtureDrive('D', "d");
  }
  struct stat StatusOf(const std::string& relative) const {
    struct stat status {};
    lstat(Host(relative).c_str(), &status);
    return status;
  }
};

// The layer's copy of one file, as the copier makes it. The DOS code.
uint16_t CopyThroughTheLayer(const std::string& source, const std::string& target) {
  DosFile from;
  DosFile to;
  OpenFile(from, source, 1);
  uint16_t error = ReadPendingError();
  if (error != 0) return error;
  CreateReplacement(to, target, 1);
  error = ReadPendingError();
  std::vector<char> buffer(62080);
  uint32_t written = 0;
  while (error == 0 && TransferBlock(from, to, buffer.data(), 62080, written) > 0) {
    error = ReadPendingError();
  }
  FileTime time;
  GetFileTime(from, time);
  if (error == 0) SetFileTime(to, time);
  if (error == 0) CommitReplacement(to);
  error = error != 0 ? error : ReadPendingError();
  if (to.Handle >= 0) DiscardReplacement(to);
  CloseFile(from);
  ReadPendingError();
  return error;
}

TEST_F(FileMetadataTest, AsRootTheOwnerIsKept) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file another owner needs root";
  WriteHostFile("c/SUID", "suid");
  ASSERT_EQ(chown(Host("c/SUID").c_str(), 4321, 4321), 0);
  ASSERT_EQ(chmod(Host("c/SUID").c_str(), 06750), 0);
  ASSERT_EQ(CopyThroughTheLayer("C:\\SUID", "D:\\SUID"), 0);
  struct stat copy = StatusOf("d/SUID");
  EXPECT_EQ(copy.st_uid, 4321u);
  EXPECT_EQ(copy.st_gid, 4321u);
  EXPECT_EQ(copy.st_mode & 07777, 06750u);
}

// As another user (a child that becomes one): the copy is that user's, and
// keeps no setuid or setgid bit.
TEST_F(FileMetadataTest, AsAUserTheCopyIsTheUsers) {
  if (geteuid() != 0) GTEST_SKIP() << "the test becomes another user, which needs root";
  WriteHostFile("c/SUID", "suid");
  ASSERT_EQ(chown(Host("c/SUID").c_str(), 4321, 4321), 0);
  ASSERT_EQ(chmod(Host("c/SUID").c_str(), 06755), 0);
  ASSERT_EQ(chmod(Root.c_str(), 0755), 0);
  ASSERT_EQ(chown(Host("d").c_str(), 1234, 5678), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setresgid(5678, 5678, 5678) != 0 || setresuid(1234, 1234, 1234) != 0) {
      _exit(2);
    }
    _exit(CopyThroughTheLayer("C:\\SUID", "D:\\SUID") == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  struct stat copy = StatusOf("d/SUID");
  EXPECT_EQ(copy.st_uid, 1234u);
  EXPECT_EQ(copy.st_gid, 5678u);
  EXPECT_EQ(copy.st_mode & 07777, 0755u);
  EXPECT_EQ(ReadHostFile("d/SUID"), "suid");
}

// A directory the run makes is for the owner alone until its files are
// in; then it gets its source's mode and times. One it did not make keeps
// its mode and gets the times.
TEST_F(FileMetadataTest, DirectoriesGetTheirSourcesDetailsAfterTheirFiles) {
  MakeHostDir("c/OPEN");
  ASSERT_EQ(chmod(Host("c/OPEN").c_str(), 0755), 0);
  struct timespec times[2] = {{1700000000, 11}, {1600000000, 22}};
  ASSERT_EQ(utimensat(AT_FDCWD, Host("c/OPEN").c_str(), times, 0), 0);
  MakeDirectory("D:\\OPEN");
  ASSERT_EQ(ReadPendingError(), 0);
  EXPECT_EQ(StatusOf("d/OPEN").st_mode & 07777, 0700u);
  CopyDirectoryDetails("C:\\OPEN", "D:\\OPEN");
  EXPECT_EQ(FindStatus, 0);
  struct stat made = StatusOf("d/OPEN");
  EXPECT_EQ(made.st_mode & 07777, 0755u);
  EXPECT_EQ(made.st_mtim.tv_sec, 1600000000);
  EXPECT_EQ(made.st_mtim.tv_nsec, 22);
  EXPECT_EQ(made.st_atim.tv_sec, 1700000000);

  MakeHostDir("d/KEPT");
  ASSERT_EQ(chmod(Host("d/KEPT").c_str(), 0711), 0);
  MakeHostDir("c/KEPT");
  ASSERT_EQ(utimensat(AT_FDCWD, Host("c/KEPT").c_str(), times, 0), 0);
  CopyDirectoryDetails("C:\\KEPT", "D:\\KEPT");
  EXPECT_EQ(FindStatus, 0);
  EXPECT_EQ(StatusOf("d/KEPT").st_mode & 07777, 0711u);
  EXPECT_EQ(StatusOf("d/KEPT").st_mtim.tv_sec, 1600000000);
  // One directory through two letters: nothing changes.
  ASSERT_TRUE(MapDrive('E', Host("c")));
  struct stat before = StatusOf("c/KEPT");
  CopyDirectoryDetails("C:\\KEPT", "E:\\KEPT");
  EXPECT_EQ(StatusOf("c/KEPT").st_ctim.tv_nsec, before.st_ctim.tv_nsec);
  CopyDirectoryDetails("C:\\NONE", "D:\\KEPT");
  EXPECT_EQ(FindStatus, DosPathNotFound);
}

}  // namespace
