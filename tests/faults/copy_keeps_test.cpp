// SPDX-License-Identifier: MIT
// What a mirror keeps of its source, field by field against the host's own
// archive copy (cp -a) of the same tree, and that the source stays exactly
// as it was on every way out: a normal run, a halt, SIGTERM, and SIGKILL
// while a read-only file's copy is under way.
#include <algorithm>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>

#include "faults/fault_fixture.h"
#include "mirror/mirror_fixture.h"
#include "support/host_state.h"
#include "support/kavrol_process.h"
#include "support/scratch_mount.h"

using namespace faults_test;

namespace {

const std::string MirrorAll = OpenMirrorMenu + "gmy" + LeaveFromMenu;

bool CommandWorks(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

void SetTimes(const std::string& path, time_t modified, long nanoseconds) {
  // The access time after the modification and change times, and within a
  // day, so that no read of the tree changes it (relatime).
  struct timespec times[2] = {{time(nullptr) + 3600, 500000001}, {modified, nanoseconds}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// A user.DOSATTRIB value as the SMB servers write it (version 5, empty
// text) with the attribute word.
std::string RecordValue(uint8_t word) {
  std::string value("\0\0\x05\0\x05\0\0\0\x11\0\0\0", 12);
  value += static_cast<char>(word);
  value += std::string(3, '\0');
  value += std::string("\x0d\x6b\xa3\xd7\x03\x92\xdd\x01", 8);
  return value;
}

void SetValue(const std::string& path, const std::string& name, const std::string& value) {
  ASSERT_EQ(lsetxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0), 0) << path << " " << name;
}

// Every case a copy keeps, below the source root (run as root); the
// private directory only `withPrivate`.
void MakeKeptTree(const FaultDrives& drives, bool withPrivate = true) {
  std::string one = drives.InSource("ONE");
  std::string priv = drives.InSource("PRIV");
  MakeDirs(one);
  struct FileCase {
    const char* Name;
    mode_t Mode;
    uid_t Owner;
    gid_t Group;
  };
  const FileCase files[] = {
      {"PRIVATE.TXT", 0600, 0, 0},   {"RUN.SH", 0755, 0, 0},        {"GROUPW.TXT", 0464, 0, 0},
      {"NONE.TXT", 0000, 0, 0},      {"SUID.BIN", 04755, 1234, 5678}, {"SGID.BIN", 02750, 0, 5678},
      {"STICKY.TXT", 01644, 0, 0},   {"OWNED.TXT", 0640, 1234, 5678}, {"XATTR.TXT", 0644, 0, 0},
      {"ACL.TXT", 0640, 0, 0},       {"HIDDEN.TXT", 0644, 0, 0},    {"SMBRO.TXT", 0644, 0, 0},
  };
  long nanoseconds = 100000001;
  for (const FileCase& file : files) {
    std::string path = one + "/" + file.Name;
    WriteFile(path, std::string("content of ") + file.Name);
    ASSERT_EQ(chown(path.c_str(), file.Owner, file.Group), 0);
    ASSERT_EQ(chmod(path.c_str(), file.Mode), 0);
  }
  SetValue(one + "/XATTR.TXT", "user.note", "kept");
  SetValue(one + "/XATTR.TXT", "trusted.note", "kept by root");
  ASSERT_TRUE(CommandWorks("setfacl -m u:1234:rw,g:5678:r,m::r " + one + "/ACL.TXT"));
  SetValue(one + "/HIDDEN.TXT", "user.DOSATTRIB", "0x22");
  SetValue(one + "/SMBRO.TXT", "user.DOSATTRIB", RecordValue(0x21));
  // A sparse file: a hole, data, and a hole at its end.
  std::string sparse = one + "/SPARSE.BIN";
  WriteFile(sparse, "");
  int fd = open(sparse.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::string data = mirror_test::Pattern(200000);
  ASSERT_EQ(pwrite(fd, data.data(), data.size(), 4 << 20), static_cast<ssize_t>(data.size()));
  ASSERT_EQ(ftruncate(fd, 12 << 20), 0);
  close(fd);
  // A private directory with a default ACL, and a file in it.
  if (withPrivate) {
    WriteFile(priv + "/FILE.TXT", "in a private directory");
    ASSERT_TRUE(CommandWorks("setfacl -d -m u:1234:rwx " + priv));
    ASSERT_EQ(chmod(priv.c_str(), 0700), 0);
  }
  ASSERT_EQ(chown(one.c_str(), 1234, 5678), 0);
  ASSERT_EQ(chmod(one.c_str(), 0750), 0);
  for (const auto& item : std::filesystem::recursive_directory_iterator(drives.Source)) {
    if (!item.is_directory()) SetTimes(item.path().string(), 1600000000, nanoseconds += 1000);
  }
  SetTimes(one, 1600000100, 300000003);
  if (withPrivate) SetTimes(priv, 1600000200, 400000004);
}

#define SKIP_UNLESS_ROOT_WITH_ACLS()                                                     \
  do {                                                                                   \
    if (geteuid() != 0) GTEST_SKIP() << "owners, trusted.* and other users need root";   \
    if (!CommandWorks("command -v setfacl")) GTEST_SKIP() << "setfacl is not installed"; \
  } while (false)

std::map<std::string, std::string> Below(const std::string& root) {
  std::map<std::string, std::string> tree = TreeStateOf(root);
  tree.erase(".");
  return tree;
}

TEST(CopyKeeps, WhatTheHostsArchiveCopyKeeps) {
  SKIP_UNLESS_ROOT_WITH_ACLS();
  FaultDrives drives;
  MakeKeptTree(drives);
  std::string archive = drives.Root / "archive";
  MakeDirs(archive);
  ASSERT_TRUE(CommandWorks("cp -a " + drives.InSource("ONE") + " " + drives.InSource("PRIV") + " " +
                           archive + "/"));

  KavrolRun run = RunKavrol(HeadlessRun(MirrorAll, drives.DriveArguments()), 60);
  ASSERT_EQ(run.ExitCode, 0) << run.Stderr << run.Screen;
  std::map<std::string, std::string> mirrored = Below(drives.Target);
  std::map<std::string, std::string> copied = Below(archive);
  // One difference on purpose: a file read-only by its permissions alone
  // has read-only stored in user.DOSATTRIB too ("0x21"), where the SMB
  // servers read it.
  for (const char* name : {"ONE/GROUPW.TXT", "ONE/NONE.TXT"}) {
    std::string& text = copied[name];
    size_t at = text.find(" xattrs");
    ASSERT_NE(at, std::string::npos);
    text.insert(at + 7, " user.DOSATTRIB=30783231");
  }
  EXPECT_EQ(mirrored, copied);
  // The sparse file kept its holes.
  struct stat sparse {};
  ASSERT_EQ(stat(drives.InTarget("ONE/SPARSE.BIN").c_str(), &sparse), 0);
  EXPECT_LT(sparse.st_blocks * 512, 1 << 20);
}

// What getfacl shows of one entry, with the path line left out.
std::string AclOf(const std::string& path) {
  std::string command = "getfacl -p --omit-header '" + path + "' 2>&1";
  std::string text;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "getfacl failed";
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
  pclose(pipe);
  return text;
}

// A target directory whose default ACL grants nobody everything: a copy of
// a file without an ACL, and a directory the mirror makes there, get what
// cp -a gives them (the source's mode, no ACL), and sources with access
// and default ACLs keep exactly theirs, nothing inherited; an attribute the
// target has of its own goes too.
TEST(CopyKeeps, NothingInheritedFromTheTargetsDefaultAcl) {
  SKIP_UNLESS_ROOT_WITH_ACLS();
  FaultDrives drives;
  std::string one = drives.InSource("ONE");
  MakeDirs(one + "/PLAIN");
  MakeDirs(one + "/ACLDIR");
  WriteFile(one + "/PRIVATE.TXT", "group reads, others do not");
  ASSERT_EQ(chmod((one + "/PRIVATE.TXT").c_str(), 0640), 0);
  WriteFile(one + "/ACL.TXT", "with an access ACL");
  ASSERT_TRUE(CommandWorks("setfacl -m u:1234:rw,m::rw " + one + "/ACL.TXT"));
  WriteFile(one + "/PLAIN/IN.TXT", "in a plain directory");
  ASSERT_EQ(chmod((one + "/PLAIN/IN.TXT").c_str(), 0600), 0);
  ASSERT_EQ(chmod((one + "/PLAIN").c_str(), 0750), 0);
  WriteFile(one + "/ACLDIR/IN.TXT", "in a directory with ACLs");
  ASSERT_TRUE(CommandWorks("setfacl -m u:1234:rx -d -m u:5678:rwx " + one + "/ACLDIR"));
  long nanoseconds = 100000001;
  for (const char* file : {"PRIVATE.TXT", "ACL.TXT", "PLAIN/IN.TXT", "ACLDIR/IN.TXT"}) {
    SetTimes(one + "/" + file, 1600000000, nanoseconds += 1000);
  }
  std::string archive = drives.Root / "archive";
  for (const std::string& into : {drives.InTarget("ONE"), archive + "/ONE"}) {
    MakeDirs(into);
    ASSERT_TRUE(CommandWorks("setfacl -d -m u:nobody:rwx " + into));
  }
  ASSERT_TRUE(CommandWorks("cp -a " + one + "/. " + archive + "/ONE/"));

  KavrolRun run = RunKavrol(HeadlessRun(MirrorAll, drives.DriveArguments()), 60);
  ASSERT_EQ(run.ExitCode, 0) << run.Stderr << run.Screen;
  StateFields fields;
  fields.DirectoryTimes = false;
  for (const char* path : {"PRIVATE.TXT", "ACL.TXT", "PLAIN", "PLAIN/IN.TXT", "ACLDIR", "ACLDIR/IN.TXT"}) {
    SCOPED_TRACE(path);
    std::string mirrored = drives.InTarget("ONE/") + path;
    std::string copied = archive + "/ONE/" + path;
    EXPECT_EQ(AclOf(mirrored), AclOf(copied));
    EXPECT_EQ(HostStateOf(mirrored, fields), HostStateOf(copied, fields));
  }
  EXPECT_EQ(AclOf(drives.InTarget("ONE/PRIVATE.TXT")), "user::rw-\ngroup::r--\nother::---\n\n");
}

// On exFAT through FUSE, whose files show the time of their writes until
// they are closed, every copy has its source's modification time.
TEST(CopyKeeps, EveryFilesTimeOnExfatThroughFuse) {
  FaultDrives drives;
  ScratchMount disk;
  MOUNT_OR_SKIP(MountImage(disk, drives.Root / "exfat.img", 32, "mkfs.exfat", "exfat",
                           "mount.exfat-fuse", drives.Target, mountReason_));
  std::vector<std::string> dirs = MakeInScanOrder(drives.Source, {"ONE", "TWO"});
  std::vector<std::string> files;
  time_t modified = 1600000000;
  for (const std::string& dir : dirs) {
    for (const char* name : {"A.TXT", "B.TXT", "C.TXT", "D.TXT"}) {
      std::string path = dir + "/" + name;
      WriteFile(drives.InSource(path), "content of " + path);
      SetTimes(drives.InSource(path), modified += 86400 + 2, 0);
      files.push_back(path);
    }
  }
  KavrolRun run = RunKavrol(HeadlessRun(MirrorAll, drives.DriveArguments()), 60);
  ASSERT_EQ(run.ExitCode, 0) << run.Stderr << run.Screen;
  for (const std::string& path : files) {
    struct stat source {};
    struct stat copy {};
    ASSERT_EQ(stat(drives.InSource(path).c_str(), &source), 0) << path;
    ASSERT_EQ(stat(drives.InTarget(path).c_str(), &copy), 0) << path;
    EXPECT_EQ(copy.st_mtim.tv_sec, source.st_mtim.tv_sec) << path;
  }
}

// The source's whole state, the change times included, and of the file
// outside the drives that one of its files is a hard link of.
std::map<std::string, std::string> SourceState(const FaultDrives& drives) {
  StateFields fields;
  fields.ChangeTime = true;
  fields.DirectoryTimes = false;  // listing a directory is reading it
  std::map<std::string, std::string> state = TreeStateOf(drives.Source, fields);
  std::map<std::string, std::string> outside = TreeStateOf(drives.Outside, fields);
  for (const auto& [path, text] : outside) state["outside/" + path] = text;
  return state;
}

// Run by a user who owns the tree (the test is root and starts the program
// as that user): the same against the user's own `cp -a`, and the source is
// as it was. Read-only files need their conversion without any change of
// the host file, which a user could not undo on a file it may not write.
TEST(CopyKeeps, AsTheUserWhoOwnsTheTree) {
  SKIP_UNLESS_ROOT_WITH_ACLS();
  constexpr uid_t User = 1234;
  FaultDrives drives;
  ASSERT_EQ(chmod(drives.Root.Path.c_str(), 0755), 0);
  std::string one = drives.InSource("ONE");
  MakeDirs(one);
  struct FileCase {
    const char* Name;
    mode_t Mode;
    const char* Value;
  };
  const FileCase files[] = {{"RO.TXT", 0444, nullptr},      {"GROUPW.TXT", 0464, nullptr},
                            {"HIDDEN.TXT", 0644, "0x22"},   {"RUN.SH", 0750, nullptr},
                            {"PRIVATE.TXT", 0600, nullptr}, {"SMB.TXT", 0644, nullptr}};
  for (const FileCase& file : files) {
    std::string path = one + "/" + file.Name;
    WriteFile(path, std::string("owned by the user: ") + file.Name);
    if (file.Value != nullptr) SetValue(path, "user.DOSATTRIB", file.Value);
    SetValue(path, "user.note", file.Name);
  }
  SetValue(one + "/SMB.TXT", "user.DOSATTRIB", RecordValue(0x27));
  for (const FileCase& file : files) {
    std::string path = one + "/" + file.Name;
    ASSERT_EQ(chown(path.c_str(), User, User), 0);
    ASSERT_EQ(chmod(path.c_str(), file.Mode), 0);
    SetTimes(path, 1600000000, 700000007);
  }
  for (const std::string& directory : {drives.Source, one, drives.Target, drives.Outside}) {
    ASSERT_EQ(chown(directory.c_str(), User, User), 0);
  }
  SetTimes(one, 1600000100, 300000003);
  std::map<std::string, std::string> before = SourceState(drives);
  std::string archive = drives.Root / "archive";
  MakeDirs(archive);
  ASSERT_EQ(chown(archive.c_str(), User, User), 0);
  ASSERT_TRUE(CommandWorks("setpriv --reuid=1234 --regid=1234 --clear-groups cp -a " + one + " " + archive + "/"));

  KavrolProcess kavrol;
  ASSERT_TRUE(StartKavrol(kavrol, HeadlessRun(MirrorAll, drives.DriveArguments()), RunOn::Headless, User));
  BackgroundRun run = FinishKavrol(kavrol, 60);
  ASSERT_EQ(run.ExitCode, 0) << run.Stderr << run.Screen;
  EXPECT_EQ(SourceState(drives), before);
  std::map<std::string, std::string> mirrored = Below(drives.Target);
  std::map<std::string, std::string> copied = Below(archive);
  for (const char* name : {"ONE/RO.TXT", "ONE/GROUPW.TXT"}) {
    std::string& text = copied[name];
    size_t at = text.find(" xattrs");
    ASSERT_NE(at, std::string::npos);
    text.insert(at + 7, " user.DOSATTRIB=30783231");
  }
  EXPECT_EQ(mirrored, copied);
}

// The tree (one directory), and a read-only file of 300 kB hard-linked from
// outside the drives.
void MakeSourceTree(const FaultDrives& drives) {
  MakeKeptTree(drives, false);
  std::string big = drives.InSource("ONE/BIG.RO");
  WriteFile(big, mirror_test::Pattern(300000));
  ASSERT_EQ(chmod(big.c_str(), 0464), 0);
  SetValue(big, "user.DOSATTRIB", RecordValue(0x23));
  ASSERT_EQ(link(big.c_str(), drives.InOutside("linked").c_str()), 0);
}

// The names in ONE in the order the search reports them start with the big
// read-only file: it is renamed until they do (in name order a leading 0
// puts it before the letters at once).
void PutBigFileFirst(const FaultDrives& drives) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    std::vector<std::string> names = ListingOrder(drives.InSource("ONE"));
    if (!names.empty() && names.front().size() > 4 && names.front().substr(names.front().size() - 3) == ".RO") {
      return;
    }
    std::string old = drives.InSource("ONE/" + (attempt == 0 ? std::string("BIG.RO") : "0B" + std::to_string(attempt - 1) + ".RO"));
    std::string renamed = drives.InSource("ONE/0B" + std::to_string(attempt) + ".RO");
    ASSERT_EQ(rename(old.c_str(), renamed.c_str()), 0);
  }
  GTEST_SKIP() << "no name of the read-only file is listed first in this directory";
}

TEST(CopyKeeps, TheSourceAfterARunAndAHalt) {
  SKIP_UNLESS_ROOT_WITH_ACLS();
  for (const char* keys : {"gmy<Idle><Esc><Esc>y", "gmy<Esc>y"}) {
    SCOPED_TRACE(keys);
    FaultDrives drives;
    MakeSourceTree(drives);
    std::map<std::string, std::string> before = SourceState(drives);
    // Nothing in the source directory is written, closed after writing,
    // changed in its metadata, made, moved or deleted.
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, drives.InSource("ONE").c_str(),
                                IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_CREATE | IN_DELETE |
                                    IN_MOVED_FROM | IN_MOVED_TO),
              0);
    KavrolRun run = RunKavrol(HeadlessRun(OpenMirrorMenu + keys, drives.DriveArguments()), 60);
    EXPECT_EQ(run.ExitCode, 0) << run.Stderr << run.Screen;
    char events[4096];
    ssize_t length = read(watch, events, sizeof events);
    close(watch);
    EXPECT_LT(length, 0) << "the source directory saw changes";
    EXPECT_EQ(SourceState(drives), before);
    EXPECT_FALSE(HasTemporary(TreeOf(drives.Target)));
  }
}

// The temporaries a process holds open: their status.
std::vector<struct stat> HeldTemporaries(pid_t pid) {
  std::vector<struct stat> held;
  std::string directory = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code error;
  for (const auto& item : std::filesystem::directory_iterator(directory, error)) {
    std::string text = std::filesystem::read_symlink(item.path(), error).string();
    if (error) continue;
    if (text.find("/#") == std::string::npos && text.find("/.kavrol-") == std::string::npos) continue;
    struct stat status {};
    if (stat(item.path().c_str(), &status) == 0) held.push_back(status);
  }
  return held;
}

struct EndCase {
  const char* Name;
  int Signal;
  bool OnTmpfs;
};

class CopyKeepsOnSignal : public testing::TestWithParam<EndCase> {};

// The copy of the read-only file is complete in its temporary, not yet put
// in place, when the halt question after its last block waits: the signal
// comes then. Nothing of the copy is left, the source is as it was.
TEST_P(CopyKeepsOnSignal, DuringAReadOnlyFilesCopy) {
  SKIP_UNLESS_ROOT_WITH_ACLS();
  SKIP_WITHOUT_TERMINAL_RUNS();
  const EndCase& c = GetParam();
  FaultDrives drives;
  ScratchMount mount;
  if (c.OnTmpfs) MOUNT_OR_SKIP(MountTmpfs(mount, drives.Target, 64 << 20, mountReason_));
  MakeSourceTree(drives);
  PutBigFileFirst(drives);
  if (testing::Test::IsSkipped()) return;
  std::map<std::string, std::string> before = SourceState(drives);

  KavrolProcess kavrol;
  ASSERT_TRUE(StartKavrol(kavrol, TerminalRun(OpenMirrorMenu + "gmy<Esc>", drives.DriveArguments()),
                          RunOn::Terminal));
  ASSERT_TRUE(WaitForKeyWait(kavrol, 20000)) << DrawnText(TerminalOutputSoFar(kavrol));
  ASSERT_TRUE(HoldsTemporary(kavrol.Pid)) << "not at the halt question";
  // The read-only file's copy, whole and for the owner alone; the next
  // files may be copied ahead already, each into a temporary without a name.
  std::vector<struct stat> held = HeldTemporaries(kavrol.Pid);
  auto whole = std::find_if(held.begin(), held.end(),
                            [](const struct stat& status) { return status.st_size == 300000; });
  ASSERT_NE(whole, held.end());
  EXPECT_EQ(whole->st_mode & 077, 0u) << std::oct << whole->st_mode;
  for (const struct stat& status : held) EXPECT_EQ(status.st_nlink, 0u);
  EXPECT_EQ(SourceState(drives), before);
  SignalKavrol(kavrol, c.Signal);
  BackgroundRun run = FinishKavrol(kavrol);
  if (c.Signal != SIGKILL) {
    EXPECT_EQ(run.ExitCode, 128 + c.Signal);
  }
  EXPECT_EQ(SourceState(drives), before);
  Tree target = TreeOf(drives.Target);
  EXPECT_FALSE(HasTemporary(target));
  for (const auto& [path, node] : target) EXPECT_NE(node.Kind, 'f') << path;
}

INSTANTIATE_TEST_SUITE_P(Faults, CopyKeepsOnSignal,
                         testing::Values(EndCase{"Term", SIGTERM, false}, EndCase{"Kill", SIGKILL, false},
                                         EndCase{"KillOnTmpfs", SIGKILL, true}),
                         [](const testing::TestParamInfo<EndCase>& param) {
                           return std::string(param.param.Name);
                         });

}  // namespace
