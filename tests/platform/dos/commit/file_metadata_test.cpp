// SPDX-License-Identifier: MIT
// What a copy keeps of its source beyond its data, through the layer's own
// copy: the owner where the process may give it, else the copy is the
// user's own and loses setuid and setgid; and what a directory made by the
// run gets from its source once its files are in.
#include "platform/dos/commit/file_metadata.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/dos/dos_fixture.h"
#include "platform/dos/basics/dos_services.h"
#include "platform/dos/commit/dos_transfer.h"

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

// As root the owner, group and setuid/setgid bits are kept, both where the
// copy is made with another owner or group (a setgid directory gives it the
// directory's group) and where it already has the source's.
TEST_F(FileMetadataTest, AsRootTheOwnerIsKept) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file another owner needs root";
  struct OwnerCase {
    const char* Name;
    uid_t Owner;
    gid_t Group;
    mode_t Mode;
    bool GroupDirectory;  // the target directory is setgid, of group 5678
  };
  const OwnerCase cases[] = {
      {"OTHER", 4321, 4321, 06750, false},
      {"OWN", 0, 0, 06755, false},
      {"OWNSGID", 0, 0, 04711, true},
      {"GROUP", 0, 5678, 02750, true},
  };
  for (const OwnerCase& item : cases) {
    SCOPED_TRACE(item.Name);
    std::string directory = item.GroupDirectory ? "d/SGID" : "d";
    MakeHostDir(directory);
    if (item.GroupDirectory) {
      ASSERT_EQ(chown(Host(directory).c_str(), 0, 5678), 0);
      ASSERT_EQ(chmod(Host(directory).c_str(), 02755), 0);
    }
    std::string source = std::string("c/") + item.Name;
    WriteHostFile(source, item.Name);
    ASSERT_EQ(chown(Host(source).c_str(), item.Owner, item.Group), 0);
    ASSERT_EQ(chmod(Host(source).c_str(), item.Mode), 0);
    std::string target = (item.GroupDirectory ? "D:\\SGID\\" : "D:\\") + std::string(item.Name);
    ASSERT_EQ(CopyThroughTheLayer(std::string("C:\\") + item.Name, target), 0);
    struct stat copy = StatusOf(directory + "/" + item.Name);
    EXPECT_EQ(copy.st_uid, item.Owner);
    EXPECT_EQ(copy.st_gid, item.Group);
    EXPECT_EQ(copy.st_mode & 07777, item.Mode);
    EXPECT_EQ(ReadHostFile(directory + "/" + item.Name), item.Name);
  }
}

// The copy's access and modification times are its source's, to the
// nanosecond, whether the copy ran inside the host or through the buffer,
// for an empty file, a small one and one of several blocks.
TEST_F(FileMetadataTest, TheCopyHasItsSourcesTimes) {
  const size_t sizes[] = {0, 5000, 200000};
  for (bool buffered : {false, true}) {
    UseBufferedTransfer = buffered;
    for (size_t size : sizes) {
      SCOPED_TRACE(std::to_string(size) + (buffered ? " buffered" : " in the host"));
      std::string name = "T" + std::to_string(size) + (buffered ? "B" : "H");
      WriteHostFile("c/" + name, std::string(size, 't'));
      ASSERT_EQ(chmod(Host("c/" + name).c_str(), 0640), 0);
      struct timespec times[2] = {{1700000000, 123456789}, {1600000000, 987654321}};
      ASSERT_EQ(utimensat(AT_FDCWD, Host("c/" + name).c_str(), times, 0), 0);
      ASSERT_EQ(CopyThroughTheLayer("C:\\" + name, "D:\\" + name), 0);
      struct stat copy = StatusOf("d/" + name);
      EXPECT_EQ(copy.st_atim.tv_sec, 1700000000);
      EXPECT_EQ(copy.st_atim.tv_nsec, 123456789);
      EXPECT_EQ(copy.st_mtim.tv_sec, 1600000000);
      EXPECT_EQ(copy.st_mtim.tv_nsec, 987654321);
      EXPECT_EQ(copy.st_mode & 07777, 0640u);
      EXPECT_EQ(copy.st_size, static_cast<off_t>(size));
    }
  }
  UseBufferedTransfer = false;
}

// The extended attributes a copy gets are its source's at the copy, also
// where the search that found the source (just before, as in the file
// pass) saw none or others. The files are a few seconds old, as files
// mostly are when they are copied.
TEST_F(FileMetadataTest, TheCopyHasTheExtendedAttributesOfItsSourceAtTheCopy) {
  if (!FixtureHasXattrs()) GTEST_SKIP() << "the fixture's file system keeps no user xattrs";
  struct AttributeCase {
    const char* Name;
    const char* AtTheSearch;  // user.note at the search, nullptr for none
    const char* Then;         // user.note given after the search, nullptr for no change
  };
  const AttributeCase cases[] = {
      {"NONE", nullptr, nullptr},
      {"GIVEN", nullptr, "given"},
      {"KEPT", "kept", nullptr},
      {"CHANGED", "old", "new"},
  };
  auto note = [&](const std::string& relative, const char* value) {
    ASSERT_EQ(setxattr(Host(relative).c_str(), "user.note", value, std::strlen(value), 0), 0);
  };
  for (const AttributeCase& item : cases) {
    WriteHostFile(std::string("c/") + item.Name, item.Name);
    if (item.AtTheSearch != nullptr) note(std::string("c/") + item.Name, item.AtTheSearch);
  }
  sleep(3);
  for (const AttributeCase& item : cases) {
    SCOPED_TRACE(item.Name);
    SearchRecord record;
    FindFirst(std::string("C:\\") + item.Name, 39, record);
    ASSERT_EQ(FindStatus, 0);
    if (item.Then != nullptr) note(std::string("c/") + item.Name, item.Then);
    ASSERT_EQ(CopyThroughTheLayer(std::string("C:\\") + item.Name, std::string("D:\\") + item.Name), 0);
    char value[64];
    ssize_t length = getxattr(Host(std::string("d/") + item.Name).c_str(), "user.note", value, sizeof value);
    const char* wanted = item.Then != nullptr ? item.Then : item.AtTheSearch;
    if (wanted == nullptr) {
      EXPECT_LT(length, 0);
    } else {
      EXPECT_EQ(std::string(value, length < 0 ? 0 : static_cast<size_t>(length)), wanted);
    }
  }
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
