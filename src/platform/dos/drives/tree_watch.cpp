// SPDX-License-Identifier: MIT
#include "platform/dos/drives/tree_watch.h"

#include <fcntl.h>
#include <liburing.h>
#include <pthread.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "platform/base/host_calls.h"

namespace {

// What every watched directory reports: its own move (a rename of it or an
// exchange) and its removal.
constexpr uint32_t OwnMoves = IN_MOVE_SELF | IN_DELETE_SELF;
// A change of a directory's permissions, owner or link count (a rename over
// it, a chmod that shuts it). A watched directory reports the same of each
// of its entries too, with the entry's name; those are let pass.
constexpr uint32_t OwnChanges = IN_ATTRIB;
// One of a directory's entries removed or moved out or in. A directory
// removed while a descriptor of it is held reports nothing itself until that
// descriptor is closed, so its parent must tell.
constexpr uint32_t EntryChanges = IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;

// Beyond this many watched directories the watch starts anew, so that a
// long run over a large tree holds no more of the host's watches than that.
constexpr size_t MostWatched = 4096;

// The file systems whose every change on this host passes through this
// kernel, so that a watch sees it. A network or FUSE file system can change
// on the server's side unseen, and its directories are looked up each time.
constexpr unsigned long LocalFileSystems[] = {
    0xEF53,      // ext2, ext3, ext4
    0x01021994,  // tmpfs
    0x58465342,  // xfs
    0x9123683E,  // btrfs
    0xF2F52010,  // f2fs
    0x3153464A,  // jfs
    0x4D44,      // vfat, msdos
    0x2011BAB0,  // exfat
    0x7366746E,  // ntfs3
    0x794C7630,  // overlay
    0x858458F6,  // ramfs
    0x4244,      // hfs
    0x482B,      // hfs+
    0x5346544E,  // ntfs
};

int WatchFd = -1;
int MountsFd = -1;
// The mount namespace the mount table was opened in (the inode of
// /proc/self/ns/mnt): a table opened in another tells nothing of this one.
ino_t MountsNamespace = 0;
// Both of them, for one cheap look: an epoll instance is told of their
// changes as they happen and only has to look at its list of ready ones.
int ReadyFd = -1;
bool Unavailable = false;
uint64_t Generation = 1;
uint64_t MountGeneration = 1;

// Where the host allows it, a look asks the host nothing: a ring (io_uring)
// holds a poll of the watch and one of the mount table that stay armed
// (multishot), and the kernel writes a completion into memory shared with
// the process each time one of them is woken. A look while the ring holds
// no completion needs no host call. The ring's own poll of the mount table
// takes a change in (a poll of the table reports each change once), so a
// completion of that poll is the change itself.
enum class RingUse {
  Untried,  // to be set up with the next watch opened
  InUse,
  Refused,  // the host refused it, or it failed once: the looks poll the
            // host until the reset
};
RingUse Ring = RingUse::Untried;
io_uring RingQueue{};
// The tags of the two polls' completions (the user data).
constexpr uint64_t WatchTag = 1;
constexpr uint64_t MountsTag = 2;
// A request of ours that is neither poll (the cancel of one).
constexpr uint64_t OtherTag = 3;
// The queue of requests only ever holds the polls armed again; the
// completions of many wake-ups between two looks need more room (more wait
// in the kernel until there is some).
constexpr unsigned RingRequests = 4;
constexpr unsigned RingCompletions = 64;
// Whether each poll is armed now (its last completion said more follow).
bool WatchArmed = false;
bool MountsArmed = false;
// What the ring has told since the last look took it in.
bool WatchTold = false;
bool MountsTold = false;
// What each watched directory (device, inode) has been asked to report,
// and its watch descriptor.
struct DirectoryWatch {
  uint32_t Mask = 0;
  int Watch = -1;
};
std::map<std::pair<dev_t, ino_t>, DirectoryWatch> Watched;
// The entries that matter to each watched Parent, by watch descriptor.
std::map<int, std::set<std::string>> WatchedEntries;
// The watches of removed directories taken away (ForgetRemovedDirectory):
// what they still report (at least the note of their removal) passes.
std::set<int> DroppedWatches;

bool OnLocalFileSystem(int fd) {
  struct statfs status {};
  if (fstatfs(fd, &status) != 0) return false;
  for (unsigned long type : LocalFileSystems) {
    if (static_cast<unsigned long>(status.f_type) == type) return true;
  }
  return false;
}

bool ForkHandled = false;

// Gives up the ring, and with it its polls (before their descriptors are
// closed). A child of a fork only lets go of its copy of the parent's ring;
// a ring that is not refused is set up again with the next watch.
void StopRing() {
  if (Ring == RingUse::InUse) {
    io_uring_queue_exit(&RingQueue);
    Ring = RingUse::Untried;
  }
  RingQueue = io_uring{};
  WatchArmed = false;
  MountsArmed = false;
  WatchTold = false;
  MountsTold = false;
}

// Arms the poll of the watch or of the mount table in the ring. Armed, it
// looks at its descriptor at once: what came before is told too.
bool ArmRingPoll(uint64_t tag) {
  io_uring_sqe* request = io_uring_get_sqe(&RingQueue);
  if (request == nullptr) return false;
  bool watch = tag == WatchTag;
  io_uring_prep_poll_multishot(request, watch ? WatchFd : MountsFd, watch ? POLLIN : POLLPRI);
  io_uring_sqe_set_data64(request, tag);
  int submitted;
  do {
    submitted = io_uring_submit(&RingQueue);
  } while (submitted == -EINTR);
  if (submitted != 1) return false;
  (watch ? WatchArmed : MountsArmed) = true;
  return true;
}

// Sets the ring up for the watch and the mount table just opened (or open
// since before the ring was given up). A host without io_uring (ENOSYS), or
// one that refuses it (EPERM: a seccomp filter, the io_uring_disabled
// setting), is asked again only after the reset; a limit of the moment
// (memory, descriptors) with the next watch opened.
void StartRing() {
  if (Ring != RingUse::Untried || WatchFd < 0 || MountsFd < 0) return;
  io_uring_params params{};
  params.flags = IORING_SETUP_CQSIZE;
  params.cq_entries = RingCompletions;
  int started = io_uring_queue_init_params(RingRequests, &RingQueue, &params);
  if (started < 0) {
    RingQueue = io_uring{};
    if (CallUnavailable(-started)) Ring = RingUse::Refused;
    return;
  }
  Ring = RingUse::InUse;
  if (!ArmRingPoll(WatchTag) || !ArmRingPoll(MountsTag)) {
    StopRing();
    Ring = RingUse::Refused;
  }
}

// Takes in the ring's completions (WatchTold, MountsTold) and arms again a
// poll that the kernel ended (its last completion lacks IORING_CQE_F_MORE).
// False when the ring failed: a completion with an error (a kernel that
// rejects multishot polls, a poll cancelled), or one that cannot be armed
// or read; nothing it told is lost then, but it tells nothing more.
bool TakeRingReports() {
  // A poll that keeps ending as soon as it is armed tells nothing.
  for (int round = 0; round < 4; ++round) {
    io_uring_cqe* done = nullptr;
    int got;
    while ((got = io_uring_peek_cqe(&RingQueue, &done)) == 0) {
      uint64_t tag = io_uring_cqe_get_data64(done);
      int result = done->res;
      bool more = (done->flags & IORING_CQE_F_MORE) != 0;
      io_uring_cqe_seen(&RingQueue, done);
      if (result < 0) return false;
      if (tag == WatchTag) {
        WatchTold = true;
        WatchArmed = more;
      } else if (tag == MountsTag) {
        MountsTold = true;
        MountsArmed = more;
      }
    }
    if (got == -EINTR) continue;
    if (got != -EAGAIN) return false;
    if (WatchArmed && MountsArmed) return true;
    if ((!WatchArmed && !ArmRingPoll(WatchTag)) || (!MountsArmed && !ArmRingPoll(MountsTag))) {
      return false;
    }
  }
  return false;
}

ino_t OwnMountNamespace() {
  struct stat status {};
  return stat("/proc/self/ns/mnt", &status) == 0 ? status.st_ino : 0;
}

// Closes the watch and the mount table. A child of a fork shares them with
// its parent: it starts its own, and what it kept before is not vouched for.
void CloseWatch() {
  StopRing();
  if (ReadyFd >= 0) close(ReadyFd);
  if (WatchFd >= 0) close(WatchFd);
  if (MountsFd >= 0) close(MountsFd);
  ReadyFd = -1;
  WatchFd = -1;
  MountsFd = -1;
  MountsNamespace = 0;
  Watched.clear();
  WatchedEntries.clear();
  DroppedWatches.clear();
  ++Generation;
  // Until the mount table is opened again, its changes go unseen.
  ++MountGeneration;
}

// Opens the watch and the mount table for a new generation; false when
// this host gives neither.
bool OpenWatch() {
  if (Unavailable) return false;
  if (!ForkHandled) ForkHandled = pthread_atfork(nullptr, nullptr, CloseWatch) == 0;
  if (!ForkHandled) return false;
  if (ReadyFd >= 0) return true;
  WatchFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  // The mount table tells of every mount and unmount after its opening.
  MountsFd = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  MountsNamespace = OwnMountNamespace();
  ReadyFd = epoll_create1(EPOLL_CLOEXEC);
  epoll_event watch{};
  watch.events = EPOLLIN;
  watch.data.fd = WatchFd;
  epoll_event mounts{};
  mounts.events = EPOLLPRI;
  mounts.data.fd = MountsFd;
  if (WatchFd >= 0 && MountsFd >= 0 && ReadyFd >= 0 &&
      epoll_ctl(ReadyFd, EPOLL_CTL_ADD, WatchFd, &watch) == 0 &&
      epoll_ctl(ReadyFd, EPOLL_CTL_ADD, MountsFd, &mounts) == 0) {
    StartRing();
    return true;
  }
  CloseWatch();
  Unavailable = true;
  return false;
}

// Whether the watch already reports the removal and moves of `name`.
bool WatchesEntry(int watch, const std::string& name) {
  auto entries = WatchedEntries.find(watch);
  return entries != WatchedEntries.end() && entries->second.count(name) != 0;
}

// Reads what the watch reported: true when all of it is about entries that
// keep nothing from standing (a file's permissions, an entry of a Parent
// that is not the one that matters).
bool OnlyEntriesReported() {
  alignas(inotify_event) char buffer[8192];
  for (;;) {
    ssize_t got = read(WatchFd, buffer, sizeof buffer);
    if (got < 0) return errno == EAGAIN;
    if (got == 0) return false;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (DroppedWatches.count(event->wd) != 0) {
        // The last note a watch gives is that it is gone.
        if ((event->mask & IN_IGNORED) != 0) DroppedWatches.erase(event->wd);
        continue;
      }
      if (event->len == 0) return false;  // about the directory itself
      if ((event->mask & EntryChanges) == 0) continue;
      if (WatchesEntry(event->wd, event->name)) return false;
    }
  }
}

// Gives up the ring for good (until the reset) after it failed: the watch
// starts anew without it, and the mount table is opened afresh, so that a
// change the ring took in but did not tell counts as well.
void GiveUpRing() {
  CloseWatch();
  Ring = RingUse::Refused;
}

}  // namespace

uint64_t RefreshTreeWatch() {
  if (!OpenWatch()) return 0;
  if (Ring == RingUse::InUse) {
    if (!TakeRingReports()) {
      GiveUpRing();
      return OpenWatch() ? Generation : 0;
    }
    bool watch = WatchTold;
    bool mounts = MountsTold;
    // Told before the reports are read: what comes after is told again.
    WatchTold = false;
    MountsTold = false;
    if (mounts) ++MountGeneration;
    if (mounts || (watch && !OnlyEntriesReported())) EndTreeWatch();
    return Generation;
  }
  epoll_event events[2];
  // A look at the mount table that reports a change also takes it in.
  int ready = epoll_wait(ReadyFd, events, 2, 0);
  if (ready == 0) return Generation;
  bool mounts = false;
  for (int index = 0; index < ready; ++index) mounts |= events[index].data.fd == MountsFd;
  if (ready < 0 || mounts) ++MountGeneration;
  if (ready < 0 || mounts || !OnlyEntriesReported()) EndTreeWatch();
  return Generation;
}

uint64_t TreeWatchGeneration() { return Unavailable ? 0 : Generation; }

uint64_t MountTableGeneration() { return Unavailable || MountsFd < 0 ? 0 : MountGeneration; }

bool WatchTreeDirectory(int fd, WatchRole role, const std::string& name) {
  if (!OpenWatch()) return false;
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISDIR(status.st_mode)) return false;
  uint32_t wanted = OwnMoves;
  if (role == WatchRole::Root) wanted |= OwnChanges;
  if (role == WatchRole::Parent) wanted |= EntryChanges;
  auto key = std::make_pair(status.st_dev, status.st_ino);
  auto known = Watched.find(key);
  if (known != Watched.end() && (known->second.Mask & wanted) == wanted) {
    // The host's watch reports all that is wanted already; a new entry of
    // a Parent is only a name more to look for in its reports.
    if (role == WatchRole::Parent) WatchedEntries[known->second.Watch].insert(name);
    return true;
  }
  if (!OnLocalFileSystem(fd)) return false;
  if (Watched.size() >= MostWatched) {
    EndTreeWatch();
    return false;
  }
  // The descriptor's own name in /proc reaches the very directory it holds.
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  int watch = inotify_add_watch(WatchFd, path.c_str(), wanted | IN_ONLYDIR | IN_MASK_ADD);
  if (watch < 0) {
    // The host's limit of watches is reached: the next generation starts
    // with none.
    if (errno == ENOSPC) EndTreeWatch();
    return false;
  }
  DirectoryWatch& entry = Watched[key];
  entry.Mask |= wanted;
  entry.Watch = watch;
  if (role == WatchRole::Parent) WatchedEntries[watch].insert(name);
  return true;
}

bool WatchTreeAncestors(int fd, const std::string& name) {
  int current = openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat below {};
  if (current < 0 || fstat(fd, &below) != 0) {
    if (current >= 0) close(current);
    return false;
  }
  bool watched = true;
  bool parent = true;
  while (current >= 0) {
    struct stat status {};
    if (fstat(current, &status) != 0) {
      watched = false;
      break;
    }
    // "/" is its own parent.
    if (status.st_dev == below.st_dev && status.st_ino == below.st_ino) break;
    auto known = Watched.find(std::make_pair(status.st_dev, status.st_ino));
    // A directory watched as Root has everything above it watched already.
    if (!parent && known != Watched.end() && (known->second.Mask & OwnChanges) != 0) break;
    if (!WatchTreeDirectory(current, WatchRole::Root) ||
        (parent && !WatchTreeDirectory(current, WatchRole::Parent, name))) {
      watched = false;
      break;
    }
    parent = false;
    below = status;
    int above = openat(current, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    close(current);
    current = above;
    if (current < 0) watched = false;
  }
  if (current >= 0) close(current);
  // A chain watched only in part would pass for a whole one later.
  if (!watched) EndTreeWatch();
  return watched;
}

bool WatchedAsKeptOnly(dev_t device, ino_t inode) {
  auto known = Watched.find(std::make_pair(device, inode));
  return known != Watched.end() && known->second.Mask == OwnMoves;
}

void ForgetRemovedDirectory(dev_t parentDevice, ino_t parentInode, const std::string& name,
                            dev_t device, ino_t inode) {
  if (!WatchedAsKeptOnly(device, inode)) {
    EndTreeWatch();
    return;
  }
  auto removed = Watched.find(std::make_pair(device, inode));
  int watch = removed->second.Watch;
  Watched.erase(removed);
  // Nothing kept lies in or below the directory, so its entry in the
  // parent matters to nothing any more.
  auto parent = Watched.find(std::make_pair(parentDevice, parentInode));
  if (parent != Watched.end()) {
    auto entries = WatchedEntries.find(parent->second.Watch);
    if (entries != WatchedEntries.end()) entries->second.erase(name);
  }
  // Its removal from the host's watch is noted (IN_IGNORED) before the
  // call returns; until then, and for that note, its reports pass.
  DroppedWatches.insert(watch);
  inotify_rm_watch(WatchFd, watch);
}

void EndTreeWatch() {
  // The watches go one by one: closing the instance would wait for the
  // kernel to let go of it, some milliseconds each time. What they reported
  // until now, and the notes of their removal, are read and dropped.
  if (WatchFd >= 0) {
    for (const auto& [key, watch] : Watched) inotify_rm_watch(WatchFd, watch.Watch);
    // The ring's completions until now are taken in first, so that what
    // comes after the reads below is told again; what they told of the
    // watch is read below, what they told of the mount table stays for the
    // next look.
    if (Ring == RingUse::InUse) {
      if (TakeRingReports()) {
        WatchTold = false;
      } else {
        GiveUpRing();
      }
    }
  }
  if (WatchFd >= 0) {
    alignas(inotify_event) char buffer[8192];
    while (read(WatchFd, buffer, sizeof buffer) > 0) {
    }
  }
  Watched.clear();
  WatchedEntries.clear();
  DroppedWatches.clear();
  ++Generation;
}

void ResetTreeWatch() {
  EndTreeWatch();
  // The process has moved to another mount namespace since the table was
  // opened (unshare): the table goes, to be opened in this one.
  if (MountsFd >= 0 && MountsNamespace != OwnMountNamespace()) CloseWatch();
  Unavailable = false;
  // A ring refused or failed is asked for again.
  if (Ring == RingUse::Refused) Ring = RingUse::Untried;
  StartRing();
}

bool TreeWatchRingInUse() { return Ring == RingUse::InUse; }

bool CancelTreeWatchRingPoll(bool mountTable) {
  if (Ring != RingUse::InUse) return false;
  io_uring_sqe* request = io_uring_get_sqe(&RingQueue);
  if (request == nullptr) return false;
  io_uring_prep_poll_remove(request, mountTable ? MountsTag : WatchTag);
  io_uring_sqe_set_data64(request, OtherTag);
  int submitted;
  do {
    submitted = io_uring_submit(&RingQueue);
  } while (submitted == -EINTR);
  return submitted == 1;
}
