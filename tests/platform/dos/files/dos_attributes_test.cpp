// SPDX-License-Identifier: MIT
#include "platform/dos/files/dos_attributes.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos/dos_fixture.h"
#include "platform/dos/basics/dos_services.h"

namespace {

TEST(DosAttributeValue, ParsesTheHexForm) {
  uint8_t bits = 0;
  EXPECT_TRUE(ParseDosAttributeValue("0x22", bits));
  EXPECT_EQ(bits, 0x22);
  // Read-only is taken from it too; the directory and higher bits are not.
  EXPECT_TRUE(ParseDosAttributeValue("0x37", bits));
  EXPECT_EQ(bits, 0x27);
  EXPECT_TRUE(ParseDosAttributeValue("0X4", bits));
  EXPECT_EQ(bits, 0x04);
  // The string form followed by a NUL and more data, as SMB servers write it.
  EXPECT_TRUE(ParseDosAttributeValue(std::string_view("0x20\0\x03\x00", 7), bits));
  EXPECT_EQ(bits, 0x20);
  EXPECT_FALSE(ParseDosAttributeValue("0x", bits));
  EXPECT_FALSE(ParseDosAttributeValue("22", bits));
  EXPECT_FALSE(ParseDosAttributeValue("", bits));
}

class AttributeTest : public DosFixture {
 protected:
  void SetUp() override {
    DosFixture::SetUp();
    MapFixtureDrive('C', "c");
    WriteHostFile("c/F", "data");
    MakeHostDir("c/D");
  }
  std::string StoredValue(const std::string& relative) {
    char value[64];
    ssize_t length = lgetxattr(Host(relative).c_str(), DosAttributeName, value, sizeof value);
    return length < 0 ? "" : std::string(value, static_cast<size_t>(length));
  }
  mode_t Mode(const std::string& relative) {
    struct stat status {};
    lstat(Host(relative).c_str(), &status);
    return status.st_mode & 07777;
  }
};

TEST_F(AttributeTest, WithoutTheExtendedAttribute) {
  EXPECT_EQ(GetFileAttributes("F"), AttrArchive);
  EXPECT_EQ(FindStatus, 0);
  EXPECT_EQ(GetFileAttributes("D"), AttrDirectory);
  WriteHostFile("c/.dot", "");
  EXPECT_EQ(GetFileAttributes(".dot"), AttrArchive | AttrHidden);
  EXPECT_EQ(GetFileAttributes("MISSING"), 0);
  EXPECT_EQ(FindStatus, DosFileNotFound);
  EXPECT_EQ(GetFileAttributes("NODIR\\F"), 0);
  EXPECT_EQ(FindStatus, DosPathNotFound);
  EXPECT_EQ(PendingError, 0);
}

TEST_F(AttributeTest, ReadOnlyIsTheOwnersWritePermission) {
  chmod(Host("c/F").c_str(), 0664);
  SetFileAttributes("F", AttrReadOnly | AttrArchive);
  EXPECT_EQ(FindStatus, 0);
  EXPECT_EQ(Mode("c/F"), 0444u);
  EXPECT_EQ(GetFileAttributes("F"), AttrReadOnly | AttrArchive);
  // Cleared, it is a view: the host file stays as it is until a write
  // through the layer needs it writable.
  SetFileAttributes("F", AttrArchive);
  EXPECT_EQ(GetFileAttributes("F"), AttrArchive);
  EXPECT_EQ(Mode("c/F"), 0444u);
  DosFile file;
  OpenFile(file, "F", 1);
  ASSERT_EQ(ReadPendingError(), 0);
  EXPECT_EQ(Mode("c/F"), 0444u);
  EXPECT_EQ(WriteBlock(file, "w", 1), 1u);
  EXPECT_EQ(ReadPendingError(), 0);
  CloseFile(file);
  EXPECT_EQ(Mode("c/F"), 0644u);
  EXPECT_EQ(GetFileAttributes("F"), AttrArchive);
  // Group write alone does not make a file writable to DOS; set read-only
  // again, it keeps the write bits of the group.
  chmod(Host("c/F").c_str(), 0464);
  EXPECT_EQ(GetFileAttributes("F"), AttrReadOnly | AttrArchive);
  SetFileAttributes("F", AttrReadOnly | AttrArchive);
  EXPECT_EQ(Mode("c/F"), 0464u);
  // The view made real; plain archive leaves no extended attribute behind.
  if (FixtureHasXattrs()) {
    EXPECT_EQ(StoredValue("c/F"), "0x20");
  }
  WriteHostFile("c/G", "");
  chmod(Host("c/G").c_str(), 0444);
  SetFileAttributes("G", AttrArchive);
  DosFile other;
  CreateFile(other, "G", 1);
  ASSERT_EQ(ReadPendingError(), 0);
  CloseFile(other);
  EXPECT_EQ(Mode("c/G"), 0644u);
  EXPECT_EQ(StoredValue("c/G"), "");
}

TEST_F(AttributeTest, HiddenSystemAndArchiveInTheExtendedAttribute) {
  if (!FixtureHasXattrs()) GTEST_SKIP() << "the fixture's file system keeps no user xattrs";
  SetFileAttributes("F", AttrHidden | AttrSystem | AttrReadOnly);
  EXPECT_EQ(FindStatus, 0);
  EXPECT_EQ(StoredValue("c/F"), "0x7");
  EXPECT_EQ(GetFileAttributes("F"), AttrHidden | AttrSystem | AttrReadOnly);
  // Read back from a value another program wrote.
  ASSERT_EQ(setxattr(Host("c/D").c_str(), DosAttributeName, "0x12", 4, 0), 0);
  EXPECT_EQ(GetFileAttributes("D"), AttrDirectory | AttrHidden);
  ASSERT_EQ(setxattr(Host("c/D").c_str(), DosAttributeName, "0x30", 4, 0), 0);
  EXPECT_EQ(GetFileAttributes("D"), AttrDirectory | AttrArchive);
  // Taking bits away is a view that the host file does not see; a value,
  // once there, follows every change that adds one.
  SetFileAttributes("F", AttrArchive);
  EXPECT_EQ(StoredValue("c/F"), "0x7");
  EXPECT_EQ(GetFileAttributes("F"), AttrArchive);
  SetFileAttributes("F", 0);
  EXPECT_EQ(GetFileAttributes("F"), 0);
  SetFileAttributes("F", AttrHidden | AttrSystem | AttrReadOnly | AttrArchive);
  EXPECT_EQ(StoredValue("c/F"), "0x27");
  EXPECT_EQ(GetFileAttributes("F"), AttrHidden | AttrSystem | AttrReadOnly | AttrArchive);
  SetFileAttributes("F", 0);
  // The hidden bit of a dot name needs no value.
  WriteHostFile("c/.dot", "");
  SetFileAttributes(".dot", AttrHidden | AttrArchive);
  EXPECT_EQ(StoredValue("c/.dot"), "");
  SetFileAttributes(".dot", AttrHidden | AttrSystem | AttrArchive);
  EXPECT_EQ(StoredValue("c/.dot"), "0x26");
  // The search shows the same attributes.
  EXPECT_EQ(SearchAll("F", 0), (std::vector<FoundEntry>{{"F", 0}}));
  SetFileAttributes("F", AttrSystem);
  EXPECT_EQ(SearchAll("F", 0), std::vector<FoundEntry>{});
  EXPECT_EQ(SearchAll("F", AttrSystem), (std::vector<FoundEntry>{{"F", AttrSystem}}));
}

TEST_F(AttributeTest, DirectoryAndVolumeBitsAreNotSet) {
  SetFileAttributes("F", AttrDirectory | AttrVolumeLabel | AttrArchive);
  EXPECT_EQ(FindStatus, 0);
  EXPECT_EQ(GetFileAttributes("F"), AttrArchive);
}

TEST_F(AttributeTest, AFileSystemWithoutExtendedAttributesDropsThoseBits) {
  if (!MountFixtureFs("ram", "ramfs", "")) GTEST_SKIP() << "cannot mount a ramfs here";
  ASSERT_TRUE(MapDrive('R', Host("ram")));
  WriteHostFile("ram/F", "");
  SetFileAttributes("R:F", AttrHidden | AttrSystem | AttrReadOnly);
  EXPECT_EQ(FindStatus, 0);
  EXPECT_EQ(GetFileAttributes("R:F"), AttrReadOnly | AttrArchive);
  SetFileAttributes("R:F", AttrArchive);
  EXPECT_EQ(GetFileAttributes("R:F"), AttrArchive);
}

TEST_F(AttributeTest, ALinkToAFileKeepsItsOwnAttributes) {
  chmod(Host("c/F").c_str(), 0444);
  MakeHostLink("F", "c/LINK");
  EXPECT_EQ(GetFileAttributes("LINK"), AttrArchive);
  SetFileAttributes("LINK", AttrHidden | AttrSystem);
  EXPECT_EQ(FindStatus, 0);
  SetFileAttributes("LINK", AttrArchive);
  EXPECT_EQ(FindStatus, 0);
  // What it points to is never touched.
  EXPECT_EQ(Mode("c/F"), 0444u);
  EXPECT_EQ(StoredValue("c/F"), "");
  EXPECT_EQ(GetFileAttributes("F"), AttrReadOnly | AttrArchive);
}

TEST_F(AttributeTest, AReadOnlyFileSystemRefusesChanges) {
  if (!MountFixtureFs("ro", "tmpfs", "size=1m")) GTEST_SKIP() << "cannot mount a tmpfs here";
  WriteHostFile("ro/F", "");
  ASSERT_EQ(mount(nullptr, Host("ro").c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  ASSERT_TRUE(MapDrive('R', Host("ro")));
  EXPECT_EQ(GetFileAttributes("R:F"), AttrArchive);
  SetFileAttributes("R:F", AttrReadOnly);
  EXPECT_EQ(FindStatus, DosWriteProtected);
}

// The attributes of every kind of entry read the same whether the layer
// reads them by name (getxattrat) or opens each entry.
class AttributeReadTest : public AttributeTest {
 protected:
  void SetUp() override {
    AttributeTest::SetUp();
    if (!FixtureHasXattrs()) GTEST_SKIP() << "the fixture's file system keeps no user xattrs";
    WriteHostFile("c/HIDDEN", "");
    Store("c/HIDDEN", "0x22");
    WriteHostFile("c/JUNK", "");
    Store("c/JUNK", "junk");
    WriteHostFile("c/LONG", "");
    Store("c/LONG", "0x4" + std::string(300, '0'));
    WriteHostFile("c/RO", "");
    Store("c/RO", "0x24");
    chmod(Host("c/RO").c_str(), 0444);
    Store("c/D", "0x16");
    WriteHostFile("c/.dot", "");
    MakeHostLink("HIDDEN", "c/LINK");
  }
  void Store(const std::string& relative, const std::string& value) {
    ASSERT_EQ(setxattr(Host(relative).c_str(), DosAttributeName, value.data(), value.size(), 0), 0);
  }
  std::vector<FoundEntry> Expected() const {
    return {{".dot", AttrHidden | AttrArchive},
            {"D", AttrDirectory | AttrHidden | AttrSystem},
            {"F", AttrArchive},
            {"HIDDEN", AttrHidden | AttrArchive},
            {"JUNK", AttrArchive},
            {"LINK", AttrArchive},
            {"LONG", AttrArchive},
            {"RO", AttrReadOnly | AttrSystem | AttrArchive}};
  }
  // What the search gives, sorted by name, where each read by name agrees
  // (else an entry with attribute 255 follows).
  std::vector<FoundEntry> ReadAll() const {
    std::vector<FoundEntry> found = SearchAll("*.*", 63);
    std::sort(found.begin(), found.end(),
              [](const FoundEntry& a, const FoundEntry& b) { return a.Name < b.Name; });
    for (const FoundEntry& entry : found) {
      if (GetFileAttributes(entry.Name) != entry.Attr) {
        found.push_back({entry.Name, 255});
        break;
      }
    }
    return found;
  }
};

TEST_F(AttributeReadTest, ByNameAndByOpeningTheEntry) {
  EXPECT_EQ(ReadAll(), Expected());
  UseXattrAt = false;
  EXPECT_EQ(ReadAll(), Expected());
}

}  // namespace

namespace {

// The stored attributes a search read of a file serve a later operation on
// it while its change time stays. Whatever changes them right after the
// search looked at the file must still be seen: on the fixture's file
// system, on a tmpfs, and on an ext4 with 128-byte inodes, whose change
// times are whole seconds (so that a change within the second of the look
// keeps the change time the look saw); the file changed last in the same
// tick as the look, or a few ticks before it.
class ChangeAfterSearchTest : public AttributeTest {
 protected:
  // Mounts a small ext4 with 128-byte inodes at the fixture's `relative`.
  bool MountSecondsExt4(const std::string& relative) {
    std::string image = Host("ext4.img");
    MakeHostDir(relative);
    std::string make = "truncate -s 8M '" + image + "' && mkfs.ext4 -q -F -I 128 '" + image +
                       "' > /dev/null 2>&1 && mount -o loop '" + image + "' '" + Host(relative) +
                       "' > /dev/null 2>&1";
    if (std::system(make.c_str()) != 0) return false;
    Mounts.push_back(Host(relative));
    return true;
  }
  void Store(const std::string& relative, const char* value) {
    ASSERT_EQ(setxattr(Host(relative).c_str(), DosAttributeName, value, strlen(value), 0), 0);
  }
};

// Waits (at most a second) for the start of a second of the coarse clock,
// so that what follows in the next tenth of a second shares its second.
void WaitForSecondStart() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  long wait = 1000000000L - now.tv_nsec;
  if (wait < 900000000L) usleep(static_cast<useconds_t>(wait / 1000 + 1000));
}

TEST_F(ChangeAfterSearchTest, AChangeRightAfterTheSearchIsSeen) {
  struct Place {
    const char* Name;
    std::string Relative;
    bool Mounted;
  };
  std::vector<Place> places{{"fixture", "c/P", true},
                            {"tmpfs", "c/T", MountFixtureFs("c/T", "tmpfs", "size=1m")},
                            {"ext4 in seconds", "c/E", MountSecondsExt4("c/E")}};
  MakeHostDir("c/P");
  int ran = 0;
  for (const Place& place : places) {
    if (!place.Mounted || !FixtureHasXattrs()) continue;
    for (int pauseMs : {0, 40}) {
      SCOPED_TRACE(std::string(place.Name) + ", last change " + std::to_string(pauseMs) +
                   " ms before the search");
      const std::string dir = place.Relative + "/";
      const std::string dos = place.Relative.substr(2) + "\\";
      WaitForSecondStart();
      WriteHostFile(dir + "HIDE", "");
      Store(dir + "HIDE", "0x20");
      WriteHostFile(dir + "LOCK", "");
      Store(dir + "LOCK", "0x20");
      WriteHostFile(dir + "FREE", "");
      Store(dir + "FREE", "0x21");
      if (pauseMs > 0) usleep(static_cast<useconds_t>(pauseMs * 1000));
      SearchRecord record;

      FindFirst(dos + "HIDE", 0x27, record);
      ASSERT_EQ(FindStatus, 0);
      EXPECT_EQ(record.Attr, AttrArchive);
      Store(dir + "HIDE", "0x22");
      EXPECT_EQ(GetFileAttributes(dos + "HIDE"), AttrHidden | AttrArchive);

      FindFirst(dos + "LOCK", 0x27, record);
      EXPECT_EQ(record.Attr, AttrArchive);
      Store(dir + "LOCK", "0x21");
      DeleteFile(dos + "LOCK");
      EXPECT_EQ(ReadPendingError(), DosAccessDenied);
      EXPECT_TRUE(HostExists(dir + "LOCK"));

      FindFirst(dos + "FREE", 0x27, record);
      EXPECT_EQ(record.Attr, AttrReadOnly | AttrArchive);
      ASSERT_EQ(removexattr(Host(dir + "FREE").c_str(), DosAttributeName), 0);
      DeleteFile(dos + "FREE");
      EXPECT_EQ(ReadPendingError(), 0);
      EXPECT_FALSE(HostExists(dir + "FREE"));

      for (const char* name : {"HIDE", "LOCK"}) unlink(Host(dir + name).c_str());
      ++ran;
    }
  }
  if (ran == 0) GTEST_SKIP() << "the fixture's file system keeps no user xattrs";
}

}  // namespace

#if defined(__x86_64__)
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/ucontext.h>
#include <sys/wait.h>

#include <atomic>

namespace {

// A seccomp filter that answers EPERM to the calls that read extended
// attributes by name (getxattrat 464, listxattrat 465), as container
// runtimes do with calls they do not know: the attributes are still read
// right, the other way, and the refused calls are not asked again for
// every file. The filter traps the calls, and the trap counts them and
// answers EPERM. In a child, which the filter stays with.
std::atomic<int> RefusedCalls{0};

void RefuseCall(int, siginfo_t*, void* context) {
  auto* machine = static_cast<ucontext_t*>(context);
  machine->uc_mcontext.gregs[REG_RAX] = -EPERM;
  RefusedCalls.fetch_add(1);
}

bool RefuseXattrAtCalls() {
  struct sigaction trap {};
  trap.sa_sigaction = RefuseCall;
  trap.sa_flags = SA_SIGINFO;
  if (sigaction(SIGSYS, &trap, nullptr) != 0) return false;
  struct sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 464, 1, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 465, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog program {static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

class AttributeCallsRefusedTest : public DosFixture {};

TEST_F(AttributeCallsRefusedTest, ByAFilterTheAttributesAreReadTheOtherWay) {
  if (!FixtureHasXattrs()) GTEST_SKIP() << "no user extended attributes here";
  constexpr int Count = 40;
  MakeHostDir("c");
  for (int index = 0; index < Count; ++index) {
    std::string relative = "c/F" + std::to_string(index) + ".TXT";
    WriteHostFile(relative, "x");
    if (index % 2 == 0) {
      ASSERT_EQ(setxattr(Host(relative).c_str(), DosAttributeName, "0x22", 4, 0), 0);
    }
  }
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Exit codes: 0 right, 1 an attribute read wrong, 3 the refused calls
    // asked again and again, 2 no such filter here.
    if (!RefuseXattrAtCalls()) _exit(2);
    ResetDosServices();
    MapFixtureDrive('C', "c");
    int right = 0;
    for (const FoundEntry& entry : SearchAll("C:\\*.*", 0x27)) {
      int index = std::atoi(entry.Name.c_str() + 1);
      uint8_t expected = index % 2 == 0 ? AttrHidden | AttrArchive : AttrArchive;
      right += entry.Attr == expected ? 1 : 0;
    }
    if (right != Count) _exit(1);
    _exit(RefusedCalls.load() <= 2 ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "no seccomp filter can be set here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
#endif
