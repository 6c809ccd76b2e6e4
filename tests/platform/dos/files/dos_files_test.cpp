// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/dos/files/dos_attributes.h"
#include "platform/dos/drives/dos_entries.h"
#include "platform/dos/dos_fixture.h"
#include "platform/dos/basics/dos_services.h"
#include "platform/dos/basics/dos_times.h"
#include "platform/dos/drives/tree_watch.h"
#include "platform/dos/files/unchanged_targets.h"

namespace {

class FileTest : public DosFixture {
 protected:
  void SetUp() override {
    DosFixture::SetUp();
    MapFixtureDrive('C', "c");
  }
  struct stat HostStatus(const std::string& relative) {
    struct stat status {};
    lstat(Host(relative).c_str(), &status);
    return status;
  }
};

TEST_F(FileTest, CreateWriteReadInRecords) {
  DosFile file;
  CreateFile(file, "C:\\NEW.DAT", 1);
  ASSERT_EQ(ReadPendingError(), 0);
  ASSERT_GE(file.Handle, 0);
  EXPECT_EQ(file.Name, "C:\\NEW.DAT");
  std::string data(300, 'x');
  EXPECT_EQ(WriteBlock(file, data.data(), 300), 300u);
  CloseFile(file);
  EXPECT_EQ(ReadPendingError(), 0);
  EXPECT_EQ(file.Handle, -1);
  EXPECT_EQ(ReadHostFile("c/NEW.DAT"), data);
  EXPECT_EQ(GetFileAttributes("NEW.DAT"), AttrArchive);

  OpenFile(file, "NEW.DAT", 128);
  ASSERT_EQ(ReadPendingError(), 0);
  char buffer[512];
  // Whole records only: 300 bytes are two records of 128 and a part.
  EXPECT_EQ(ReadBlock(file, buffer, 4), 2u);
  EXPECT_EQ(ReadBlock(file, buffer, 4), 0u);
  EXPECT_EQ(ReadPendingError(), 0);
  CloseFile(file);
}

TEST_F(FileTest, CreateEmptiesAnExistingFile) {
  WriteHostFile("c/OLD", "old contents");
  SetFileAttributes("OLD", AttrHidden | AttrSystem | AttrArchive);
  DosFile file;
  CreateFile(file, "OLD", 1);
  ASSERT_EQ(ReadPendingError(), 0);
  CloseFile(file);
  EXPECT_EQ(ReadHostFile("c/OLD"), "");
  // Attribute 0: it reads as archive only again.
  EXPECT_EQ(GetFileAttributes("OLD"), AttrArchive);
}

TEST_F(FileTest, ReadOnlyFilesRefuseOpenCreateAndDelete) {
  WriteHostFile("c/RO", "keep");
  SetFileAttributes("RO", AttrReadOnly | AttrArchive);
  DosFile file;
  OpenFile(file, "RO", 1);
  EXPECT_EQ(ReadPendingError(), DosAccessDenied);
  EXPECT_EQ(file.Handle, -1);
  CreateFile(file, "RO", 1);
  EXPECT_EQ(ReadPendingError(), DosAccessDenied);
  DeleteFile("RO");
  EXPECT_EQ(ReadPendingError(), DosAccessDenied);
  EXPECT_EQ(ReadHostFile("c/RO"), "keep");
  // Cleared, as the file pass does, it opens.
  SetFileAttributes("RO", AttrArchive);
  OpenFile(file, "RO", 1);
  EXPECT_EQ(ReadPendingError(), 0);
  CloseFile(file);
}

// An open or a delete right after a search that read a file's stored
// attributes sees them as they are then: unchanged (read-only by the stored
// bit), set to read-only since, and cleared since. The files are a few
// seconds old, as files mostly are when they are copied or removed.
TEST_F(FileTest, AnOpenOrADeleteAfterASearchSeesTheStoredAttributesOfNow) {
  if (!FixtureHasXattrs()) GTEST_SKIP() << "the fixture's file system keeps no user xattrs";
  struct AfterCase {
    const char* Name;
    const char* AtTheSearch;  // the stored value, "" for none
    const char* Then;         // the value stored after the search, nullptr for no change
    uint16_t Error;
  };
  const AfterCase cases[] = {
      {"KEPT", "0x21", nullptr, DosAccessDenied},
      {"SET", "", "0x21", DosAccessDenied},
      {"CLEARED", "0x21", "0x20", 0},
      {"PLAIN", "", nullptr, 0},
  };
  auto store = [&](const std::string& name, const std::string& value) {
    ASSERT_EQ(setxattr(Host("c/" + name).c_str(), DosAttributeName, value.data(), value.size(), 0), 0);
  };
  for (const AfterCase& item : cases) {
    for (const char* way : {".O", ".D"}) {
      std::string name = item.Name + std::string(way);
      WriteHostFile("c/" + name, name);
      if (*item.AtTheSearch != '\0') store(name, item.AtTheSearch);
    }
  }
  sleep(3);
  for (const AfterCase& item : cases) {
    for (const char* way : {".O", ".D"}) {
      std::string name = item.Name + std::string(way);
      SCOPED_TRACE(name);
      SearchRecord record;
      FindFirst(name, 39, record);
      ASSERT_EQ(FindStatus, 0);
      bool readOnly = (record.Attr & AttrReadOnly) != 0;
      EXPECT_EQ(readOnly, std::string(item.AtTheSearch) == "0x21");
      if (item.Then != nullptr) store(name, item.Then);
      if (way[1] == 'O') {
        DosFile file;
        OpenFile(file, name, 1);
        EXPECT_EQ(ReadPendingError(), item.Error);
        if (file.Handle >= 0) CloseFile(file);
      } else {
        DeleteFile(name);
        EXPECT_EQ(ReadPendingError(), item.Error);
        EXPECT_EQ(HostExists("c/" + name), item.Error != 0);
      }
    }
  }
}

// With the update option a source that the search found without extended
// attributes is held path-only until something reads it (a target that
// stands unchanged never does). What is read then is the file examined,
// whatever took its name since; a file whose permissions do not let this
// process read it fails at its open, as without the option.
TEST_F(FileTest, WithTheUpdateOptionAPlainSourceIsOpenedForReadingAtItsFirstRead) {
  struct OpenCase {
    const char* Name;
    mode_t Mode;
    bool Update;
    bool PathOnly;   // held path-only after the open
    uint16_t Error;  // of the open
  };
  bool root = geteuid() == 0;
  const OpenCase cases[] = {
      {"PLAIN.U", 0644, true, true, 0},
      {"PLAIN.F", 0644, false, false, 0},
      {"GROUP.U", 0640, true, true, 0},
      // Root reads any file of this file system: opened at once as ever.
      {"NOREAD.U", 0200, true, false, root ? uint16_t{0} : DosAccessDenied},
      {"NOREAD.F", 0200, false, false, root ? uint16_t{0} : DosAccessDenied},
  };
  for (const OpenCase& item : cases) {
    WriteHostFile(std::string("c/") + item.Name, "examined");
    chmod(Host(std::string("c/") + item.Name).c_str(), item.Mode);
  }
  // A search's reading of the attributes holds once the change times are
  // older than a tick of the clock.
  usleep(20000);
  for (const OpenCase& item : cases) {
    SCOPED_TRACE(item.Name);
    UpdateTargets = item.Update;
    SearchRecord record;
    FindFirst(item.Name, 39, record);
    ASSERT_EQ(FindStatus, 0);
    if (item.PathOnly && MountTableGeneration() == 0) {
      GTEST_SKIP() << "the mount table cannot be watched here: no file is held path-only";
    }
    DosFile file;
    OpenFile(file, item.Name, 1);
    EXPECT_EQ(ReadPendingError(), item.Error);
    EXPECT_EQ(file.PathOnly, item.PathOnly);
    if (file.Handle < 0) continue;
    EXPECT_EQ((fcntl(file.Handle, F_GETFL) & O_PATH) != 0, item.PathOnly);
    FileTime time {};
    GetFileTime(file, time);
    EXPECT_EQ(FindStatus, 0);
    // Another process puts another file in its place.
    WriteHostFile("c/OTHER", "another file");
    ASSERT_EQ(rename(Host("c/OTHER").c_str(), Host(std::string("c/") + item.Name).c_str()), 0);
    int handle = file.Handle;
    char buffer[64] {};
    EXPECT_EQ(ReadBlock(file, buffer, sizeof buffer), 8u);
    EXPECT_EQ(ReadPendingError(), 0);
    EXPECT_EQ(std::string(buffer), "examined");
    EXPECT_EQ(file.Handle, handle);
    EXPECT_FALSE(file.PathOnly);
    CloseFile(file);
    EXPECT_EQ(ReadPendingError(), 0);
  }
  UpdateTargets = false;
}

// As a user (the test becomes one when run as root): a source whose
// permissions do not let it be read fails at its open with the update
// option as without it; one held path-only whose permissions another
// process takes away before its first read fails at that read with the
// code of the open, and the handle stays as it was until its close.
TEST_F(FileTest, WithTheUpdateOptionAnUnreadableSourceFailsAsAUser) {
  bool root = geteuid() == 0;
  WriteHostFile("c/NOREAD", "data");
  WriteHostFile("c/SRC", "data");
  ASSERT_EQ(chmod(Host("c/NOREAD").c_str(), 0200), 0);
  if (root) {
    ASSERT_EQ(chmod(Root.c_str(), 0755), 0);
    for (const char* name : {"c", "c/NOREAD", "c/SRC"}) ASSERT_EQ(chown(Host(name).c_str(), 1234, 1234), 0);
  }
  usleep(20000);
  auto check = [&]() -> int {
    for (bool update : {false, true}) {
      UpdateTargets = update;
      SearchRecord record;
      FindFirst("NOREAD", 39, record);
      DosFile file;
      OpenFile(file, "NOREAD", 1);
      if (FindStatus != 0 || ReadPendingError() != DosAccessDenied || file.Handle >= 0) return 3;
    }
    SearchRecord record;
    FindFirst("SRC", 39, record);
    DosFile file;
    OpenFile(file, "SRC", 1);
    if (ReadPendingError() != 0) return 4;
    if (!file.PathOnly) return MountTableGeneration() == 0 ? 0 : 5;
    if (chmod(Host("c/SRC").c_str(), 0) != 0) return 6;
    char buffer[16] {};
    if (ReadBlock(file, buffer, sizeof buffer) != 0 || ReadPendingError() != DosAccessDenied) return 7;
    if (!file.PathOnly) return 8;
    CloseFile(file);
    return ReadPendingError() == 0 ? 0 : 9;
  };
  if (!root) {
    int code = check();
    UpdateTargets = false;
    chmod(Host("c/SRC").c_str(), 0644);
    EXPECT_EQ(code, 0);
    return;
  }
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setresgid(1234, 1234, 1234) != 0 || setresuid(1234, 1234, 1234) != 0) {
      _exit(2);
    }
    ResetUnchangedTargets();
    _exit(check());
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  chmod(Host("c/SRC").c_str(), 0644);
}

TEST_F(FileTest, MissingNamesAndDirectories) {
  MakeHostDir("c/DIR");
  WriteHostFile("c/PLAIN", "");
  DosFile file;
  OpenFile(file, "NONE", 1);
  EXPECT_EQ(ReadPendingError(), DosFileNotFound);
  OpenFile(file, "NODIR\\NONE", 1);
  EXPECT_EQ(ReadPendingError(), DosPathNotFound);
  OpenFile(file, "PLAIN\\NONE", 1);  // ENOTDIR
  EXPECT_EQ(ReadPendingError(), DosPathNotFound);
  OpenFile(file, "DIR", 1);
  EXPECT_EQ(ReadPendingError(), DosAccessDenied);
  CreateFile(file, "DIR", 1);
  EXPECT_EQ(ReadPendingError(), DosAccessDenied);
  CreateFile(file, "NODIR\\NEW", 1);
  EXPECT_EQ(ReadPendingError(), DosPathNotFound);
  DeleteFile("NONE");
  EXPECT_EQ(ReadPendingError(), DosFileNotFound);
  DeleteFile("DIR");
  EXPECT_EQ(ReadPendingError(), DosAccessDenied);
  // ENAMETOOLONG
  OpenFile(file, std::string(300, 'N'), 1);
  EXPECT_EQ(ReadPendingError(), DosPathNotFound);
  OpenFile(file, std::string(300, 'N') + "\\F", 1);
  EXPECT_EQ(ReadPendingError(), DosPathNotFound);
  EXPECT_TRUE(HostExists("c/DIR"));
}

TEST_F(FileTest, HandlesThatAreNotOpen) {
  DosFile file;
  CloseFile(file);
  EXPECT_EQ(ReadPendingError(), DosFileNotOpen);
  char buffer[4];
  EXPECT_EQ(ReadBlock(file, buffer, 4), 0u);
  EXPECT_EQ(ReadPendingError(), DosInvalidHandle);
  EXPECT_EQ(WriteBlock(file, buffer, 4), 0u);
  EXPECT_EQ(ReadPendingError(), DosInvalidHandle);
  FileTime time;
  GetFileTime(file, time);
  EXPECT_EQ(FindStatus, DosInvalidHandle);
  SetFileTime(file, time);
  EXPECT_EQ(FindStatus, DosInvalidHandle);
  // A host descriptor that is not open (EBADF).
  file.Handle = 1 << 20;
  EXPECT_EQ(ReadBlock(file, buffer, 4), 0u);
  EXPECT_EQ(ReadPendingError(), DosInvalidHandle);
  file.Handle = -1;
  // Closing twice.
  CreateFile(file, "F", 1);
  CloseFile(file);
  CloseFile(file);
  EXPECT_EQ(ReadPendingError(), DosFileNotOpen);
}

TEST_F(FileTest, DeleteRemovesALinkNeverItsFile) {
  WriteHostFile("c/REAL", "real");
  MakeHostLink("REAL", "c/LINK");
  MakeHostLink("NOWHERE", "c/DANGLING");
  DeleteFile("LINK");
  EXPECT_EQ(ReadPendingError(), 0);
  EXPECT_FALSE(HostExists("c/LINK"));
  EXPECT_EQ(ReadHostFile("c/REAL"), "real");
  DeleteFile("DANGLING");
  EXPECT_EQ(ReadPendingError(), DosFileNotFound);
  EXPECT_TRUE(HostExists("c/DANGLING"));
  DeleteFile("REAL");
  EXPECT_EQ(ReadPendingError(), 0);
  EXPECT_FALSE(HostExists("c/REAL"));
}

TEST_F(FileTest, ALinkToAFileIsReadAndWrittenThrough) {
  WriteHostFile("c/REAL", "real");
  MakeHostLink("REAL", "c/LINK");
  DosFile file;
  OpenFile(file, "LINK", 1);
  ASSERT_EQ(ReadPendingError(), 0);
  char buffer[8];
  EXPECT_EQ(ReadBlock(file, buffer, 8), 4u);
  CloseFile(file);
  // The file it leads to keeps its read-only protection.
  SetFileAttributes("REAL", AttrReadOnly | AttrArchive);
  CreateFile(file, "LINK", 1);
  EXPECT_EQ(ReadPendingError(), DosAccessDenied);
  // It still opens for reading (the link itself is not read-only), and
  // writes to it fail.
  OpenFile(file, "LINK", 1);
  ASSERT_EQ(ReadPendingError(), 0);
  EXPECT_EQ(WriteBlock(file, "x", 1), 0u);
  EXPECT_EQ(ReadPendingError(), DosAccessDenied);
  CloseFile(file);
  EXPECT_EQ(ReadHostFile("c/REAL"), "real");
}

TEST_F(FileTest, DirectoriesMadeAndRemoved) {
  MakeDirectory("\\NEW");
  EXPECT_EQ(ReadPendingError(), 0);
  EXPECT_EQ(GetFileAttributes("NEW"), AttrDirectory);
  MakeDirectory("\\NEW");  // EEXIST
  EXPECT_EQ(ReadPendingError(), DosAccessDenied);
  MakeDirectory("\\NONE\\NEW");
  EXPECT_EQ(ReadPendingError(), DosPathNotFound);
  MakeDirectory("\\");
  EXPECT_EQ(ReadPendingError(), DosAccessDenied);
  WriteHostFile("c/NEW/F", "");
  RemoveDirectory("\\NEW");  // ENOTEMPTY
  EXPECT_EQ(ReadPendingError(), DosAccessDenied);
  RemoveDirectory("\\NEW\\F");  // ENOTDIR
  EXPECT_EQ(ReadPendingError(), DosPathNotFound);
  RemoveDirectory("\\NONE");
  EXPECT_EQ(ReadPendingError(), DosPathNotFound);
  RemoveDirectory("\\");
  EXPECT_EQ(ReadPendingError(), DosAccessDenied);
  DeleteFile("\\NEW\\F");
  RemoveDirectory("\\NEW");
  EXPECT_EQ(ReadPendingError(), 0);
  EXPECT_FALSE(HostExists("c/NEW"));
}

TEST_F(FileTest, AnImmutableFileIsReadButNotWritten) {
  WriteHostFile("c/LOCKED", "x");
  int fd = open(Host("c/LOCKED").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  int flags = 0;
  bool set = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  int locked = flags | FS_IMMUTABLE_FL;
  set = set && ioctl(fd, FS_IOC_SETFLAGS, &locked) == 0;
  if (!set) {
    close(fd);
    GTEST_SKIP() << "the fixture's file system or this user cannot make a file immutable";
  }
  DeleteFile("LOCKED");  // EPERM
  uint16_t deleteError = ReadPendingError();
  DosFile file;
  // Opened for reading, which the host allows; the first write needs it
  // open for writing, which it refuses (EPERM).
  OpenFile(file, "LOCKED", 1);
  uint16_t openError = ReadPendingError();
  char byte = 0;
  uint32_t read = file.Handle >= 0 ? ReadBlock(file, &byte, 1) : 0;
  uint32_t written = file.Handle >= 0 ? WriteBlock(file, "y", 1) : 1;
  uint16_t writeError = ReadPendingError();
  if (file.Handle >= 0) CloseFile(file);
  ioctl(fd, FS_IOC_SETFLAGS, &flags);
  close(fd);
  EXPECT_EQ(deleteError, DosAccessDenied);
  EXPECT_EQ(openError, 0);
  EXPECT_EQ(read, 1u);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(writeError, DosAccessDenied);
  EXPECT_EQ(ReadHostFile("c/LOCKED"), "x");
}

// Opens the file more often than the descriptor limit allows; the code.
[[noreturn]] void OpenBeyondTheLimit(const char* name) {
  struct rlimit limit {};
  limit.rlim_cur = 16;
  limit.rlim_max = 16;
  setrlimit(RLIMIT_NOFILE, &limit);
  DosFile files[20];
  for (DosFile& file : files) OpenFile(file, name, 1);
  // Ends without the test program's clean-up, which under the sanitizers
  // needs descriptors that are all taken now.
  std::_Exit(ReadPendingError());
}

TEST_F(FileTest, TooManyOpenFiles) {
  WriteHostFile("c/F", "");
  EXPECT_EXIT(OpenBeyondTheLimit("F"), ::testing::ExitedWithCode(DosTooManyOpenFiles), "");
}

TEST_F(FileTest, AReadOnlyFileSystem) {
  if (!MountFixtureFs("ro", "tmpfs", "size=1m")) GTEST_SKIP() << "cannot mount a tmpfs here";
  WriteHostFile("ro/F", "data");
  WriteHostFile("ro/LOCKED", "data");
  chmod(Host("ro/LOCKED").c_str(), 0444);
  ASSERT_EQ(mount(nullptr, Host("ro").c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  ASSERT_TRUE(MapDrive('R', Host("ro")));
  DosFile file;
  CreateFile(file, "R:\\NEW", 1);
  EXPECT_EQ(ReadPendingError(), DosWriteProtected);
  CreateFile(file, "R:\\F", 1);
  EXPECT_EQ(ReadPendingError(), DosWriteProtected);
  CreateReplacement(file, "R:\\F", 1);
  EXPECT_EQ(ReadPendingError(), DosWriteProtected);
  MakeDirectory("R:\\D");
  EXPECT_EQ(ReadPendingError(), DosWriteProtected);
  DeleteFile("R:\\F");
  EXPECT_EQ(ReadPendingError(), DosWriteProtected);
  // A read-only medium can still be copied from, read-only files included.
  for (const char* name : {"R:\\F", "R:\\LOCKED"}) {
    OpenFile(file, name, 1);
    ASSERT_EQ(ReadPendingError(), 0) << name;
    char buffer[8];
    EXPECT_EQ(ReadBlock(file, buffer, 8), 4u);
    EXPECT_EQ(WriteBlock(file, buffer, 1), 0u);
    EXPECT_EQ(ReadPendingError(), DosWriteProtected);
    CloseFile(file);
  }
  EXPECT_EQ(ReadHostFile("ro/F"), "data");
}

TEST_F(FileTest, AFullDiskGivesAShortWriteWithoutAnError) {
  if (!MountFixtureFs("small", "tmpfs", "size=64k")) GTEST_SKIP() << "cannot mount a tmpfs here";
  ASSERT_TRUE(MapDrive('S', Host("small")));
  DosFile file;
  CreateFile(file, "S:\\BIG", 1);
  ASSERT_EQ(ReadPendingError(), 0);
  std::string data(100000, 'x');
  uint32_t written = WriteBlock(file, data.data(), 100000);
  EXPECT_LT(written, 100000u);
  EXPECT_GT(written, 0u);
  EXPECT_EQ(WriteBlock(file, data.data(), 1000), 0u);
  EXPECT_EQ(ReadPendingError(), 0);
  CloseFile(file);
  EXPECT_EQ(ReadPendingError(), 0);
}

TEST_F(FileTest, TimesCarryNanoseconds) {
  WriteHostFile("c/SRC", "s");
  WriteHostFile("c/DST", "d");
  struct timespec times[2] = {{0, UTIME_OMIT}, {800000001, 123456789}};
  ASSERT_EQ(utimensat(AT_FDCWD, Host("c/SRC").c_str(), times, 0), 0);
  DosFile source;
  DosFile target;
  OpenFile(source, "SRC", 1);
  OpenFile(target, "DST", 128);
  ASSERT_EQ(ReadPendingError(), 0);
  FileTime time;
  GetFileTime(source, time);
  EXPECT_EQ(FindStatus, 0);
  EXPECT_EQ(time.Seconds, 800000001);
  EXPECT_EQ(time.Nanoseconds, 123456789u);
  EXPECT_EQ(time.Packed, PackDosTime(800000001));
  SetFileTime(target, time);
  EXPECT_EQ(FindStatus, 0);
  CloseFile(source);
  CloseFile(target);
  EXPECT_EQ(HostStatus("c/DST").st_mtim.tv_sec, 800000001);
  EXPECT_EQ(HostStatus("c/DST").st_mtim.tv_nsec, 123456789);
  // A packed value of its own is applied as such.
  OpenFile(target, "DST", 1);
  FileTime other = time;
  other.Packed = (20u << 25) | (3u << 21) | (4u << 16) | (5u << 11) | (6u << 5) | 7u;
  SetFileTime(target, other);
  EXPECT_EQ(FindStatus, 0);
  FileTime read;
  GetFileTime(target, read);
  EXPECT_EQ(read.Packed, other.Packed);
  EXPECT_EQ(read.Nanoseconds, 0u);
  CloseFile(target);
  EXPECT_EQ(PendingError, 0);
}

// An open file's time is the one its open saw until something is written
// to it through the layer: then the host's.
TEST_F(FileTest, TheTimeOfAnOpenFileAfterAWrite) {
  WriteHostFile("c/SRC", std::string(5000, 's'));
  WriteHostFile("c/DST", "d");
  struct timespec times[2] = {{0, UTIME_OMIT}, {800000001, 5}};
  ASSERT_EQ(utimensat(AT_FDCWD, Host("c/DST").c_str(), times, 0), 0);
  auto expectHostTime = [&](DosFile& file) {
    FileTime time;
    GetFileTime(file, time);
    EXPECT_EQ(FindStatus, 0);
    EXPECT_EQ(time.Seconds, HostStatus("c/DST").st_mtim.tv_sec);
    EXPECT_EQ(time.Nanoseconds, static_cast<uint32_t>(HostStatus("c/DST").st_mtim.tv_nsec));
  };
  // A write, a copy into it, and a time of its own.
  for (int way = 0; way < 3; ++way) {
    SCOPED_TRACE(way);
    ASSERT_EQ(utimensat(AT_FDCWD, Host("c/DST").c_str(), times, 0), 0);
    DosFile source;
    DosFile target;
    OpenFile(source, "SRC", 1);
    OpenFile(target, "DST", 1);
    ASSERT_EQ(ReadPendingError(), 0);
    expectHostTime(target);
    char buffer[100];
    uint32_t written = 0;
    FileTime other{PackDosTime(900000000), 900000000, 7};
    if (way == 0) {
      EXPECT_EQ(WriteBlock(target, "new", 3), 3u);
    } else if (way == 1) {
      EXPECT_EQ(TransferBlock(source, target, buffer, sizeof buffer, written), 100u);
    } else {
      SetFileTime(target, other);
    }
    EXPECT_NE(HostStatus("c/DST").st_mtim.tv_sec, 800000001);
    expectHostTime(target);
    CloseFile(source);
    CloseFile(target);
    EXPECT_EQ(ReadPendingError(), 0);
  }
}

// Every kind of name opens (or fails) alike whether the layer opens the
// final name itself and then the file through /proc, opens it by name in
// its directory, or finds /proc missing on the way.
class OpenWaysTest : public FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    MakeHostDir("c/DIR/INNER");
    WriteHostFile("c/PLAIN", "plain");
    WriteHostFile("c/DIR/INNER/DEEP", "deep");
    WriteHostFile("c/RO", "ro");
    chmod(Host("c/RO").c_str(), 0444);
    MakeHostLink("PLAIN", "c/LINK");
    MakeHostLink("DIR", "c/DIRLINK");
    MakeHostLink("NOWHERE", "c/DANGLING");
    ASSERT_EQ(mkfifo(Host("c/FIFO").c_str(), 0644), 0);
  }
  // How each name opened: its code, and what it reads when it opened.
  std::vector<std::string> OpenAll() {
    std::vector<std::string> outcomes;
    for (const char* name : {"PLAIN", "DIR\\INNER\\DEEP", "C:\\DIR\\..\\PLAIN", "RO", "LINK",
                             "DIRLINK", "DANGLING", "FIFO", "DIR", "DIR\\INNER", "NONE",
                             "NODIR\\NONE", "PLAIN\\NONE", "DIRLINK\\INNER\\DEEP", "DIR\\", ".",
                             "\\"}) {
      DosFile file;
      OpenFile(file, name, 1);
      std::string outcome = std::string(name) + ": " + std::to_string(ReadPendingError());
      if (file.Handle >= 0) {
        char buffer[16];
        uint32_t count = ReadBlock(file, buffer, sizeof buffer);
        outcome += " " + std::string(buffer, count);
        CloseFile(file);
      }
      outcomes.push_back(outcome);
    }
    return outcomes;
  }
  const std::vector<std::string> Expected = {
      "PLAIN: 0 plain", "DIR\\INNER\\DEEP: 0 deep", "C:\\DIR\\..\\PLAIN: 0 plain", "RO: 5",
      "LINK: 0 plain", "DIRLINK: 2", "DANGLING: 2", "FIFO: 2", "DIR: 5", "DIR\\INNER: 5",
      "NONE: 2", "NODIR\\NONE: 3", "PLAIN\\NONE: 3", "DIRLINK\\INNER\\DEEP: 3", "DIR\\: 3",
      ".: 5", "\\: 3"};
};

TEST_F(OpenWaysTest, ThroughProcAndByName) {
  EXPECT_EQ(OpenAll(), Expected);
  UseProcDescriptors = false;
  EXPECT_EQ(OpenAll(), Expected);
}

TEST_F(OpenWaysTest, WithoutProc) {
  // In a child with a mount namespace of its own, /proc unmounted: exit
  // code 0 when every name opened right (twice: on finding /proc missing,
  // and after), 1 when not, 2 when the host allows no such child.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0) _exit(2);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(2);
    if (umount2("/proc", MNT_DETACH) != 0) _exit(2);
    if (access("/proc/self/fd", F_OK) == 0) _exit(2);
    bool right = OpenAll() == Expected && OpenAll() == Expected;
    _exit(right ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "cannot unmount /proc in a namespace here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(OpenWaysTest, AChildOfAForkOpensItsOwnDescriptorsAgain) {
  // The parent has opened files through /proc before the fork; its
  // descriptor 900 holds another file than the child's.
  ASSERT_EQ(OpenAll(), Expected);
  int decoy = open(Host("c/RO").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(decoy, 0);
  ASSERT_EQ(dup2(decoy, 900), 900);
  close(decoy);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int entry = open(Host("c/PLAIN").c_str(), O_PATH | O_CLOEXEC);
    if (entry < 0 || dup2(entry, 900) != 900) _exit(2);
    int fd = OpenDescriptorAgain(900, O_RDONLY | O_CLOEXEC);
    char buffer[16] = {};
    ssize_t count = fd >= 0 ? read(fd, buffer, sizeof buffer) : -1;
    _exit(count == 5 && std::string(buffer, 5) == "plain" ? 0 : 1);
  }
  close(900);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(DosTimes, PackAndUnpack) {
  struct tm local {};
  local.tm_year = 2024 - 1900;
  local.tm_mon = 1;
  local.tm_mday = 29;
  local.tm_hour = 23;
  local.tm_min = 59;
  local.tm_sec = 58;
  local.tm_isdst = -1;
  int64_t seconds = mktime(&local);
  uint32_t packed = PackDosTime(seconds);
  EXPECT_EQ(packed >> 16, (44u << 9) | (2u << 5) | 29u);
  EXPECT_EQ(packed & 0xFFFF, (23u << 11) | (59u << 5) | 29u);
  EXPECT_EQ(UnpackDosTime(packed), seconds);
  // An odd second is kept by the host time only.
  EXPECT_EQ(PackDosTime(seconds + 1), packed);
  EXPECT_EQ(PackDosTime(0), 0x00210000u);
}

}  // namespace
