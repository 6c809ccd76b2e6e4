// SPDX-License-Identifier: MIT
// The copies run ahead: whatever happens to a file after its copy was made
// ahead, and whatever the program then does with the file, the result is
// the one the ordinary copy gives.
#include "platform/dos/ahead/files_ahead.h"
#include "platform/dos/ahead/held_files.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <pthread.h>
#include <sys/resource.h>
#include <time.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/dos/dos_fixture.h"
#include "platform/dos/basics/dos_services.h"
#include "platform/dos/workers/worker_threads.h"
#include "platform/dos/files/unchanged_targets.h"
#include "support/kavrol_process.h"

namespace {

class FilesAheadTest : public DosFixture {
 public:
  static std::string FileName(int index) {
    return "F" + std::string(index < 10 ? "0" : "") + std::to_string(index) + ".DAT";
  }

  static std::string Content(int index, size_t size) {
    std::string text(size, 'a');
    for (size_t at = 0; at < size; ++at) text[at] = static_cast<char>('a' + (at * 7 + index) % 26);
    return text;
  }

 protected:
  // Source and target on a file system the run keeps to (a tmpfs of its
  // own), `count` files "F00.DAT" ... of `size` bytes each, each with
  // its own content, made a little before the run reads the clock.
  bool MakeDrives(int count, size_t size) {
    if (!MountFixtureFs("fs", "tmpfs", "size=256m")) return false;
    MakeFiles("fs/src", count, size);
    MakeHostDir("fs/dst");
    MapFixtureDrive('E', "fs/src");
    MapFixtureDrive('F', "fs/dst");
    return true;
  }

  void MakeFiles(const std::string& directory, int count, size_t size) const {
    MakeHostDir(directory);
    for (int index = 0; index < count; ++index) {
      WriteHostFile(directory + "/" + FileName(index), Content(index, size));
    }
    LetTheClockMoveOn();
  }

  // Files whose change time is the clock's present tick are never copied
  // ahead: the clock moves on first.
  static void LetTheClockMoveOn() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

  // Starts the search of the source and copies its first file, which starts
  // the run; then waits until the run has `ready` files copied.
  void StartRun(SearchRecord& found, size_t ready) {
    FindFirst("E:\\*.*", 39, found);
    ASSERT_EQ(FindStatus, 0);
    ASSERT_EQ(CopyAsTheMirror(found.Name), 0);
    ASSERT_TRUE(WaitUntil([&] { return FilesReadyAhead() >= ready; }, 10000))
        << "the run copied " << FilesReadyAhead() << " files ahead";
  }

  // Mirrors the files of SUB once (the targets the update option finds).
  void MirrorSub() {
    SearchRecord found;
    for (FindFirst("E:\\SUB\\*.*", 39, found); FindStatus == 0; FindNext(found)) {
      ASSERT_EQ(CopyAsTheMirror(found.Name, "SUB\\"), 0);
    }
  }

  // Starts a mirror of SUB with the update option, which copies its first
  // file and starts the run; then waits until the run holds 4 looks.
  void StartUpdateRun(SearchRecord& found) {
    LetTheClockMoveOn();
    UpdateTargets = true;
    FindFirst("E:\\SUB\\*.*", 39, found);
    ASSERT_EQ(FindStatus, 0);
    ASSERT_EQ(CopyAsTheMirror(found.Name, "SUB\\"), 0);
    ASSERT_TRUE(WaitUntil([&] { return FilesReadyAhead() >= 4; }, 10000));
  }

  // The mirror's steps for one file: open, replacement, time, blocks, time
  // given, commit. 0 or the first code.
  static uint16_t CopyAsTheMirror(const std::string& name, const std::string& directory = "") {
    DosFile source;
    DosFile target;
    OpenFile(source, "E:\\" + directory + name, 1);
    if (uint16_t code = ReadPendingError(); code != 0) return code;
    CreateReplacement(target, "F:\\" + directory + name, 1);
    if (uint16_t code = ReadPendingError(); code != 0) {
      CloseFile(source);
      ReadPendingError();
      return code;
    }
    FileTime time;
    GetFileTime(source, time);
    std::vector<char> buffer(62080);
    uint32_t written = 0;
    while (TransferBlock(source, target, buffer.data(), static_cast<uint32_t>(buffer.size()), written) > 0) {
    }
    uint16_t code = ReadPendingError();
    SetFileTime(target, time);
    CommitReplacement(target);
    if (code == 0) code = ReadPendingError();
    CloseFile(source);
    ReadPendingError();
    return code;
  }

  struct stat Status(const std::string& relative) const {
    struct stat status {};
    EXPECT_EQ(lstat(Host(relative).c_str(), &status), 0) << relative;
    return status;
  }

  // The copy is its source: content, mode, owner and both times.
  void ExpectSameFile(const std::string& name) const {
    // The status first: a read may change the access time.
    struct stat source = Status("fs/src/" + name);
    struct stat copy = Status("fs/dst/" + name);
    EXPECT_EQ(ReadHostFile("fs/dst/" + name), ReadHostFile("fs/src/" + name)) << name;
    EXPECT_EQ(copy.st_mode, source.st_mode) << name;
    EXPECT_EQ(copy.st_uid, source.st_uid) << name;
    EXPECT_EQ(copy.st_gid, source.st_gid) << name;
    EXPECT_EQ(copy.st_mtim.tv_sec, source.st_mtim.tv_sec) << name;
    EXPECT_EQ(copy.st_mtim.tv_nsec, source.st_mtim.tv_nsec) << name;
    EXPECT_EQ(copy.st_atim.tv_sec, source.st_atim.tv_sec) << name;
    EXPECT_EQ(copy.st_atim.tv_nsec, source.st_atim.tv_nsec) << name;
  }

  // The temporaries this process holds open.
  static size_t HeldTemporaries() {
    size_t held = 0;
    for (const auto& item : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code error;
      std::string target = std::filesystem::read_symlink(item.path(), error).string();
      if (!error && target.find("/#") != std::string::npos) ++held;
    }
    return held;
  }
};

#define MAKE_DRIVES_OR_SKIP(...)                                                       \
  if (std::thread::hardware_concurrency() <= 1) GTEST_SKIP() << "one processor: no run ahead"; \
  if (!MakeDrives(__VA_ARGS__)) GTEST_SKIP() << "cannot mount a tmpfs here"

// Every file of a directory arrives whole with its metadata, whether its
// copy was made ahead or not, and nothing is left over.
TEST_F(FilesAheadTest, EveryFileArrivesAsItsSource) {
  MAKE_DRIVES_OR_SKIP(40, 5000);
  for (int index = 0; index < 40; index += 3) {
    chmod(Host("fs/src/" + FileName(index)).c_str(), index % 2 ? 0640 : 0604);
  }
  std::string value = "0x22";
  setxattr(Host("fs/src/" + FileName(5)).c_str(), "user.DOSATTRIB", value.c_str(), value.size() + 1, 0);
  setxattr(Host("fs/src/" + FileName(6)).c_str(), "user.note", "kept", 4, 0);
  LetTheClockMoveOn();
  SearchRecord found;
  StartRun(found, 8);
  int copied = 1;
  for (FindNext(found); FindStatus == 0; FindNext(found)) {
    if (found.Name == FileName(5)) {
      EXPECT_EQ(found.Attr, AttrHidden | AttrArchive);
    }
    EXPECT_EQ(CopyAsTheMirror(found.Name), 0) << found.Name;
    ++copied;
  }
  EXPECT_EQ(copied, 40);
  for (int index = 0; index < 40; ++index) ExpectSameFile(FileName(index));
  char got[16] = {};
  EXPECT_EQ(getxattr(Host("fs/dst/" + FileName(5)).c_str(), "user.DOSATTRIB", got, sizeof got),
            static_cast<ssize_t>(value.size() + 1));
  EXPECT_EQ(getxattr(Host("fs/dst/" + FileName(6)).c_str(), "user.note", got, sizeof got), 4);
  EXPECT_FALSE(FilesAheadRunning());
  EXPECT_EQ(HeldTemporaries(), 0u);
}

// A target directory with a default ACL gives every file made in it an
// ACL of its own; the copies made ahead there end with none, as their
// sources have none, whether or not the directory has attributes.
TEST_F(FilesAheadTest, ACopyAheadKeepsNothingItsDirectoryGaveIt) {
  MAKE_DRIVES_OR_SKIP(40, 3000);
  if (std::system(("setfacl -d -m u:nobody:rwx " + Host("fs/dst") + " 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "no default ACL can be set here";
  }
  SearchRecord found;
  StartRun(found, 8);
  for (FindNext(found); FindStatus == 0; FindNext(found)) ASSERT_EQ(CopyAsTheMirror(found.Name), 0);
  for (int index = 0; index < 40; ++index) {
    std::string copy = Host("fs/dst/" + FileName(index));
    char value[256];
    EXPECT_LT(getxattr(copy.c_str(), "system.posix_acl_access", value, sizeof value), 0) << copy;
    ExpectSameFile(FileName(index));
  }
}

// Under a umask that takes bits from every new file, the copies made ahead
// still end with their sources' modes.
TEST_F(FilesAheadTest, ACopyAheadHasItsSourcesModeWhateverTheUmask) {
  MAKE_DRIVES_OR_SKIP(40, 3000);
  for (int index = 0; index < 40; ++index) {
    chmod(Host("fs/src/" + FileName(index)).c_str(), index % 3 == 0 ? 0644 : index % 3 == 1 ? 0755 : 0600);
  }
  LetTheClockMoveOn();
  mode_t old = umask(077);
  SearchRecord found;
  StartRun(found, 8);
  for (FindNext(found); FindStatus == 0; FindNext(found)) EXPECT_EQ(CopyAsTheMirror(found.Name), 0);
  umask(old);
  for (int index = 0; index < 40; ++index) ExpectSameFile(FileName(index));
}

// With the update option the run copies nothing: a worker holds the next
// files path-only for their opens. A target that stands as its copy is
// kept; a source changed after its worker looked at it is copied as it is
// then, like any other.
TEST_F(FilesAheadTest, AnUpdateRunLooksAheadAndCopiesOnlyWhatChanged) {
  MAKE_DRIVES_OR_SKIP(0, 3000);
  MakeFiles("fs/src/SUB", 12, 3000);
  MakeHostDir("fs/dst/SUB");
  // Files with extended attributes, which their opens read through.
  const std::vector<std::pair<int, std::pair<const char*, const char*>>> attributes = {
      {5, {"user.DOSATTRIB", "0x22"}}, {7, {"user.note", "kept"}}, {9, {"user.DOSATTRIB", "0x24"}}};
  for (const auto& [index, attribute] : attributes) {
    std::string path = Host("fs/src/SUB/" + FileName(index));
    ASSERT_EQ(setxattr(path.c_str(), attribute.first, attribute.second, std::strlen(attribute.second), 0), 0);
  }
  ASSERT_NO_FATAL_FAILURE(MirrorSub());
  std::vector<ino_t> before;
  for (int index = 0; index < 12; ++index) before.push_back(Status("fs/dst/SUB/" + FileName(index)).st_ino);
  SearchRecord found;
  ASSERT_NO_FATAL_FAILURE(StartUpdateRun(found));
  EXPECT_EQ(HeldTemporaries(), 0u);
  std::string text = "changed after its look";
  {
    std::ofstream(Host("fs/src/SUB/" + FileName(3)), std::ios::binary | std::ios::in | std::ios::out) << text;
  }
  // An attribute of the source changed after its look.
  std::string noted = Host("fs/src/SUB/" + FileName(7));
  ASSERT_EQ(setxattr(noted.c_str(), "user.note", "changed", 7, 0), 0);
  for (FindNext(found); FindStatus == 0; FindNext(found)) EXPECT_EQ(CopyAsTheMirror(found.Name, "SUB\\"), 0);
  UpdateTargets = false;
  for (int index = 0; index < 12; ++index) {
    ExpectSameFile("SUB/" + FileName(index));
    EXPECT_EQ(Status("fs/dst/SUB/" + FileName(index)).st_ino == before[static_cast<size_t>(index)],
              index != 3 && index != 7)
        << FileName(index);
  }
  for (const auto& [index, attribute] : attributes) {
    char value[64] = {};
    std::string path = Host("fs/dst/SUB/" + FileName(index));
    const char* wanted = index == 7 ? "changed" : attribute.second;
    EXPECT_EQ(getxattr(path.c_str(), attribute.first, value, sizeof value - 1), static_cast<ssize_t>(std::strlen(wanted)))
        << FileName(index);
    EXPECT_STREQ(value, wanted) << FileName(index);
  }
}

void Rewrite(const std::string& path, const std::string& text, int flags);

// The descriptors this process holds of regular files below `directory`.
size_t HeldBelow(const std::string& directory) {
  size_t held = 0;
  for (const auto& item : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    std::string target = std::filesystem::read_symlink(item.path(), error).string();
    if (!error && target.rfind(directory + "/", 0) == 0 && std::filesystem::is_regular_file(target, error)) ++held;
  }
  return held;
}

// An update run's looks at the targets: a target changed after its look is
// looked at again by the program, and copied over as a full mirror would.
struct TargetChangeCase {
  const char* Name;
  std::function<void(const std::string& path)> Change;
};

class FilesAheadTargetChangeTest : public FilesAheadTest, public testing::WithParamInterface<TargetChangeCase> {};

TEST_P(FilesAheadTargetChangeTest, ATargetChangedAfterItsLookIsCopiedOver) {
  MAKE_DRIVES_OR_SKIP(0, 3000);
  MakeFiles("fs/src/SUB", 12, 3000);
  MakeHostDir("fs/dst/SUB");
  // An attribute of its own, which its target gets too.
  std::string source = Host("fs/src/SUB/" + FileName(2));
  ASSERT_EQ(setxattr(source.c_str(), "user.origin", "source", 6, 0), 0);
  ASSERT_NO_FATAL_FAILURE(MirrorSub());
  SearchRecord found;
  ASSERT_NO_FATAL_FAILURE(StartUpdateRun(found));
  std::string changed = Host("fs/dst/SUB/" + FileName(2));
  ino_t before = Status("fs/dst/SUB/" + FileName(2)).st_ino;
  GetParam().Change(changed);
  for (FindNext(found); FindStatus == 0; FindNext(found)) EXPECT_EQ(CopyAsTheMirror(found.Name, "SUB\\"), 0);
  UpdateTargets = false;
  EXPECT_NE(Status("fs/dst/SUB/" + FileName(2)).st_ino, before);
  EXPECT_EQ(getxattr(changed.c_str(), "user.note", nullptr, 0), -1);
  char origin[16] = {};
  EXPECT_EQ(getxattr(changed.c_str(), "user.origin", origin, sizeof origin - 1), 6);
  EXPECT_STREQ(origin, "source");
  for (int index = 0; index < 12; ++index) ExpectSameFile("SUB/" + FileName(index));
  // The looks' descriptors went with the run.
  EXPECT_EQ(HeldBelow(Host("fs/src")), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, FilesAheadTargetChangeTest,
    testing::Values(TargetChangeCase{"GivenAnAttribute",
                                     [](const std::string& path) {
                                       ASSERT_EQ(setxattr(path.c_str(), "user.note", "new", 3, 0), 0);
                                     }},
                    TargetChangeCase{"ItsAttributeChanged",
                                     [](const std::string& path) {
                                       ASSERT_EQ(setxattr(path.c_str(), "user.origin", "target", 6, 0), 0);
                                     }},
                    TargetChangeCase{"RewrittenInPlace",
                                     [](const std::string& path) { Rewrite(path, "CHANGED", 0); }},
                    TargetChangeCase{"ReplacedByAnotherWithAnAttribute",
                                     [](const std::string& path) {
                                       std::string other = path + ".new";
                                       ASSERT_EQ(std::filesystem::copy_file(path, other), true);
                                       struct stat status {};
                                       ASSERT_EQ(stat(path.c_str(), &status), 0);
                                       struct timespec times[2] = {status.st_atim, status.st_mtim};
                                       ASSERT_EQ(utimensat(AT_FDCWD, other.c_str(), times, 0), 0);
                                       // All the old one had, and one more.
                                       ASSERT_EQ(setxattr(other.c_str(), "user.origin", "source", 6, 0), 0);
                                       ASSERT_EQ(setxattr(other.c_str(), "user.note", "new", 3, 0), 0);
                                       ASSERT_EQ(rename(other.c_str(), path.c_str()), 0);
                                     }}),
    [](const testing::TestParamInfo<TargetChangeCase>& param) { return std::string(param.param.Name); });

// A file changed after its copy was made ahead is copied as it is when the
// program reaches it.
struct ChangeCase {
  const char* Name;
  std::function<void(const std::string& path)> Change;
  uint16_t Code;  // what the copy of the changed file gives
};

// Each change, to a file of the drive's root and to one of a directory
// below it (whose kept descriptor the run starts from, so that the file's
// own descriptor tells whether the name still gives it).
class FilesAheadChangeTest : public FilesAheadTest,
                             public testing::WithParamInterface<std::tuple<ChangeCase, bool>> {};

TEST_P(FilesAheadChangeTest, AChangeAfterTheCopyShows) {
  const ChangeCase& change = std::get<0>(GetParam());
  bool below = std::get<1>(GetParam());
  MAKE_DRIVES_OR_SKIP(below ? 0 : 6, 3000);
  std::string directory = below ? "SUB\\" : "";
  std::string host = below ? "SUB/" : "";
  if (below) {
    MakeFiles("fs/src/SUB", 6, 3000);
    MakeHostDir("fs/dst/SUB");
  }
  SearchRecord found;
  FindFirst("E:\\" + directory + "*.*", 39, found);
  ASSERT_EQ(FindStatus, 0);
  ASSERT_EQ(CopyAsTheMirror(found.Name, directory), 0);
  ASSERT_TRUE(WaitUntil([&] { return FilesReadyAhead() >= 3; }, 10000));
  FindNext(found);
  ASSERT_EQ(FindStatus, 0);
  std::string changed = found.Name;
  change.Change(Host("fs/src/" + host + changed));
  EXPECT_EQ(CopyAsTheMirror(changed, directory), change.Code);
  if (change.Code == 0) ExpectSameFile(host + changed);
  for (FindNext(found); FindStatus == 0; FindNext(found)) {
    EXPECT_EQ(CopyAsTheMirror(found.Name, directory), 0) << found.Name;
    ExpectSameFile(host + found.Name);
  }
  EXPECT_EQ(HeldTemporaries(), 0u);
}

void Rewrite(const std::string& path, const std::string& text, int flags) {
  int fd = open(path.c_str(), O_WRONLY | flags);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, FilesAheadChangeTest,
    testing::Combine(testing::Values(
        ChangeCase{"RewrittenInPlace", [](const std::string& path) { Rewrite(path, "CHANGED", 0); }, 0},
        ChangeCase{"Grown", [](const std::string& path) { Rewrite(path, "MORE", O_APPEND); }, 0},
        ChangeCase{"Truncated", [](const std::string& path) { ASSERT_EQ(truncate(path.c_str(), 10), 0); }, 0},
        ChangeCase{"ReplacedByAnother",
                   [](const std::string& path) {
                     std::ofstream(path + ".new") << "another file";
                     ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
                   },
                   0},
        ChangeCase{"GivenAnAttribute",
                   [](const std::string& path) {
                     ASSERT_EQ(setxattr(path.c_str(), "user.note", "new", 3, 0), 0);
                   },
                   0},
        ChangeCase{"ModeChanged", [](const std::string& path) { ASSERT_EQ(chmod(path.c_str(), 0600), 0); }, 0},
        ChangeCase{"MadeReadOnly", [](const std::string& path) { ASSERT_EQ(chmod(path.c_str(), 0444), 0); },
                   DosAccessDenied},
        ChangeCase{"Removed", [](const std::string& path) { ASSERT_EQ(unlink(path.c_str()), 0); },
                   DosFileNotFound}),
        testing::Bool()),
    [](const testing::TestParamInfo<std::tuple<ChangeCase, bool>>& param) {
      return std::string(std::get<0>(param.param).Name) + (std::get<1>(param.param) ? "Below" : "AtTheRoot");
    });

// A replacement that holds a copy made ahead is what the program makes of
// it: a block from another file, its own writes, or nothing at all.
struct UseCase {
  const char* Name;
  // Given the open source and the replacement; gives the content expected.
  std::function<std::string(DosFile& source, DosFile& target)> Use;
};

class FilesAheadUseTest : public FilesAheadTest, public testing::WithParamInterface<UseCase> {};

TEST_P(FilesAheadUseTest, TheReplacementHoldsWhatTheProgramPutIn) {
  MAKE_DRIVES_OR_SKIP(6, 3000);
  // Metadata that the copy made ahead has and the replacement must not.
  for (int index = 1; index < 6; ++index) {
    std::string path = Host("fs/src/" + FileName(index));
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    ASSERT_EQ(setxattr(path.c_str(), "user.note", "ahead", 5, 0), 0);
    // A list of names longer than 1 KiB.
    for (int name = 0; name < 24; ++name) {
      std::string key = "user.a-long-name-for-a-long-list-of-names-" + std::to_string(name);
      ASSERT_EQ(setxattr(path.c_str(), key.c_str(), "x", 1, 0), 0);
    }
  }
  LetTheClockMoveOn();
  mode_t mask = umask(0);
  umask(mask);
  SearchRecord found;
  StartRun(found, 3);
  FindNext(found);
  ASSERT_EQ(FindStatus, 0);
  DosFile source;
  DosFile target;
  OpenFile(source, "E:\\" + found.Name, 1);
  ASSERT_EQ(ReadPendingError(), 0);
  CreateReplacement(target, "F:\\" + found.Name, 1);
  ASSERT_EQ(ReadPendingError(), 0);
  std::string expected = GetParam().Use(source, target);
  CommitReplacement(target);
  EXPECT_EQ(ReadPendingError(), 0);
  CloseFile(source);
  EXPECT_EQ(ReadHostFile("fs/dst/" + found.Name), expected);
  EXPECT_EQ(Status("fs/dst/" + found.Name).st_mode & 07777, 0666u & ~mask);
  EXPECT_EQ(listxattr(Host("fs/dst/" + found.Name).c_str(), nullptr, 0), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Uses, FilesAheadUseTest,
    testing::Values(
        UseCase{"Nothing", [](DosFile&, DosFile&) { return std::string(); }},
        UseCase{"ItsOwnWrite",
                [](DosFile&, DosFile& target) {
                  EXPECT_EQ(WriteBlock(target, "written", 7), 7u);
                  return std::string("written");
                }},
        UseCase{"ABlockOfAnotherFile",
                [](DosFile&, DosFile& target) {
                  DosFile other;
                  OpenFile(other, "E:\\F00.DAT", 1);
                  std::array<char, 100> buffer{};
                  uint32_t written = 0;
                  uint32_t read = TransferBlock(other, target, buffer.data(), 100, written);
                  CloseFile(other);
                  EXPECT_EQ(read, 100u);
                  return FilesAheadTest::Content(0, 3000).substr(0, 100);
                }},
        UseCase{"ReadFirst",
                [](DosFile&, DosFile& target) {
                  char byte = 0;
                  EXPECT_EQ(ReadBlock(target, &byte, 1), 0u);
                  return std::string();
                }}),
    [](const testing::TestParamInfo<UseCase>& param) { return std::string(param.param.Name); });

// The space the copies made ahead hold is the program's: the free space
// shown is the space left by what the program copied, and a file that fits
// only in that space still fits.
TEST_F(FilesAheadTest, TheSpaceHeldAheadIsTheProgramsOwn) {
  if (std::thread::hardware_concurrency() <= 1) GTEST_SKIP() << "one processor: no run ahead";
  if (!MountFixtureFs("dst", "tmpfs", "size=90m")) GTEST_SKIP() << "cannot mount a tmpfs here";
  // 1 MiB files, the second one to be 80 MiB: more than the copies of the
  // other sixteen leave free.
  MakeFiles("src", 18, 1 << 20);
  MapFixtureDrive('E', "src");
  MapFixtureDrive('F', "dst");
  // The second file in the host listing's order grows large before it is
  // reached.
  SetHostListingOrder(true);
  int64_t freeAtStart = DiskFree(6);
  SearchRecord found;
  FindFirst("E:\\*.*", 39, found);
  ASSERT_EQ(FindStatus, 0);
  std::string first = found.Name;
  std::string second;
  for (const auto& item : std::filesystem::directory_iterator(Host("src"))) {
    std::string name = item.path().filename().string();
    if (name != first && second.empty()) second = name;
  }
  ASSERT_EQ(CopyAsTheMirror(first), 0);
  // Every other file copied ahead, the run at rest.
  ASSERT_TRUE(WaitUntil([] { return FilesReadyAhead() == 17; }, 10000)) << FilesReadyAhead();
  // Only the first file is the program's so far.
  int64_t firstCopy = static_cast<int64_t>(Status("dst/" + first).st_blocks) * 512;
  EXPECT_EQ(DiskFree(6), freeAtStart - firstCopy);
  WriteHostFile("src/" + second, Content(1, 80 << 20));
  FindNext(found);
  ASSERT_EQ(found.Name, second);
  EXPECT_EQ(CopyAsTheMirror(found.Name), 0);
  EXPECT_EQ(Status("dst/" + second).st_size, 80 << 20);
}

// A fork while the run holds copies: the run ends first (the child holds no
// workers and nothing of the run), and the program goes on the ordinary way.
TEST_F(FilesAheadTest, AForkEndsTheRunFirst) {
  MAKE_DRIVES_OR_SKIP(12, 4000);
  SearchRecord found;
  StartRun(found, 4);
  pid_t child = fork();
  if (child == 0) _exit(FilesAheadRunning() || HeldTemporaries() != 0 ? 1 : 0);
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (FindNext(found); FindStatus == 0; FindNext(found)) {
    EXPECT_EQ(CopyAsTheMirror(found.Name), 0) << found.Name;
    ExpectSameFile(found.Name);
  }
  EXPECT_EQ(HeldTemporaries(), 0u);
}

}  // namespace

namespace {

// Waits (at most a second) for the start of a second of the coarse clock,
// so that what follows in the next tenth of a second shares its second.
void WaitForSecondStart() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  long wait = 1000000000L - now.tv_nsec;
  if (wait < 950000000L) usleep(static_cast<useconds_t>(wait / 1000 + 1000));
}

// On an ext4 with 128-byte inodes every time is a whole second: a source
// rewritten in place (same size) within the second it was made in keeps
// its size and times. Every target still gets the bytes the source holds
// when the program copies it.
TEST_F(FilesAheadTest, ARewriteWithinTheSecondShowsOnWholeSecondTimes) {
  if (UsableProcessors() <= 1) GTEST_SKIP() << "one processor: no run ahead";
  if (!MountSecondsExt4("fs", "160M")) GTEST_SKIP() << "cannot make and mount an ext4 image here";
  constexpr int Count = 20;
  MakeHostDir("fs/src");
  MakeHostDir("fs/dst");
  MapFixtureDrive('E', "fs/src");
  MapFixtureDrive('F', "fs/dst");
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    WaitForSecondStart();
    struct timespec start {};
    clock_gettime(CLOCK_REALTIME_COARSE, &start);
    for (int index = 0; index < Count; ++index) WriteHostFile("fs/src/" + FileName(index), Content(index, 5000));
    SearchRecord found;
    FindFirst("E:\\*.*", 39, found);
    ASSERT_EQ(FindStatus, 0);
    ASSERT_EQ(CopyAsTheMirror(found.Name), 0);
    // What the workers copy ahead, they copy now.
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    for (int index = 0; index < Count; ++index) {
      if (FileName(index) == found.Name) continue;
      std::string text = Content(index + 7, 5000);
      int fd = open(Host("fs/src/" + FileName(index)).c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
      close(fd);
    }
    struct timespec changed {};
    clock_gettime(CLOCK_REALTIME_COARSE, &changed);
    for (FindNext(found); FindStatus == 0; FindNext(found)) {
      EXPECT_EQ(CopyAsTheMirror(found.Name), 0) << found.Name;
    }
    for (int index = 0; index < Count; ++index) {
      EXPECT_EQ(ReadHostFile("fs/dst/" + FileName(index)), ReadHostFile("fs/src/" + FileName(index)))
          << FileName(index);
    }
    EXPECT_EQ(HeldTemporaries(), 0u);
    for (const std::string& name : HostNames("fs/dst")) unlink(Host("fs/dst/" + name).c_str());
    if (changed.tv_sec == start.tv_sec) return;
  }
  GTEST_SKIP() << "the rewrites never fell into the second of the copies";
}

// Another process's write lease on the sources (as an SMB server's
// oplocks are): the workers never open a leased file (which would break
// the lease, and wait for its holder up to the kernel's lease-break
// time), and the run and its workers end at once.
TEST_F(FilesAheadTest, ALeasedSourceIsLeftAloneAndTheEndDoesNotWaitForIt) {
  MAKE_DRIVES_OR_SKIP(6, 3000);
  SearchRecord found;
  FindFirst("E:\\*.*", 39, found);
  ASSERT_EQ(FindStatus, 0);
  std::string first = found.Name;
  auto old = signal(SIGIO, SIG_IGN);
  std::vector<int> leased;
  for (int index = 0; index < 6; ++index) {
    if (FileName(index) == first) continue;
    int fd = open(Host("fs/src/" + FileName(index)).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    if (fcntl(fd, F_SETLEASE, F_WRLCK) != 0) {
      close(fd);
      for (int other : leased) close(other);
      signal(SIGIO, old);
      GTEST_SKIP() << "no write lease here: " << std::strerror(errno);
    }
    leased.push_back(fd);
  }
  ASSERT_EQ(CopyAsTheMirror(first), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (int fd : leased) EXPECT_EQ(fcntl(fd, F_GETLEASE), F_WRLCK) << "a lease was broken";
  auto before = std::chrono::steady_clock::now();
  ResetFilesAhead();
  auto took = std::chrono::steady_clock::now() - before;
  EXPECT_LT(took, std::chrono::seconds(1));
  for (int fd : leased) {
    fcntl(fd, F_SETLEASE, F_UNLCK);
    close(fd);
  }
  signal(SIGIO, old);
  for (FindNext(found); FindStatus == 0; FindNext(found)) {
    EXPECT_EQ(CopyAsTheMirror(found.Name), 0) << found.Name;
  }
  for (int index = 0; index < 6; ++index) ExpectSameFile(FileName(index));
}

// The ways a process may be kept from running workers, each tried in a
// child: the mirror and the removal then do all their work alone. Exit
// codes: 0 right, 1 wrong, 2 the host allows no such child.
struct AloneCase {
  const char* Name;
  // Makes the child's limits; false when it cannot.
  std::function<bool()> Limit;
};

class FilesAheadAloneTest : public FilesAheadTest, public testing::WithParamInterface<AloneCase> {
 protected:
  // The child's work; it ends the child.
  void RunAloneInChild();
};

TEST_P(FilesAheadAloneTest, EveryFileIsCopiedAndRemovedWithoutWorkers) {
  MAKE_DRIVES_OR_SKIP(12, 3000);
  // Open to the user the child may become.
  for (const char* relative : {"", "fs", "fs/src", "fs/dst"}) chmod(Host(relative).c_str(), 0777);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Nothing the child does may end up in the test's own frame: an
    // exception (a thread that cannot start) is a wrong end.
    try {
      RunAloneInChild();
    } catch (...) {
    }
    _exit(3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child was ended by signal " << WTERMSIG(status);
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "the host allows no such child";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  for (int index = 0; index < 12; ++index) {
    EXPECT_EQ(ReadHostFile("fs/dst/" + FileName(index)), Content(index, 3000)) << FileName(index);
  }
}

void FilesAheadAloneTest::RunAloneInChild() {
  {
    sigset_t before;
    pthread_sigmask(SIG_SETMASK, nullptr, &before);
    if (!GetParam().Limit()) _exit(2);
    ResetDosServices();
    MapFixtureDrive('E', "fs/src");
    MapFixtureDrive('F', "fs/dst");
    SearchRecord found;
    int copied = 0;
    bool ran = false;
    for (FindFirst("E:\\*.*", 39, found); FindStatus == 0; FindNext(found)) {
      if (CopyAsTheMirror(found.Name) == 0) ++copied;
      ran = ran || FilesAheadRunning();
    }
    int removed = 0;
    for (FindFirst("E:\\*.*", 0x2F, found); FindStatus == 0; FindNext(found)) {
      DeleteFile("E:\\" + found.Name);
      if (ReadPendingError() == 0) ++removed;
      ran = ran || HoldingFiles();
    }
    sigset_t after;
    pthread_sigmask(SIG_SETMASK, nullptr, &after);
    bool maskKept = true;
    for (int number = 1; number < NSIG; ++number) {
      maskKept = maskKept && sigismember(&before, number) == sigismember(&after, number);
    }
    _exit(copied == 12 && removed == 12 && !ran && maskKept ? 0 : 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, FilesAheadAloneTest,
    testing::Values(
        // A limit of processes that the user has reached: no thread starts.
        AloneCase{"AProcessLimitReached",
                  [] {
                    struct rlimit none {0, 0};
                    if (setrlimit(RLIMIT_NPROC, &none) != 0) return false;
                    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return false;
                    return geteuid() != 0;
                  }},
        // One processor by affinity: no worker is started to take turns
        // with the program on it.
        AloneCase{"OneProcessorByAffinity",
                  [] {
                    cpu_set_t own;
                    if (sched_getaffinity(0, sizeof own, &own) != 0) return false;
                    int first = 0;
                    while (first < CPU_SETSIZE && !CPU_ISSET(first, &own)) ++first;
                    cpu_set_t one;
                    CPU_ZERO(&one);
                    CPU_SET(first, &one);
                    return sched_setaffinity(0, sizeof one, &one) == 0;
                  }}),
    [](const testing::TestParamInfo<AloneCase>& param) { return std::string(param.param.Name); });

// Under a low limit of open files, the copies ahead leave the program its
// own descriptors: every file of a directory of 300 is copied, at each
// limit, in a child that has nothing else open.
// The later names of a file with several names are held ahead without a
// copy, in entries of the window that files before them filled (the
// window's places come round again): the search and the copy see each
// name's own attributes, never those of a file that its entry held before.
TEST_F(FilesAheadTest, ANameHeldWithoutACopyShowsItsOwnAttributes) {
  MAKE_DRIVES_OR_SKIP(260, 1000);
  std::string hidden = "0x22";
  for (int index = 0; index < 260; ++index) {
    setxattr(Host("fs/src/" + FileName(index)).c_str(), "user.DOSATTRIB", hidden.c_str(), hidden.size() + 1, 0);
  }
  // X0 ... X9 without attributes, and a second name Y0 ... Y9 of each,
  // listed after them.
  for (int index = 0; index < 10; ++index) {
    std::string first = "fs/src/X" + std::to_string(index) + ".DAT";
    WriteHostFile(first, Content(index, 1000));
    ASSERT_EQ(link(Host(first).c_str(), Host("fs/src/Y" + std::to_string(index) + ".DAT").c_str()), 0);
  }
  LetTheClockMoveOn();
  SearchRecord found;
  int copied = 0;
  for (FindFirst("E:\\*.DAT", 39, found); FindStatus == 0; FindNext(found)) {
    if (found.Name[0] == 'X' || found.Name[0] == 'Y') {
      EXPECT_EQ(found.Attr, AttrArchive) << found.Name;
    }
    ASSERT_EQ(CopyAsTheMirror(found.Name), 0) << found.Name;
    ++copied;
  }
  EXPECT_EQ(copied, 280);
  for (int index = 0; index < 10; ++index) {
    std::string second = "fs/dst/Y" + std::to_string(index) + ".DAT";
    char got[16] = {};
    EXPECT_LT(getxattr(Host(second).c_str(), "user.DOSATTRIB", got, sizeof got), 0) << second;
    EXPECT_EQ(Status(second).st_ino, Status("fs/dst/X" + std::to_string(index) + ".DAT").st_ino) << second;
  }
  EXPECT_EQ(HeldTemporaries(), 0u);
}

TEST_F(FilesAheadTest, EveryFileIsCopiedUnderALowLimitOfOpenFiles) {
  MAKE_DRIVES_OR_SKIP(300, 2000);
  for (rlim_t limit : {16, 24, 32, 64}) {
    SCOPED_TRACE("ulimit -n " + std::to_string(limit));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close_range(3, ~0U, 0);
      ResetDosServices();
      MapFixtureDrive('E', "fs/src");
      MapFixtureDrive('F', "fs/dst");
      struct rlimit low {limit, limit};
      if (setrlimit(RLIMIT_NOFILE, &low) != 0) _exit(2);
      int copied = 0;
      SearchRecord found;
      for (FindFirst("E:\\*.*", 39, found); FindStatus == 0; FindNext(found)) {
        if (CopyAsTheMirror(found.Name) == 0) ++copied;
      }
      _exit(copied == 300 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child was ended by signal " << WTERMSIG(status);
    if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "cannot lower the limit of open files";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    int same = 0;
    for (int index = 0; index < 300; ++index) {
      same += ReadHostFile("fs/dst/" + FileName(index)) == Content(index, 2000) ? 1 : 0;
    }
    EXPECT_EQ(same, 300);
    for (const std::string& name : HostNames("fs/dst")) unlink(Host("fs/dst/" + name).c_str());
  }
}

}  // namespace

namespace {

size_t ThreadsOfThisProcess() {
  size_t threads = 0;
  for (const auto& item : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)item;
    ++threads;
  }
  return threads;
}

// A run ended right after its workers were started, before they first
// ran: every worker still leaves at once (the end waits for none of them
// until its bound of 100 ms), none is left asleep (which would hang the
// exit of the program).
TEST_F(FilesAheadTest, AnEndRightAfterTheStartLeavesNoWorkerBehind) {
  MAKE_DRIVES_OR_SKIP(4, 1000);
  // A sanitizer's runtime starts a thread of its own at the first thread
  // made: have it stand before counting.
  std::thread([] {}).join();
  size_t before = ThreadsOfThisProcess();
  int waited = 0;
  for (int round = 0; round < 100; ++round) {
    SearchRecord found;
    FindFirst("E:\\*.*", 39, found);
    ASSERT_EQ(FindStatus, 0);
    // The first replacement starts the run; the reset comes at once.
    DosFile source;
    DosFile target;
    OpenFile(source, "E:\\" + found.Name, 1);
    ASSERT_EQ(ReadPendingError(), 0);
    CreateReplacement(target, "F:\\" + found.Name, 1);
    ASSERT_EQ(ReadPendingError(), 0);
    auto start = std::chrono::steady_clock::now();
    ResetDosServices();
    waited += std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(100) ? 1 : 0;
    MapFixtureDrive('E', "fs/src");
    MapFixtureDrive('F', "fs/dst");
  }
  // A loaded host may keep a worker from its processor now and then.
  EXPECT_LT(waited, 10) << "ends that waited for a worker until the bound";
  EXPECT_TRUE(WaitUntil([&] { return ThreadsOfThisProcess() <= before; }, 10000))
      << ThreadsOfThisProcess() - before << " workers left behind";
}

// The copies ahead and the held files share one pool of workers and one
// window: a removal that begins while a mirror's run has copies ready, and
// a mirror right after that removal, each finds the pool as the other left
// it. Every file is removed, then copied whole, and nothing of either run
// (a temporary, a held descriptor, a directory) stays open.
TEST_F(FilesAheadTest, ARemovalAndAMirrorTakeTurnsWithThePool) {
  MAKE_DRIVES_OR_SKIP(40, 3000);
  if (WorkerThreadCount(3) == 0) GTEST_SKIP() << "no workers here";
  auto openDescriptors = [] {
    size_t open = 0;
    for ([[maybe_unused]] const auto& item : std::filesystem::directory_iterator("/proc/self/fd")) ++open;
    return open;
  };
  auto mirror = [&] {
    SearchRecord found;
    StartRun(found, 8);
    EXPECT_FALSE(HoldingFiles());
    for (FindNext(found); FindStatus == 0; FindNext(found)) {
      EXPECT_EQ(CopyAsTheMirror(found.Name), 0) << found.Name;
    }
    for (int index = 0; index < 40; ++index) ExpectSameFile(FileName(index));
    EXPECT_FALSE(FilesAheadRunning());
    EXPECT_EQ(HeldTemporaries(), 0u);
  };
  mirror();
  for (int round = 0; round < 2; ++round) {
    SearchRecord found;
    StartRun(found, 8);
    // The mirror halts with copies ready: the removal of the target begins.
    ASSERT_TRUE(FilesAheadRunning());
    size_t before = openDescriptors();
    DeleteFile("F:\\" + found.Name);
    ASSERT_EQ(ReadPendingError(), 0);
    bool held = false;
    int removed = 1;
    for (FindFirst("F:\\*.*", 0x2F, found); FindStatus == 0; FindNext(found)) {
      DeleteFile("F:\\" + found.Name);
      EXPECT_EQ(ReadPendingError(), 0) << found.Name;
      ++removed;
      held = held || HoldingFiles();
    }
    EXPECT_FALSE(FilesAheadRunning());
    EXPECT_TRUE(held) << "the removal held no file ahead";
    EXPECT_EQ(removed, 40) << "round " << round;
    EXPECT_EQ(HeldTemporaries(), 0u);
    EXPECT_TRUE(WaitUntil([] { return FilesHeldNow() == 0; }, 10000)) << FilesHeldNow() << " held";
    // Then the whole mirror, its run started right after the removal's.
    mirror();
    EXPECT_LE(openDescriptors(), before) << "round " << round;
  }
}

}  // namespace
