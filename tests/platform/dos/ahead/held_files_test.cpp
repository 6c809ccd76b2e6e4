// SPDX-License-Identifier: MIT
// The files held for their deletion: while the files of a directory are
// deleted as its search reports them, worker threads hold the next ones
// open. Whatever happens to those files meanwhile, every search step and
// every deletion gives what the files are, nobody watching sees the
// holding, and nothing stays held once the search is over.
#include "platform/dos/ahead/held_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos/dos_fixture.h"
#include "platform/dos/basics/dos_services.h"
#include "platform/dos/workers/worker_threads.h"
#include "support/kavrol_process.h"

namespace {

using namespace std::string_literals;

// The removal's search: read-only, hidden, system, volume label, archive.
constexpr uint8_t RemovalMask = 0x2F;

class HeldFilesTest : public DosFixture {
 protected:
  // A run holds fewer files ahead where the limit of open files is low:
  // the limit is raised for the test, where the hard limit lets it.
  void SetUp() override {
    DosFixture::SetUp();
    // The cases name files by their place in the host's listing.
    SetHostListingOrder(true);
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &OwnLimit), 0);
    struct rlimit raised = OwnLimit;
    if (raised.rlim_cur != RLIM_INFINITY && raised.rlim_cur < WantedLimit) {
      raised.rlim_cur = raised.rlim_max == RLIM_INFINITY || raised.rlim_max >= WantedLimit ? WantedLimit
                                                                                          : raised.rlim_max;
      ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
    }
    LimitRaised = raised.rlim_cur == RLIM_INFINITY || raised.rlim_cur >= WantedLimit;
  }

  void TearDown() override {
    DosFixture::TearDown();
    setrlimit(RLIMIT_NOFILE, &OwnLimit);
  }

  // Drive E on a tmpfs of its own (a file system the runs keep to), with
  // the directory D whose files are deleted.
  bool MakeDrive() {
    if (!MountFixtureFs("fs", "tmpfs", "size=64m")) return false;
    MakeHostDir("fs/D");
    MapFixtureDrive('E', "fs");
    return true;
  }

  static std::string FileName(int index) {
    std::string digits = std::to_string(index);
    return "F" + std::string(3 - digits.size(), '0') + digits + ".DAT";
  }

  void StoreAttributes(const std::string& relative, const std::string& value) const {
    ASSERT_EQ(setxattr(Host(relative).c_str(), "user.DOSATTRIB", value.data(), value.size(), 0), 0)
        << relative;
  }

  static constexpr rlim_t WantedLimit = 1024;
  struct rlimit OwnLimit {};
  bool LimitRaised = false;

  std::string StoredAttributes(const std::string& relative) const {
    char value[256];
    ssize_t size = getxattr(Host(relative).c_str(), "user.DOSATTRIB", value, sizeof value);
    return size < 0 ? std::string() : std::string(value, static_cast<size_t>(size));
  }

  // Files whose change time is the clock's present tick are never read
  // ahead: the clock moves on first.
  static void LetTheClockMoveOn() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

  // A file of the drive deleted, so that the next search of files starts a
  // run.
  void DeleteOneFileFirst() {
    WriteHostFile("fs/SCRATCH.TMP", "scratch");
    DeleteFile("E:\\SCRATCH.TMP");
    ASSERT_EQ(ReadPendingError(), 0);
  }

  // `count` plain files in D, a file of the drive deleted first, and the
  // search of D begun, which starts a run.
  void StartSearchOfPlainFiles(int count, SearchRecord& record) {
    for (int index = 0; index < count; ++index) WriteHostFile("fs/D/" + FileName(index), "plain");
    LetTheClockMoveOn();
    DeleteOneFileFirst();
    FindFirst("E:\\D\\*.*", RemovalMask, record);
    ASSERT_EQ(FindStatus, 0);
    ASSERT_TRUE(HoldingFiles());
  }

  // The names of the directory's host listing, in its order: the order in
  // which the search reports them.
  std::vector<std::string> ListingOrder(const std::string& relative) const {
    std::vector<std::string> names;
    DIR* directory = opendir(Host(relative).c_str());
    if (directory == nullptr) return names;
    while (struct dirent* item = readdir(directory)) {
      if (item->d_name[0] != '.') names.emplace_back(item->d_name);
    }
    closedir(directory);
    return names;
  }

  // The descriptors of this process that lead to something below the
  // directory (deleted files included, the directory itself not).
  size_t DescriptorsBelow(const std::string& relative) const {
    std::string prefix = std::filesystem::canonical(Host(relative)).string() + "/";
    size_t found = 0;
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator("/proc/self/fd", error)) {
      std::error_code gone;
      std::string target = std::filesystem::read_symlink(item.path(), gone).string();
      if (!gone && target.compare(0, prefix.size(), prefix) == 0) ++found;
    }
    return found;
  }

  // Whether a descriptor of this process leads to the file.
  static bool DescriptorOf(const std::string& canonicalPath) {
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator("/proc/self/fd", error)) {
      std::error_code gone;
      if (std::filesystem::read_symlink(item.path(), gone).string() == canonicalPath && !gone) return true;
    }
    return false;
  }

  // After the search: every descriptor of the run closed.
  void ExpectNothingHeld(const std::string& relative) const {
    EXPECT_FALSE(HoldingFiles());
    EXPECT_TRUE(WaitUntil([] { return FilesHeldNow() == 0; }, 10000)) << FilesHeldNow() << " held";
    EXPECT_TRUE(WaitUntil([&] { return DescriptorsBelow(relative) == 0; }, 10000))
        << DescriptorsBelow(relative) << " descriptors still lead below " << relative;
  }
};

#define MAKE_DRIVE_OR_SKIP()                                                                    \
  if (std::thread::hardware_concurrency() <= 1) GTEST_SKIP() << "one processor: no workers";    \
  if (!LimitRaised) GTEST_SKIP() << "the limit of open files is too low for a run";             \
  if (!MakeDrive()) GTEST_SKIP() << "cannot mount a tmpfs here";                                \
  if (!FixtureHasXattrs()) GTEST_SKIP() << "no user extended attributes here"

// A file as made for the removal: its stored attributes (the value of
// user.DOSATTRIB; none when empty), its mode, and the attributes a search
// must report for it.
struct FileKind {
  std::string Stored;
  mode_t Mode;
  uint8_t Attr;
  bool ManyNames = false;  // a list of extended attributes longer than 1 KiB
};

// The record form: no hex text, version 5 (its fields from byte 8), the
// attribute word valid.
const std::string RecordForm =
    "\0\0"s + "\5\0\5\0"s + "\0\0"s + "\1\0\0\0"s + "\x26\0\0\0"s + std::string(8, '\0');

const std::vector<FileKind> Kinds = {
    {"", 0644, AttrArchive},
    {"0x21", 0644, AttrReadOnly | AttrArchive},
    {"0x22", 0644, AttrHidden | AttrArchive},
    {"0x24", 0644, AttrSystem | AttrArchive},
    {"", 0444, AttrReadOnly | AttrArchive},
    {"0x22", 0444, AttrReadOnly | AttrHidden | AttrArchive},
    {"0x0", 0644, 0},
    {"0x31", 0644, AttrReadOnly | AttrArchive},  // no directory bit on a file
    {"junk", 0644, AttrArchive},
    {RecordForm, 0644, AttrHidden | AttrSystem | AttrArchive},
    {"0x22", 0644, AttrHidden | AttrArchive, true},
    {"0x27", 0600, AttrReadOnly | AttrHidden | AttrSystem | AttrArchive},
};

// The removal's loop over a whole directory, most of it held: each file is
// reported with its own attributes, size and name, once; the read-only ones
// are refused and stay, every other one goes; and once the read-only ones
// are made writable, the directory goes too.
TEST_F(HeldFilesTest, TheRemovalsLoopSeesAndDeletesEveryFileAsItIs) {
  MAKE_DRIVE_OR_SKIP();
  constexpr int Count = 200;
  for (int index = 0; index < Count; ++index) {
    const FileKind& kind = Kinds[static_cast<size_t>(index) % Kinds.size()];
    std::string relative = "fs/D/" + FileName(index);
    WriteHostFile(relative, std::string(static_cast<size_t>(index) * 3 + 1, 'x'));
    if (kind.ManyNames) {
      for (int name = 0; name < 12; ++name) {
        std::string key = "user.note-" + std::to_string(name) + std::string(100, 'n');
        ASSERT_EQ(setxattr(Host(relative).c_str(), key.c_str(), "v", 1, 0), 0);
      }
    }
    if (!kind.Stored.empty()) StoreAttributes(relative, kind.Stored);
    if (index % 5 == 0) {
      ASSERT_EQ(setxattr(Host(relative).c_str(), "user.note", "kept", 4, 0), 0);
    }
    ASSERT_EQ(chmod(Host(relative).c_str(), kind.Mode), 0);
  }
  LetTheClockMoveOn();
  DeleteOneFileFirst();

  std::map<std::string, FoundEntry> reported;
  std::map<std::string, int64_t> sizes;
  std::map<std::string, uint16_t> codes;
  bool heldSeen = false;
  SearchRecord record;
  FindFirst("E:\\D\\*.*", RemovalMask, record);
  ASSERT_EQ(FindStatus, 0);
  // The workers hold what they may before the first deletion, so that most
  // files are reported and deleted while held.
  ASSERT_TRUE(WaitUntil([] { return FilesHeldNow() >= 100; }, 10000)) << FilesHeldNow() << " held";
  while (FindStatus == 0) {
    heldSeen = heldSeen || HoldingFiles();
    EXPECT_TRUE(reported.emplace(record.Name, FoundEntry{record.Name, record.Attr}).second)
        << record.Name << " reported twice";
    sizes[record.Name] = record.Size;
    DeleteFile("E:\\D\\" + record.Name);
    codes[record.Name] = ReadPendingError();
    FindNext(record);
  }
  EXPECT_EQ(FindStatus, DosNoMoreFiles);
  EXPECT_TRUE(heldSeen);

  std::vector<std::string> readOnly;
  for (int index = 0; index < Count; ++index) {
    const FileKind& kind = Kinds[static_cast<size_t>(index) % Kinds.size()];
    std::string name = FileName(index);
    ASSERT_TRUE(reported.count(name)) << name << " not reported";
    EXPECT_EQ(reported[name], (FoundEntry{name, kind.Attr}));
    EXPECT_EQ(sizes[name], index * 3 + 1) << name;
    bool refused = (kind.Attr & AttrReadOnly) != 0;
    EXPECT_EQ(codes[name], refused ? DosAccessDenied : 0) << name;
    EXPECT_EQ(HostExists("fs/D/" + name), refused) << name;
    if (refused) readOnly.push_back(name);
  }
  EXPECT_EQ(reported.size(), static_cast<size_t>(Count));
  ExpectNothingHeld("fs/D");

  for (const std::string& name : readOnly) {
    SetFileAttributes("E:\\D\\" + name, AttrArchive);
    EXPECT_EQ(FindStatus, 0) << name;
    DeleteFile("E:\\D\\" + name);
    EXPECT_EQ(ReadPendingError(), 0) << name;
  }
  RemoveDirectory("E:\\D");
  EXPECT_EQ(ReadPendingError(), 0);
  EXPECT_FALSE(HostExists("fs/D"));
}

// A name in the middle of the listing that the workers do not hold (a file
// of another file system bound on it) is looked at by the search itself:
// it is reported as that file, never with the look of a file held after
// it, and every file held is still reported as itself.
TEST_F(HeldFilesTest, ANameNotHeldIsReportedAsItself) {
  MAKE_DRIVE_OR_SKIP();
  constexpr int Count = 10;
  for (int index = 0; index < Count; ++index) {
    WriteHostFile("fs/D/" + FileName(index), std::string(static_cast<size_t>(index) + 1, 'h'));
    StoreAttributes("fs/D/" + FileName(index), index % 2 ? "0x22" : "0x24");
  }
  std::string bound = ListingOrder("fs/D")[Count / 2];
  WriteHostFile("outside.dat", std::string(777, 'o'));
  if (mount(Host("outside.dat").c_str(), Host("fs/D/" + bound).c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "cannot bind mount here";
  }
  Mounts.push_back(Host("fs/D/" + bound));
  LetTheClockMoveOn();
  DeleteOneFileFirst();

  std::map<std::string, std::pair<uint8_t, int64_t>> reported;
  SearchRecord record;
  FindFirst("E:\\D\\*.*", RemovalMask, record);
  ASSERT_EQ(FindStatus, 0);
  ASSERT_TRUE(WaitUntil([] { return FilesHeldNow() >= static_cast<size_t>(Count - 2); }, 10000))
      << FilesHeldNow() << " held";
  for (; FindStatus == 0; FindNext(record)) {
    reported[record.Name] = {record.Attr, record.Size};
    if (record.Name != bound) {
      DeleteFile("E:\\D\\" + record.Name);
      EXPECT_EQ(ReadPendingError(), 0) << record.Name;
    }
  }
  ASSERT_EQ(reported.size(), static_cast<size_t>(Count));
  for (int index = 0; index < Count; ++index) {
    std::string name = FileName(index);
    if (name == bound) {
      EXPECT_EQ(reported[name], std::make_pair(AttrArchive, int64_t{777})) << name;
    } else {
      uint8_t attr = AttrArchive | (index % 2 ? AttrHidden : AttrSystem);
      EXPECT_EQ(reported[name], std::make_pair(attr, int64_t{index + 1})) << name;
    }
  }
  UnmountFixtureFs("fs/D/" + bound);
  ExpectNothingHeld("fs/D");
}

// Files of the run's directory that no worker holds when their deletion
// comes (made after the listing) are held by the program itself for their
// unlink: each is still deleted as it stands (a read-only one refused and
// left whole), and no descriptor of either stays once the listing ends.
TEST_F(HeldFilesTest, AFileNoWorkerHoldsIsDeletedAsItStandsAndLetGo) {
  MAKE_DRIVE_OR_SKIP();
  constexpr int Count = 10;
  SearchRecord record;
  ASSERT_NO_FATAL_FAILURE(StartSearchOfPlainFiles(Count, record));
  WriteHostFile("fs/D/LATE.DAT", std::string(4096, 'l'));
  WriteHostFile("fs/D/LATERO.DAT", "read-only");
  ASSERT_EQ(chmod(Host("fs/D/LATERO.DAT").c_str(), 0444), 0);
  for (const char* name : {"LATERO.DAT", "LATE.DAT", "LATERO.DAT"}) {
    DeleteFile("E:\\D\\"s + name);
    EXPECT_EQ(ReadPendingError(), std::string(name) == "LATE.DAT" ? 0 : DosAccessDenied) << name;
  }
  for (; FindStatus == 0; FindNext(record)) {
    DeleteFile("E:\\D\\" + record.Name);
    uint16_t code = ReadPendingError();
    EXPECT_EQ(code, record.Name == "LATERO.DAT" ? DosAccessDenied : 0) << record.Name;
  }
  EXPECT_EQ(HostNames("fs/D"), std::vector<std::string>{"LATERO.DAT"});
  EXPECT_EQ(ReadHostFile("fs/D/LATERO.DAT"), "read-only");
  ExpectNothingHeld("fs/D");
}

// A deleted file's storage is given back while the search still goes on,
// not only once it ends, and all of it once it ends.
TEST_F(HeldFilesTest, DeletedFilesGiveTheirSpaceBackDuringTheSearch) {
  MAKE_DRIVE_OR_SKIP();
  constexpr int Count = 100;
  constexpr int Deleted = 80;
  constexpr uint64_t Size = 256 << 10;
  auto freeBytes = [&] {
    struct statvfs status {};
    EXPECT_EQ(statvfs(Host("fs").c_str(), &status), 0);
    return static_cast<uint64_t>(status.f_bavail) * status.f_frsize;
  };
  uint64_t empty = freeBytes();
  for (int index = 0; index < Count; ++index) {
    WriteHostFile("fs/D/" + FileName(index), std::string(Size, 's'));
  }
  LetTheClockMoveOn();
  DeleteOneFileFirst();
  uint64_t full = freeBytes();
  ASSERT_GE(empty - full, Count * Size);

  SearchRecord record;
  FindFirst("E:\\D\\*.*", RemovalMask, record);
  ASSERT_EQ(FindStatus, 0);
  ASSERT_TRUE(WaitUntil([] { return FilesHeldNow() >= static_cast<size_t>(Count - 1); }, 10000))
      << FilesHeldNow() << " held";
  for (int step = 0; step < Deleted; ++step) {
    ASSERT_EQ(FindStatus, 0);
    DeleteFile("E:\\D\\" + record.Name);
    ASSERT_EQ(ReadPendingError(), 0) << record.Name;
    FindNext(record);
  }
  ASSERT_TRUE(HoldingFiles());
  // The last few deleted may wait for the next descriptors given back.
  EXPECT_TRUE(WaitUntil([&] { return freeBytes() >= full + Deleted / 2 * Size; }, 10000))
      << (freeBytes() - full) / Size << " files' space given back of " << Deleted;
  for (; FindStatus == 0; FindNext(record)) DeleteFile("E:\\D\\" + record.Name);
  EXPECT_EQ(ReadPendingError(), 0);
  ExpectNothingHeld("fs/D");
  EXPECT_TRUE(WaitUntil([&] { return freeBytes() >= empty; }, 10000))
      << (empty - freeBytes()) / Size << " files' space still held";
}

// The processor time of every thread of the process but this one, in
// milliseconds.
double OtherThreadsMs() {
  struct timespec all {};
  struct timespec own {};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &all);
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &own);
  return static_cast<double>(all.tv_sec - own.tv_sec) * 1e3 +
         static_cast<double>(all.tv_nsec - own.tv_nsec) / 1e6;
}

// Workers look out for the program's next word only while it speaks: once
// it has been silent a moment, while a run stands (the program waits in the
// middle of a directory) or after it, they keep no processor busy.
TEST_F(HeldFilesTest, TheWorkersKeepNoProcessorBusyWhileTheProgramIsSilent) {
  MAKE_DRIVE_OR_SKIP();
  constexpr int Count = 100;
  for (int index = 0; index < Count; ++index) WriteHostFile("fs/D/" + FileName(index), "file");
  LetTheClockMoveOn();
  DeleteOneFileFirst();
  // A worker that never slept would take the whole span of each look.
  auto expectQuiet = [](const char* when) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    double before = OtherThreadsMs();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LT(OtherThreadsMs() - before, 100.0) << when;
  };

  SearchRecord record;
  FindFirst("E:\\D\\*.*", RemovalMask, record);
  ASSERT_EQ(FindStatus, 0);
  ASSERT_TRUE(WaitUntil([] { return FilesHeldNow() >= static_cast<size_t>(Count - 1); }, 10000))
      << FilesHeldNow() << " held";
  for (int step = 0; step < Count / 2; ++step) {
    ASSERT_EQ(FindStatus, 0);
    DeleteFile("E:\\D\\" + record.Name);
    ASSERT_EQ(ReadPendingError(), 0) << record.Name;
    FindNext(record);
  }
  ASSERT_TRUE(HoldingFiles());
  expectQuiet("in the middle of the directory");
  for (; FindStatus == 0; FindNext(record)) DeleteFile("E:\\D\\" + record.Name);
  EXPECT_EQ(ReadPendingError(), 0);
  ExpectNothingHeld("fs/D");
  expectQuiet("after the search");
}

// What the name holds once the program has come to it.
enum class Left { Nothing, TheFile, AnotherFile, ADirectory };

// A change by someone else to a file the run already holds, made before the
// program reaches it: the deletion decides on the file as it stands then.
struct ChangeCase {
  const char* Name;
  const char* StoredBefore;  // the file's stored attributes when held ("" none)
  mode_t ModeBefore;
  // Given the file's path and a directory on the same file system.
  std::function<void(const std::string& path, const std::string& away)> Change;
  uint16_t Code;  // the deletion of the name
  Left After;
  int Reported;  // the name's attributes as the search reports it, -1 for not reported
};

class HeldFilesChangeTest : public HeldFilesTest, public testing::WithParamInterface<ChangeCase> {};

const std::string HeldContent = "the held file";
const std::string OtherContent = "another file";

void PutFile(const std::string& path, const std::string& content, const char* stored) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  if (*stored != '\0') {
    ASSERT_EQ(setxattr(path.c_str(), "user.DOSATTRIB", stored, std::strlen(stored), 0), 0);
  }
}

// When the change comes: before the search comes to the file, or between
// the search's report of it and its deletion.
enum class When { BeforeTheReport, BeforeTheDeletion };

TEST_P(HeldFilesChangeTest, TheDeletionTakesTheFileAsItStandsThen) {
  MAKE_DRIVE_OR_SKIP();
  const ChangeCase& change = GetParam();
  MakeHostDir("fs/AWAY");
  for (When when : {When::BeforeTheReport, When::BeforeTheDeletion}) {
    bool late = when == When::BeforeTheDeletion;
    SCOPED_TRACE(late ? "changed between the report and the deletion" : "changed before the report");
    const std::string dir = late ? "fs/L" : "fs/D";
    const std::string dos = late ? "E:\\L\\" : "E:\\D\\";
    MakeHostDir(dir);
    for (int index = 0; index < 8; ++index) WriteHostFile(dir + "/" + FileName(index), "plain");
    // The file the search reports last is the one changed, held longest.
    std::string target = ListingOrder(dir).back();
    std::string path = Host(dir + "/" + target);
    PutFile(path, HeldContent, change.StoredBefore);
    ASSERT_EQ(chmod(path.c_str(), change.ModeBefore), 0);
    std::string held = std::filesystem::canonical(path).string();
    LetTheClockMoveOn();
    DeleteOneFileFirst();

    SearchRecord record;
    FindFirst(dos + "*.*", RemovalMask, record);
    ASSERT_EQ(FindStatus, 0);
    ASSERT_TRUE(HoldingFiles());
    ASSERT_TRUE(WaitUntil([&] { return DescriptorOf(held); }, 10000)) << target << " never held";
    if (!late) change.Change(path, Host("fs/AWAY"));

    std::map<std::string, uint16_t> codes;
    int reported = -1;
    for (; FindStatus == 0; FindNext(record)) {
      // The search reports the name as it stands when it comes to it.
      if (record.Name == target) {
        reported = record.Attr;
        if (late) {
          change.Change(path, Host("fs/AWAY"));
          // Any other look at the name in between sees the change too.
          if (change.Reported >= 0) {
            EXPECT_EQ(GetFileAttributes(dos + target), change.Reported);
          }
        }
      }
      DeleteFile(dos + record.Name);
      codes[record.Name] = ReadPendingError();
    }
    // Reported before the change, the file shows what it held until then.
    bool readOnlyBefore = std::string(change.StoredBefore) == "0x21" || (change.ModeBefore & 0200) == 0;
    int before = readOnlyBefore ? (AttrReadOnly | AttrArchive) : AttrArchive;
    EXPECT_EQ(reported, late ? before : change.Reported);
    // A name gone before the search came to it may go unreported: its
    // deletion is then tried afterwards.
    if (!codes.count(target)) {
      DeleteFile(dos + target);
      codes[target] = ReadPendingError();
    }
    EXPECT_EQ(codes[target], change.Code);
    for (const auto& [name, code] : codes) {
      if (name != target) {
        EXPECT_EQ(code, 0) << name;
      }
    }
    EXPECT_EQ(codes.size(), 8u);

    struct stat status {};
    bool present = lstat(path.c_str(), &status) == 0;
    switch (change.After) {
      case Left::Nothing: EXPECT_FALSE(present); break;
      case Left::TheFile: EXPECT_EQ(ReadHostFile(dir + "/" + target), HeldContent); break;
      case Left::AnotherFile: EXPECT_EQ(ReadHostFile(dir + "/" + target), OtherContent); break;
      case Left::ADirectory: EXPECT_TRUE(present && S_ISDIR(status.st_mode)); break;
    }
    EXPECT_EQ(HostNames(dir), present ? std::vector<std::string>{target} : std::vector<std::string>{});
    // Whatever was moved away is whole.
    for (const std::string& name : HostNames("fs/AWAY")) {
      EXPECT_EQ(ReadHostFile("fs/AWAY/" + name), name == "HELD" ? HeldContent : OtherContent) << name;
      std::filesystem::remove_all(Host("fs/AWAY/" + name));
    }
    ExpectNothingHeld(dir);
    ExpectNothingHeld("fs/AWAY");
  }
}

void MoveAway(const std::string& path, const std::string& away) {
  ASSERT_EQ(rename(path.c_str(), (away + "/HELD").c_str()), 0);
}

void ReplaceByFile(const std::string& path, const std::string& away, const char* stored) {
  PutFile(away + "/NEW", OtherContent, stored);
  ASSERT_EQ(rename((away + "/NEW").c_str(), path.c_str()), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, HeldFilesChangeTest,
    testing::Values(
        ChangeCase{"StoredReadOnly", "0x20", 0644,
                   [](const std::string& path, const std::string&) {
                     ASSERT_EQ(setxattr(path.c_str(), "user.DOSATTRIB", "0x21", 4, 0), 0);
                   },
                   DosAccessDenied, Left::TheFile, 0x21},
        ChangeCase{"StoredReadOnlyWhereNoneWas", "", 0644,
                   [](const std::string& path, const std::string&) {
                     ASSERT_EQ(setxattr(path.c_str(), "user.DOSATTRIB", "0x21", 4, 0), 0);
                   },
                   DosAccessDenied, Left::TheFile, 0x21},
        ChangeCase{"ModeReadOnly", "", 0644,
                   [](const std::string& path, const std::string&) {
                     ASSERT_EQ(chmod(path.c_str(), 0444), 0);
                   },
                   DosAccessDenied, Left::TheFile, 0x21},
        ChangeCase{"StoredReadOnlyRemoved", "0x21", 0644,
                   [](const std::string& path, const std::string&) {
                     ASSERT_EQ(removexattr(path.c_str(), "user.DOSATTRIB"), 0);
                   },
                   0, Left::Nothing, 0x20},
        ChangeCase{"StoredReadOnlyCleared", "0x21", 0644,
                   [](const std::string& path, const std::string&) {
                     ASSERT_EQ(setxattr(path.c_str(), "user.DOSATTRIB", "0x20", 4, 0), 0);
                   },
                   0, Left::Nothing, 0x20},
        ChangeCase{"ModeWritable", "", 0444,
                   [](const std::string& path, const std::string&) {
                     ASSERT_EQ(chmod(path.c_str(), 0644), 0);
                   },
                   0, Left::Nothing, 0x20},
        ChangeCase{"RenamedAway", "", 0644, MoveAway, DosFileNotFound, Left::Nothing, -1},
        ChangeCase{"ReplacedByAReadOnlyFile", "", 0644,
                   [](const std::string& path, const std::string& away) {
                     ReplaceByFile(path, away, "0x21");
                   },
                   DosAccessDenied, Left::AnotherFile, 0x21},
        ChangeCase{"ReplacedByAWritableFile", "0x21", 0644,
                   [](const std::string& path, const std::string& away) { ReplaceByFile(path, away, ""); },
                   0, Left::Nothing, 0x20},
        ChangeCase{"ReplacedByADirectory", "", 0644,
                   [](const std::string& path, const std::string& away) {
                     MoveAway(path, away);
                     ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
                   },
                   DosAccessDenied, Left::ADirectory, -1},
        // A link goes, never what it leads to.
        ChangeCase{"ReplacedByALinkToAReadOnlyFile", "", 0644,
                   [](const std::string& path, const std::string& away) {
                     PutFile(away + "/NEW", OtherContent, "0x21");
                     ASSERT_EQ(unlink(path.c_str()), 0);
                     ASSERT_EQ(symlink("../AWAY/NEW", path.c_str()), 0);
                   },
                   0, Left::Nothing, 0x20}),
    [](const testing::TestParamInfo<ChangeCase>& param) { return std::string(param.param.Name); });

// A watcher of the directory learns of the deletions only: the holding
// opens, reads and closes nothing it could see.
TEST_F(HeldFilesTest, AWatcherSeesOnlyTheDeletions) {
  MAKE_DRIVE_OR_SKIP();
  constexpr int Count = 40;
  std::set<std::string> made;
  for (int index = 0; index < Count; ++index) {
    std::string relative = "fs/D/" + FileName(index);
    WriteHostFile(relative, std::string(100, 'w'));
    if (index % 3 == 0) StoreAttributes(relative, "0x22");
    made.insert(FileName(index));
  }
  LetTheClockMoveOn();
  DeleteOneFileFirst();
  int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, Host("fs/D").c_str(), IN_ALL_EVENTS), 0);

  SearchRecord record;
  FindFirst("E:\\D\\*.*", RemovalMask, record);
  ASSERT_EQ(FindStatus, 0);
  // The first file is looked at before the run starts, the ordinary way.
  std::string first = record.Name;
  ASSERT_TRUE(WaitUntil([] { return FilesHeldNow() >= static_cast<size_t>(Count - 1); }, 10000))
      << FilesHeldNow() << " held";
  for (; FindStatus == 0; FindNext(record)) {
    DeleteFile("E:\\D\\" + record.Name);
    EXPECT_EQ(ReadPendingError(), 0) << record.Name;
  }
  ExpectNothingHeld("fs/D");

  std::set<std::string> deleted;
  alignas(struct inotify_event) char buffer[64 * 1024];
  for (ssize_t length; (length = read(watch, buffer, sizeof buffer)) > 0;) {
    for (ssize_t at = 0; at < length;) {
      const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
      EXPECT_FALSE(event->mask & IN_Q_OVERFLOW);
      // Events of the directory itself (its listing) carry no name.
      if (event->len == 0) continue;
      std::string name = event->name;
      if (event->mask & IN_DELETE) deleted.insert(name);
      if (name != first) {
        EXPECT_EQ(event->mask & ~static_cast<uint32_t>(IN_DELETE | IN_ATTRIB), 0u)
            << name << ": event 0x" << std::hex << event->mask;
      }
    }
  }
  close(watch);
  EXPECT_EQ(deleted, made);
}

// A search left before its end, however it is left, leaves nothing held,
// and every file it did not delete is as it was: content, mode, stored
// attributes and times.
struct LeaveCase {
  const char* Name;
  std::function<void()> Leave;
};

class HeldFilesLeaveTest : public HeldFilesTest, public testing::WithParamInterface<LeaveCase> {};

TEST_P(HeldFilesLeaveTest, NothingStaysHeldAndNothingChanged) {
  MAKE_DRIVE_OR_SKIP();
  constexpr int Count = 60;
  MakeHostDir("fs/OTHER");
  for (int index = 0; index < 3; ++index) WriteHostFile("fs/OTHER/" + FileName(index), "other");
  for (int index = 0; index < Count; ++index) {
    std::string relative = "fs/D/" + FileName(index);
    WriteHostFile(relative, "content of " + FileName(index));
    if (index % 4 == 1) StoreAttributes(relative, index % 8 == 1 ? "0x22" : "0x24");
  }
  LetTheClockMoveOn();
  std::map<std::string, struct stat> before;
  for (int index = 0; index < Count; ++index) {
    struct stat status {};
    ASSERT_EQ(lstat(Host("fs/D/" + FileName(index)).c_str(), &status), 0);
    before[FileName(index)] = status;
  }
  DeleteOneFileFirst();

  SearchRecord record;
  FindFirst("E:\\D\\*.*", RemovalMask, record);
  ASSERT_EQ(FindStatus, 0);
  ASSERT_TRUE(WaitUntil([] { return FilesHeldNow() >= static_cast<size_t>(Count - 1); }, 10000))
      << FilesHeldNow() << " held";
  std::set<std::string> deleted;
  for (int step = 0; step < 5 && FindStatus == 0; ++step) {
    DeleteFile("E:\\D\\" + record.Name);
    ASSERT_EQ(ReadPendingError(), 0) << record.Name;
    deleted.insert(record.Name);
    FindNext(record);
  }
  // The search stands at a file it reported and that is not deleted.
  ASSERT_EQ(FindStatus, 0);
  ASSERT_TRUE(HoldingFiles());
  GetParam().Leave();
  ExpectNothingHeld("fs/D");
  ExpectNothingHeld("fs/OTHER");

  for (int index = 0; index < Count; ++index) {
    std::string name = FileName(index);
    std::string relative = "fs/D/" + name;
    if (deleted.count(name)) {
      EXPECT_FALSE(HostExists(relative)) << name;
      continue;
    }
    struct stat status {};
    ASSERT_EQ(lstat(Host(relative).c_str(), &status), 0) << name;
    const struct stat& old = before[name];
    EXPECT_EQ(status.st_ino, old.st_ino) << name;
    EXPECT_EQ(status.st_mode, old.st_mode) << name;
    EXPECT_EQ(status.st_nlink, old.st_nlink) << name;
    EXPECT_EQ(status.st_size, old.st_size) << name;
    EXPECT_TRUE(status.st_ctim.tv_sec == old.st_ctim.tv_sec && status.st_ctim.tv_nsec == old.st_ctim.tv_nsec)
        << name << ": changed";
    EXPECT_TRUE(status.st_atim.tv_sec == old.st_atim.tv_sec && status.st_atim.tv_nsec == old.st_atim.tv_nsec)
        << name << ": read";
    EXPECT_EQ(ReadHostFile(relative), "content of " + name);
    EXPECT_EQ(StoredAttributes(relative), index % 4 != 1 ? "" : index % 8 == 1 ? "0x22" : "0x24") << name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ways, HeldFilesLeaveTest,
    testing::Values(
        LeaveCase{"AnotherSearchToItsEnd",
                  [] { EXPECT_EQ(SearchNames("E:\\OTHER\\*.*", RemovalMask).size(), 3u); }},
        LeaveCase{"ASearchThatFindsNothing",
                  [] {
                    SearchRecord other;
                    FindFirst("E:\\D\\NOSUCH.*", RemovalMask, other);
                    EXPECT_EQ(FindStatus, DosNoMoreFiles);
                  }},
        LeaveCase{"TheReset", [] { ResetDosServices(); }}),
    [](const testing::TestParamInfo<LeaveCase>& param) { return std::string(param.param.Name); });

}  // namespace

namespace {

// A held file answers only for its own directory: when the directory of
// the run is moved away and another put at its name, with files of the same
// names that are read-only, each deletion refuses the newcomer (which an
// unchanged held file of the moved directory would have let go), and
// nothing of either directory is lost but the file deleted before.
TEST_F(HeldFilesTest, ADirectoryPutAtTheRunsNameIsLookedAtItself) {
  MAKE_DRIVE_OR_SKIP();
  constexpr int Count = 10;
  SearchRecord record;
  ASSERT_NO_FATAL_FAILURE(StartSearchOfPlainFiles(Count, record));
  ASSERT_TRUE(WaitUntil([] { return FilesHeldNow() >= static_cast<size_t>(Count - 1); }, 10000))
      << FilesHeldNow() << " held";
  std::string first = record.Name;
  DeleteFile("E:\\D\\" + first);
  ASSERT_EQ(ReadPendingError(), 0);
  FindNext(record);
  ASSERT_EQ(FindStatus, 0);
  EXPECT_EQ(record.Attr, AttrArchive);

  ASSERT_EQ(rename(Host("fs/D").c_str(), Host("fs/GONE").c_str()), 0);
  MakeHostDir("fs/D");
  for (int index = 0; index < Count; ++index) {
    std::string relative = "fs/D/" + FileName(index);
    WriteHostFile(relative, "newcomer");
    ASSERT_EQ(chmod(Host(relative).c_str(), 0444), 0);
  }
  DeleteFile("E:\\D\\" + record.Name);
  EXPECT_EQ(ReadPendingError(), DosAccessDenied) << record.Name;
  for (FindNext(record); FindStatus == 0; FindNext(record)) {
    DeleteFile("E:\\D\\" + record.Name);
    EXPECT_EQ(ReadPendingError(), DosAccessDenied) << record.Name;
  }
  for (int index = 0; index < Count; ++index) {
    std::string name = FileName(index);
    EXPECT_EQ(ReadHostFile("fs/D/" + name), "newcomer") << name;
    if (name != first) {
      EXPECT_EQ(ReadHostFile("fs/GONE/" + name), "plain") << name;
    }
  }
  ExpectNothingHeld("fs/GONE");
  ExpectNothingHeld("fs/D");
}

// Waits (at most a second) for the start of a second of the coarse clock,
// so that what follows in the next tenth of a second shares its second.
void WaitForSecondStart() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  long wait = 1000000000L - now.tv_nsec;
  if (wait < 950000000L) usleep(static_cast<useconds_t>(wait / 1000 + 1000));
}

// On an ext4 with 128-byte inodes every change time is a whole second: a
// change within the second of the worker's look keeps the change time the
// look saw. Files made and then changed within one second are still
// deleted as they stand: one given the stored read-only bit, and one moved
// away with a read-only newcomer put at its name, are both refused.
TEST_F(HeldFilesTest, ChangesWithinTheSecondOfTheLookShowOnWholeSecondTimes) {
  if (UsableProcessors() <= 1) GTEST_SKIP() << "one processor: no workers";
  if (!LimitRaised) GTEST_SKIP() << "the limit of open files is too low for a run";
  if (!MountSecondsExt4("fs")) GTEST_SKIP() << "cannot make and mount an ext4 image here";
  MakeHostDir("fs/D");
  MakeHostDir("fs/AWAY");
  MapFixtureDrive('E', "fs");
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    WaitForSecondStart();
    struct timespec start {};
    clock_gettime(CLOCK_REALTIME_COARSE, &start);
    for (int index = 0; index < 8; ++index) WriteHostFile("fs/D/" + FileName(index), "plain");
    std::vector<std::string> order = ListingOrder("fs/D");
    std::string stored = order[order.size() - 1];
    std::string swapped = order[order.size() - 2];
    DeleteOneFileFirst();
    SearchRecord record;
    FindFirst("E:\\D\\*.*", RemovalMask, record);
    ASSERT_EQ(FindStatus, 0);
    // The workers have looked at every file (where they hold them at all).
    WaitUntil([] { return FilesHeldNow() >= 7; }, 200);
    ASSERT_EQ(setxattr(Host("fs/D/" + stored).c_str(), "user.DOSATTRIB", "0x21", 4, 0), 0);
    ASSERT_EQ(rename(Host("fs/D/" + swapped).c_str(), Host("fs/AWAY/HELD").c_str()), 0);
    WriteHostFile("fs/AWAY/NEW", "newcomer");
    ASSERT_EQ(chmod(Host("fs/AWAY/NEW").c_str(), 0444), 0);
    ASSERT_EQ(rename(Host("fs/AWAY/NEW").c_str(), Host("fs/D/" + swapped).c_str()), 0);
    struct timespec changed {};
    clock_gettime(CLOCK_REALTIME_COARSE, &changed);
    std::map<std::string, uint16_t> codes;
    for (; FindStatus == 0; FindNext(record)) {
      DeleteFile("E:\\D\\" + record.Name);
      codes[record.Name] = ReadPendingError();
    }
    EXPECT_EQ(codes[stored], DosAccessDenied);
    EXPECT_EQ(codes[swapped], DosAccessDenied);
    EXPECT_EQ(ReadHostFile("fs/D/" + swapped), "newcomer");
    EXPECT_TRUE(HostExists("fs/D/" + stored));
    ExpectNothingHeld("fs/D");
    chmod(Host("fs/D/" + swapped).c_str(), 0644);
    for (const std::string& name : HostNames("fs/D")) unlink(Host("fs/D/" + name).c_str());
    unlink(Host("fs/AWAY/HELD").c_str());
    // Only a run whose changes fell into the second of the looks tells.
    if (changed.tv_sec == start.tv_sec) return;
  }
  GTEST_SKIP() << "the changes never fell into the second of the looks";
}

}  // namespace
