// SPDX-License-Identifier: MIT
// The ring in which the kernel tells the tree watch of its wake-ups: a
// change is seen through it, and seen as well where the host refuses the
// ring (a seccomp filter answering EPERM or ENOSYS to io_uring_setup) or
// where one of its polls ends with an error; a burst of wake-ups that
// overfills it loses nothing; a child of a fork takes nothing from the
// parent's ring; and a look while nothing changed makes no host call at
// all.
//
// Each case runs in a child in a world of its own: a mount namespace of
// its own, its root a fresh tmpfs (with /proc), so that no other process's
// change reaches its watch and what is told is only what the case did.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/dos/dos_fixture.h"
#include "platform/dos/basics/dos_services.h"
#include "platform/dos/drives/tree_watch.h"
#include "support/refusing_filter.h"

#ifdef KAVROL_HAVE_SECCOMP
#include <seccomp.h>
#endif

namespace {

// The exit codes of a child besides its own: it could not make its world,
// or the host gives no io_uring.
constexpr int NoWorld = 2;
constexpr int NoRing = 3;

class TreeWatchRingTest : public DosFixture {
 protected:
  // Runs `body` in a child whose root is a fresh tmpfs at Host(place), in
  // a mount namespace of its own; gives its exit code, or 128 and the
  // signal that ended it.
  int RunInOwnWorld(const std::string& place, const std::function<int()>& body) {
    MakeHostDir(place);
    std::string root = Host(place);
    std::fflush(nullptr);
    pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
      if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount("tmpfs", root.c_str(), "tmpfs", 0, "size=4m") != 0 ||
          mkdir((root + "/proc").c_str(), 0755) != 0 ||
          mount("proc", (root + "/proc").c_str(), "proc", 0, nullptr) != 0 || chroot(root.c_str()) != 0 ||
          chdir("/") != 0) {
        _exit(NoWorld);
      }
      _exit(body());
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // Creates the file and gives the code.
  static uint16_t Create(const std::string& name) {
    DosFile file;
    CreateFile(file, name, 1);
    uint16_t error = ReadPendingError();
    if (error == 0) CloseFile(file);
    return error;
  }

  static bool Exists(const char* path) { return access(path, F_OK) == 0; }
};

#define SKIP_WITHOUT_FILTERS()                                                  \
  do {                                                                          \
    std::string unavailable = RefusingFiltersUnavailable();                     \
    if (!unavailable.empty()) GTEST_SKIP() << unavailable;                      \
  } while (false)

// What happens to the ring of a case, and when.
struct RingCase {
  const char* What;
  int Refusal;      // the errno a filter answers to io_uring_setup, 0: none
  int Cancel;       // the poll that ends with an error: 0 none, 1 the
                    // watch's, 2 the mount table's
  int CancelBefore; // the step before which it ends: 0 the mount, 1 the
                    // look after the mount, 2 the rename
};

std::string CaseName(const testing::TestParamInfo<RingCase>& info) { return info.param.What; }

class TreeWatchRingCases : public TreeWatchRingTest, public testing::WithParamInterface<RingCase> {};

// E:\A\B is kept; then a tmpfs is mounted over it, unmounted, and B is
// renamed: each is seen by the next operation, whatever the ring did.
TEST_P(TreeWatchRingCases, AChangeIsSeen) {
  const RingCase& ring = GetParam();
  if (ring.Refusal != 0) SKIP_WITHOUT_FILTERS();
  std::vector<sock_filter> filter;
  if (ring.Refusal != 0) {
    filter = RefusingFilter({SYS_io_uring_setup}, ring.Refusal);
    ASSERT_FALSE(filter.empty());
  }
  const bool ringAfter = ring.Refusal == 0 && ring.Cancel == 0;
  int code = RunInOwnWorld("world", [&]() {
    // Exit codes 10 and up: the step that went wrong.
    if (!filter.empty() && !LoadRefusingFilter(filter)) return 10;
    if (mkdir("/drive", 0755) != 0 || mkdir("/drive/A", 0755) != 0 || mkdir("/drive/A/B", 0755) != 0) {
      return 11;
    }
    ResetDosServices();
    if (!MapDrive('E', "/drive") || Create("E:\\A\\B\\ONE.TXT") != 0) return 12;
    if (ring.Refusal == 0 && !TreeWatchRingInUse()) return NoRing;
    if (ring.Refusal != 0 && TreeWatchRingInUse()) return 13;
    auto cancelAt = [&](int step) {
      return ring.Cancel == 0 || ring.CancelBefore != step || CancelTreeWatchRingPoll(ring.Cancel == 2);
    };
    if (!cancelAt(0)) return 14;
    if (mount("tmpfs", "/drive/A/B", "tmpfs", 0, "size=1m") != 0) return NoWorld;
    if (!cancelAt(1)) return 14;
    if (Create("E:\\A\\B\\TWO.TXT") != 0 || !Exists("/drive/A/B/TWO.TXT")) return 15;
    if (umount2("/drive/A/B", MNT_DETACH) != 0) return NoWorld;
    if (Create("E:\\A\\B\\THREE.TXT") != 0 || !Exists("/drive/A/B/ONE.TXT") ||
        !Exists("/drive/A/B/THREE.TXT") || Exists("/drive/A/B/TWO.TXT")) {
      return 16;
    }
    if (!cancelAt(2)) return 14;
    if (rename("/drive/A/B", "/drive/A/X") != 0) return 11;
    if (Create("E:\\A\\B\\FOUR.TXT") != DosPathNotFound || Exists("/drive/A/X/FOUR.TXT")) return 17;
    if (TreeWatchRingInUse() != ringAfter) return 18;
    return 0;
  });
  if (code == NoWorld) GTEST_SKIP() << "cannot make a mount namespace with a tmpfs root here";
  if (code == NoRing) GTEST_SKIP() << "this host gives no io_uring";
  EXPECT_EQ(code, 0) << "10: filter not loaded, 12: first creation, 13: the ring set up although refused, "
                        "14: poll not cancelled, 15: mount unseen, 16: unmount unseen, 17: rename unseen, "
                        "18: ring in use " << !ringAfter;
}

INSTANTIATE_TEST_SUITE_P(
    Ring, TreeWatchRingCases,
    testing::Values(RingCase{"ThroughTheRing", 0, 0, 0},
                    RingCase{"SetupRefusedEperm", EPERM, 0, 0},
                    RingCase{"SetupRefusedEnosys", ENOSYS, 0, 0},
                    RingCase{"WatchPollFailsBeforeAMount", 0, 1, 0},
                    RingCase{"MountPollFailsBeforeAMount", 0, 2, 0},
                    // The ring's poll has taken the mount in when the error comes.
                    RingCase{"MountPollFailsAfterAMount", 0, 2, 1},
                    RingCase{"WatchPollFailsAfterAMount", 0, 1, 1},
                    RingCase{"WatchPollFailsBeforeARename", 0, 1, 2}),
    CaseName);

// Far more wake-ups between two looks than the ring has room for (each
// removal of an entry of a watched parent is one): the look takes them all
// in, the watch stands (none of them mattered), the ring stays, and a
// change after is seen (the kernel ends a poll whose completion finds the
// ring full; it is armed again).
TEST_F(TreeWatchRingTest, ABurstOfWakeUpsLosesNothing) {
  int code = RunInOwnWorld("burst", []() {
    if (mkdir("/drive", 0755) != 0 || mkdir("/drive/A", 0755) != 0 || mkdir("/drive/A/B", 0755) != 0) {
      return 11;
    }
    constexpr int Entries = 300;
    for (int index = 0; index < Entries; ++index) {
      int fd = open(("/drive/A/F" + std::to_string(index)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
      if (fd < 0) return 11;
      close(fd);
    }
    ResetDosServices();
    if (!MapDrive('E', "/drive") || Create("E:\\A\\B\\ONE.TXT") != 0) return 12;
    if (!TreeWatchRingInUse()) return NoRing;
    uint64_t generation = RefreshTreeWatch();
    for (int index = 0; index < Entries; ++index) {
      if (unlink(("/drive/A/F" + std::to_string(index)).c_str()) != 0) return 11;
    }
    if (RefreshTreeWatch() != generation) return 13;
    if (!TreeWatchRingInUse()) return 14;
    // The kernel may have ended the watch's poll when the ring was full:
    // armed again, it tells of the rename.
    if (rename("/drive/A/B", "/drive/A/X") != 0) return 11;
    if (Create("E:\\A\\B\\TWO.TXT") != DosPathNotFound || Exists("/drive/A/X/TWO.TXT")) return 15;
    return 0;
  });
  if (code == NoWorld) GTEST_SKIP() << "cannot make a mount namespace with a tmpfs root here";
  if (code == NoRing) GTEST_SKIP() << "this host gives no io_uring";
  EXPECT_EQ(code, 0) << "12: first creation, 13: the watch ended, 14: the ring given up, 15: rename unseen";
}

// A child of a fork shares the ring's memory with its parent: its own looks
// take nothing from the parent's ring. The parent's completion of a rename
// waits in the ring while a child looks and works; the parent sees the
// rename after.
TEST_F(TreeWatchRingTest, AChildOfAForkTakesNothingFromTheParentsRing) {
  int code = RunInOwnWorld("fork", []() {
    if (mkdir("/drive", 0755) != 0 || mkdir("/drive/A", 0755) != 0 || mkdir("/drive/A/B", 0755) != 0) {
      return 11;
    }
    ResetDosServices();
    if (!MapDrive('E', "/drive") || Create("E:\\A\\B\\ONE.TXT") != 0) return 12;
    if (!TreeWatchRingInUse()) return NoRing;
    RefreshTreeWatch();
    if (rename("/drive/A/B", "/drive/A/X") != 0) return 11;
    pid_t child = fork();
    if (child < 0) return 11;
    if (child == 0) {
      // Its own watch and ring, and the rename seen by them.
      bool right = Create("E:\\A\\B\\CHILD.TXT") == DosPathNotFound && RefreshTreeWatch() != 0 &&
                   TreeWatchRingInUse();
      _exit(right ? 0 : 1);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 13;
    if (!TreeWatchRingInUse()) return 14;
    if (Create("E:\\A\\B\\TWO.TXT") != DosPathNotFound || Exists("/drive/A/X/TWO.TXT")) return 15;
    return 0;
  });
  if (code == NoWorld) GTEST_SKIP() << "cannot make a mount namespace with a tmpfs root here";
  if (code == NoRing) GTEST_SKIP() << "this host gives no io_uring";
  EXPECT_EQ(code, 0) << "12: first creation, 13: the child went wrong, 14: the parent's ring given up, "
                        "15: the rename unseen by the parent";
}

// With the ring, a thousand looks while nothing changed make no host call:
// under a filter that ends the process at any call but the exit, the child
// lives to exit. Without it (io_uring_setup refused) each look polls the
// host, and the filter ends the child at the first: what shows that the
// filter sees a look's calls.
TEST_F(TreeWatchRingTest, ALookWhileNothingChangedMakesNoHostCall) {
  SKIP_WITHOUT_FILTERS();
  std::vector<sock_filter> onlyExit = OnlyExitFilter();
  std::vector<sock_filter> refusal = RefusingFilter({SYS_io_uring_setup}, EPERM);
  ASSERT_FALSE(onlyExit.empty());
  ASSERT_FALSE(refusal.empty());
  for (bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "io_uring_setup refused" : "with the ring");
    int code = RunInOwnWorld(refused ? "refused" : "ring", [&]() {
      if (refused && !LoadRefusingFilter(refusal)) return 10;
      if (mkdir("/drive", 0755) != 0 || mkdir("/drive/A", 0755) != 0) return 11;
      ResetDosServices();
      if (!MapDrive('E', "/drive") || Create("E:\\A\\ONE.TXT") != 0) return 12;
      if (TreeWatchRingInUse() == refused) return refused ? 13 : NoRing;
      // What the creation itself woke is taken in.
      uint64_t generation = RefreshTreeWatch();
      if (RefreshTreeWatch() != generation) return 14;
      if (!LoadRefusingFilter(onlyExit)) return 10;
      int result = 0;
      for (int look = 0; look < 1000; ++look) {
        if (RefreshTreeWatch() != generation) result = 14;
      }
      syscall(SYS_exit_group, result);
      return 1;
    });
    if (code == NoWorld) GTEST_SKIP() << "cannot make a mount namespace with a tmpfs root here";
    if (code == NoRing) GTEST_SKIP() << "this host gives no io_uring";
    EXPECT_EQ(code, refused ? 128 + SIGSYS : 0)
        << "10: filter not loaded, 12: first creation, 13: the ring set up although refused, "
           "14: the watch ended, 128+31: a host call";
  }
}

}  // namespace
