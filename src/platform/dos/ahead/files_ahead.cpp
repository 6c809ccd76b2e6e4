// SPDX-License-Identifier: MIT
#include "platform/dos/ahead/files_ahead.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "platform/dos/basics/xattr_at.h"
#include "platform/dos/basics/file_system_kinds.h"
#include "platform/dos/ahead/hard_links.h"
#include "platform/dos/workers/worker_pool.h"
#include "platform/dos/workers/worker_threads.h"
#include "platform/dos/basics/metadata_copy.h"

namespace {

// How far the run goes: files of the listing at most MostAhead beyond the
// one the program is at, each of at most LargestAhead bytes and all of them
// together at most MostHeld (larger files copy at the host's pace the
// ordinary way, in pieces that keep the screen going).
constexpr size_t MostAhead = 32;
// The descriptors of a file copied ahead (its source and its temporary),
// and those of a worker (its two directories, /proc/self/fd, /proc/locks).
constexpr size_t SlotDescriptors = 2;
constexpr size_t WorkerDescriptors = 4;
// Fewer files ahead than this are not worth a run.
constexpr size_t FewestAhead = 4;
// How long a stop waits for a worker still in a host call; then the worker
// is left to give up what it holds on its own, and nothing of it is taken.
constexpr int MostStopWaitMs = 100;
// A worker that found the window full sleeps until this many files have
// left it: waking a thread costs more than a small file's copy.
constexpr size_t Refill = 12;
// The workers a copy run takes: two keep ahead of the program as well as
// three do, for less processor time (the third only waits on the others
// for the target directory and the pool's lock).
constexpr int CopyWorkers = 2;
constexpr int64_t LargestAhead = 8 << 20;
constexpr uint64_t MostHeld = 64ull << 20;
// How long the program waits for a worker still on the file it reaches.
constexpr int MostWaitMs = 40;
// A worker copies only while the target keeps this much room beyond what
// the run holds and the file needs.
constexpr uint64_t Headroom = 64ull << 20;

// The pool's run and window hold a copy run's files (worker_pool.h); under
// PoolLock besides: the bytes the temporaries hold, and the target.
bool Running() { return Run.Running && Run.Kind == AheadKind::Copy; }
dev_t TargetDevice = 0;
ino_t TargetInode = 0;
uint64_t TargetSerial = 0;
uint64_t SourceSerial = 0;
std::atomic<uint64_t> Held{0};
// The run holds its files path-only and copies nothing (StartFilesAhead).
bool LooksOnly = false;
// What a look of a run that copies nothing found besides its entry of the
// window (the same place in LooksAhead), held by the entry's worker or, once
// it is ready, under PoolLock: the extended attributes a copy takes of the
// source, when it has any (SourceListed); the target of the same name as
// the worker found it after the clock, a regular file, and the same
// attributes of it (TargetLooked). Apart from the window, whose entries
// every worker's step walks.
struct LookAhead {
  bool SourceListed = false;
  CopiedAttributes SourceAttributes;
  bool TargetLooked = false;
  struct stat TargetStatus {};
  CopiedAttributes TargetAttributes;
};
std::array<LookAhead, WindowSlots> LooksAhead;
// Path-only descriptors the program is done with (CloseByWorkers): its own
// until its next take, then the pool's to close (PoolToClose).
std::vector<int> Closing;
// At most this many wait to be closed; more the program closes itself.
constexpr size_t MostClosing = 64;

void CloseAll(std::vector<int>& fds) {
  for (int fd : fds) close(fd);
  fds.clear();
}

// The main thread's own state.
struct Listing {
  bool Noted = false;
  char Drive = 0;
  std::vector<std::string> HostDir;
  std::vector<std::string> Files;  // the listing's regular files
};
Listing Noted;
// The directory of the run's listing, and where in it the run started.
char RunDrive = 0;
std::vector<std::string> RunDir;
// The last file opened the ordinary way.
bool OpenedNoted = false;
char OpenedDrive = 0;
std::vector<std::string> OpenedParts;

// Closes what a copy entry holds and empties it; under PoolLock.
void CloseSlot(AheadEntry& slot) {
  if (slot.Fd >= 0) close(slot.Fd);
  if (slot.Copy >= 0) close(slot.Copy);
  slot.Fd = -1;
  slot.Copy = -1;
  Held -= slot.Held;
  slot.Held = 0;
  slot.State = EntryState::Empty;
  slot.Abandoned = false;
}

// Copies the data of the source (size bytes) into the copy: true when all
// of it went.
bool CopyData(int source, int copy, int64_t size) {
  off_t offset = 0;
  bool buffered = false;
  while (offset < size) {
    if (!buffered) {
      ssize_t count = copy_file_range(source, &offset, copy, nullptr,
                                      static_cast<size_t>(size - offset), 0);
      if (count > 0) continue;
      if (count == 0) return false;
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
      buffered = true;
    }
    char buffer[16384];
    size_t want = static_cast<size_t>(size - offset) < sizeof buffer
                      ? static_cast<size_t>(size - offset)
                      : sizeof buffer;
    ssize_t got = pread(source, buffer, want, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    for (ssize_t put = 0; put < got;) {
      ssize_t wrote = write(copy, buffer + put, static_cast<size_t>(got - put));
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) return false;
      put += wrote;
    }
    offset += got;
  }
  return true;
}

// What a worker last read of the host for a copy run, on its own thread:
// for the run numbered `Run`, at which tick of the coarse clock, the table
// of leases (/proc/locks; `LocksRead` false when it could not be read) and
// the target's free bytes; and whether the target directory has no
// extended attributes (so that a file made there has none either).
struct WorkerLooks {
  uint64_t Run = 0;
  int64_t LocksTick = -1;
  bool LocksRead = false;
  std::string LocksTable;
  int64_t RoomTick = -1;
  uint64_t Room = 0;
  bool TargetBare = false;
};
thread_local WorkerLooks Looks;

int64_t TickOf(const struct timespec& clock) {
  return static_cast<int64_t>(clock.tv_sec) * 1000000000 + clock.tv_nsec;
}

// The worker's looks start afresh with each run.
void StartLooks(const WorkerPlace& at) {
  if (Looks.Run == at.Run) return;
  Looks = WorkerLooks{};
  Looks.Run = at.Run;
  char list[64];
  Looks.TargetBare = ListAttributeNamesAt(at.Target, ".", list, sizeof list) == 0;
}

// Whether another open file holds a lease (or an NFS delegation) on the
// file (device, inode), as /proc/locks shows: an open for reading breaks a
// write lease, making its holder give it up, and a worker's open is only a
// guess at what the program will want. The table is read again at each
// tick of the coarse clock (`clock`, read before the file was looked at)
// and at the start of each run. Where /proc/locks cannot be read, any file
// may be leased.
bool LeaseHeld(int locks, dev_t device, ino_t inode, const struct timespec& clock) {
  if (locks < 0) return true;
  if (Looks.LocksTick != TickOf(clock)) {
    char table[16384];
    ssize_t length = pread(locks, table, sizeof table - 1, 0);
    // A table that does not fit: every file may be in the rest.
    Looks.LocksRead = length >= 0 && static_cast<size_t>(length) != sizeof table - 1;
    Looks.LocksTable.assign(table, Looks.LocksRead ? static_cast<size_t>(length) : 0);
    Looks.LocksTick = TickOf(clock);
  }
  if (!Looks.LocksRead) return true;
  if (Looks.LocksTable.empty()) return false;
  char wanted[64];
  int wantedLength = std::snprintf(wanted, sizeof wanted, " %02x:%02x:%lu ", major(device), minor(device),
                                   static_cast<unsigned long>(inode));
  std::string_view table(Looks.LocksTable);
  for (size_t line = 0; line < table.size();) {
    size_t end = table.find('\n', line);
    if (end == std::string_view::npos) end = table.size();
    std::string_view text = table.substr(line, end - line);
    if ((text.find(" LEASE ") != std::string_view::npos || text.find(" DELEG ") != std::string_view::npos) &&
        text.find(std::string_view(wanted, static_cast<size_t>(wantedLength))) != std::string_view::npos) {
      return true;
    }
    line = end + 1;
  }
  return false;
}

// The target's free bytes, read again at each tick of the coarse clock.
bool TargetRoom(const WorkerPlace& at, const struct timespec& clock, uint64_t& free) {
  if (Looks.RoomTick != TickOf(clock)) {
    struct statfs room {};
    if (fstatfs(at.Target, &room) != 0) return false;
    Looks.Room = static_cast<uint64_t>(room.f_bavail) * static_cast<uint64_t>(room.f_bsize);
    Looks.RoomTick = TickOf(clock);
  }
  free = Looks.Room;
  return true;
}

// Opens the regular file `name` of the source directory for reading: its
// O_PATH descriptor first, which no FIFO or device can be opened by (and
// which breaks no lease), then the file itself through /proc, only where
// no other open file holds a lease on it. That open is O_NONBLOCK: should a
// lease be taken between the look and the open, the kernel answers
// EWOULDBLOCK at once instead of waiting up to its lease-break time (it
// does tell the holder to break the lease first: the look at /proc/locks
// keeps that to such a race). -1 when it is not one the run copies; for a
// later name of a file with several names, whose data the link it becomes
// never reads, `pathOnly` gets its O_PATH descriptor instead (else -1).
int OpenSource(const WorkerPlace& at, dev_t device, const std::string& name, struct stat& status,
               int& pathOnly, struct timespec& clock) {
  pathOnly = -1;
  clock_gettime(CLOCK_REALTIME_COARSE, &clock);
  int path = openat(at.Source, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (path < 0) return -1;
  int fd = -1;
  // Any change after the clock was read shows in the change time, so that
  // the looks after the copy tell any change.
  bool regular = fstat(path, &status) == 0 && S_ISREG(status.st_mode) && status.st_dev == device &&
                 LaterChangesShow(status.st_ctim, clock, true);
  // One name of a file with several is copied; the others become links,
  // so they are not even opened for reading.
  if (regular && !FirstNameAhead(status)) {
    pathOnly = path;
    return -1;
  }
  if (regular && status.st_size <= LargestAhead &&
      static_cast<int64_t>(status.st_blocks) * 512 >= static_cast<int64_t>(status.st_size) &&
      !LeaseHeld(at.Locks, status.st_dev, status.st_ino, clock)) {
    std::string number = std::to_string(path);
    constexpr int Flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    fd = openat(at.Proc, number.c_str(), Flags | O_NOATIME);
    if (fd < 0 && errno == EPERM) fd = openat(at.Proc, number.c_str(), Flags);
  }
  close(path);
  return fd;
}

// The source's stored DOS attributes, read as the layer reads them.
void ReadStoredOfSource(int source, AheadEntry& slot) {
  uint8_t bits = 0;
  StoredReading read = ReadStoredAttributes({AttributesOf::Descriptor, source, nullptr}, bits, slot.Bare);
  slot.ReadStored = true;
  slot.HaveStored = read == StoredReading::Value;
  slot.Stored = bits;
}

// A worker's look at one file of a run that copies nothing: true when the
// slot holds the regular file path-only, with its status and its stored
// DOS attributes, read after the clock so that any later change shows.
bool LookAtFile(const WorkerPlace& at, dev_t device, const std::string& name, AheadEntry& slot, LookAhead& look) {
  struct timespec clock {};
  clock_gettime(CLOCK_REALTIME_COARSE, &clock);
  int path = openat(at.Source, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (path < 0) return false;
  slot.Fd = path;
  if (fstat(path, &slot.Status) != 0 || !S_ISREG(slot.Status.st_mode) || slot.Status.st_dev != device ||
      !LaterChangesShow(slot.Status.st_ctim, clock, true)) {
    return false;
  }
  // The target of the same name, which the program's replacement looks at
  // next: a regular file whose attributes were read after the clock has
  // them still while its change time stays.
  struct stat target {};
  if (fstatat(at.Target, name.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(target.st_mode) &&
      LaterChangesShow(target.st_ctim, clock, true) &&
      ReadNamedCopiedAttributes(at.Target, name, look.TargetAttributes)) {
    look.TargetLooked = true;
    look.TargetStatus = target;
  }
  uint8_t bits = 0;
  StoredReading read = ReadStoredAttributes({AttributesOf::NameAt, at.Source, name.c_str()}, bits, slot.Bare);
  if (read == StoredReading::Unsure) return true;
  // A source with attributes: those a copy takes, for the comparison with
  // the target's.
  if (!slot.Bare) look.SourceListed = ReadNamedCopiedAttributes(at.Source, name, look.SourceAttributes);
  slot.ReadStored = true;
  slot.HaveStored = read == StoredReading::Value;
  slot.Stored = bits;
  return true;
}

// A worker's copy of one file into the slot: true when the slot holds the
// source, a complete copy with its metadata and times, and the source's
// status (unchanged since before the copy); or, for a later name of a file
// with several names, its O_PATH descriptor and status alone. In a run
// that copies nothing, the file's look (LookAtFile).
bool PrepareFile(const WorkerPlace& at, dev_t device, const std::string& name, AheadEntry& slot,
                 LookAhead* look) {
  if (look != nullptr) return LookAtFile(at, device, name, slot, *look);
  struct stat before {};
  int pathOnly = -1;
  struct timespec clock {};
  StartLooks(at);
  int source = OpenSource(at, device, name, before, pathOnly, clock);
  if (pathOnly >= 0) {
    // A later name: held as it is, for the program's open to take.
    slot.Fd = pathOnly;
    slot.Status = before;
    return true;
  }
  if (source < 0) return false;
  slot.Fd = source;
  uint64_t free = 0;
  if (!TargetRoom(at, clock, free)) return false;
  uint64_t estimate = (static_cast<uint64_t>(before.st_size) + 4095) / 4096 * 4096;
  // The free space is what the temporaries leave; the program's own copy
  // still finds ample room (and gets theirs should it need it).
  if (free < estimate + Headroom) return false;
  if (Held.fetch_add(estimate) + estimate > MostHeld) {
    Held -= estimate;
    return false;
  }
  slot.Held = estimate;
  // Made with the source's permission bits where the umask leaves them,
  // which spares their change after (a file without a name is open to no
  // one but this process whatever its mode); the owner's own read and
  // write stay until its attributes are written, which the kernel allows
  // a user only on a file the user may write.
  int copy = openat(at.Target, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, (before.st_mode & 0777) | S_IRUSR | S_IWUSR);
  if (copy < 0) return false;
  slot.Copy = copy;
  if (!CopyData(source, copy, before.st_size)) return false;
  struct stat after {};
  struct stat made {};
  if (fstat(source, &after) != 0 || !UnchangedFile(before, after) || fstat(copy, &made) != 0) return false;
  slot.FirstOwner = made.st_uid;
  slot.FirstGroup = made.st_gid;
  bool ownerKept = (made.st_uid == after.st_uid && made.st_gid == after.st_gid) || CopyOwner(after, copy);
  // The blocks its data takes (its attributes may add a little).
  uint64_t held = static_cast<uint64_t>(made.st_blocks) * 512;
  ReadStoredOfSource(source, slot);
  CopyExtendedAttributes(source, copy, slot.Bare, Looks.TargetBare);
  if ((after.st_mode & S_IWUSR) == 0) StoreReadOnlyBit(copy);
  // Where nothing (an inherited ACL, the umask, a change of owner) has
  // made its mode other than the source's, it stays as made.
  bool modeAsMade = slot.Bare && Looks.TargetBare && made.st_uid == after.st_uid && made.st_gid == after.st_gid &&
                    (made.st_mode & 07777) == (after.st_mode & 07777);
  if (!modeAsMade) CopyMode(after, ownerKept, copy);
  struct timespec times[2] = {after.st_atim, after.st_mtim};
  if (futimens(copy, times) != 0) return false;
  slot.Status = after;
  Held += held;
  Held -= slot.Held;
  slot.Held = held;
  return true;
}

// The files of the run that hold descriptors now (a worker on them, or a
// copy ready) from the program's place on; under PoolLock. Names passed by
// (a later name of a file with several, a file the run does not copy)
// hold none, so that the run goes on past them.
size_t CopiesHeld() {
  size_t held = 0;
  for (size_t index = Run.Position; index < Run.Next; ++index) {
    const AheadEntry& slot = Window[index % WindowSlots];
    if (slot.Run == Run.Number && slot.Index == index &&
        (slot.State == EntryState::Working || slot.State == EntryState::Ready)) {
      ++held;
    }
  }
  return held;
}

// Whether the run has a file for a worker: one not taken up yet, within
// the window, while fewer copies than the run may hold are held.
bool CopyWanted() {
  return Run.Next < Run.Names.size() && Run.Next < Run.Position + WindowSlots &&
         (Run.Next < Run.Position + Run.Ahead || CopiesHeld() < Run.Ahead);
}

// A worker's turn for a copy run, under PoolLock: the next file of the
// window copied. False when the run has nothing for it.
bool CopyStep(std::unique_lock<std::mutex>& lock, WorkerPlace& at, uint64_t set) {
  if (!Running()) return false;
  if (Run.Next < Run.Position) Run.Next = Run.Position;
  if (!CopyWanted()) return false;
  size_t index = Run.Next++;
  AheadEntry& slot = Window[index % WindowSlots];
  // A worker still on a file long given up keeps its slot; this file
  // goes the ordinary way.
  if (slot.State == EntryState::Working) return true;
  if (!OpenRunDirectories(at)) return true;
  if (at.Proc < 0) at.Proc = open("/proc/self/fd", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (at.Locks < 0) at.Locks = open("/proc/locks", O_RDONLY | O_CLOEXEC);
  if (at.Proc < 0) return true;
  if (slot.State != EntryState::Empty) CloseSlot(slot);
  uint64_t run = Run.Number;
  slot.Kind = AheadKind::Copy;
  slot.Run = run;
  slot.Index = index;
  slot.State = EntryState::Working;
  // Nothing of the file the entry held before stays with it.
  slot.Status = {};
  slot.ReadStored = false;
  slot.Bare = false;
  slot.HaveStored = false;
  slot.Stored = 0;
  LookAhead* look = nullptr;
  if (LooksOnly) {
    look = &LooksAhead[index % WindowSlots];
    look->SourceListed = false;
    look->SourceAttributes.clear();
    look->TargetLooked = false;
    look->TargetStatus = {};
    look->TargetAttributes.clear();
  }
  std::string name = Run.Names[index];
  dev_t device = Run.Device;
  std::vector<int> closing;
  closing.swap(PoolToClose);
  ++Run.Busy;
  lock.unlock();
  CloseAll(closing);
  bool ready = PrepareFile(at, device, name, slot, look);
  lock.lock();
  // Left behind by the end of its set, or by a stop that did not wait:
  // what it made is given up.
  if (SetEnded(set) || slot.Run != Run.Number) {
    CloseSlot(slot);
    if (!SetEnded(set)) --Run.Busy;
    return true;
  }
  --Run.Busy;
  slot.State = ready ? EntryState::Ready : EntryState::Failed;
  if (!ready || slot.Abandoned || !Running()) {
    CloseSlot(slot);
    if (!ready) {
      slot.Run = run;
      slot.Index = index;
      slot.State = EntryState::Failed;
    }
  }
  if (ProgramWaiting) PoolWake.notify_all();
  return true;
}

// Whether the parts name the file `name` of the run's directory.
bool InRunDirectory(char drive, const std::vector<std::string>& hostParts) {
  if (drive != RunDrive || hostParts.size() != RunDir.size() + 1) return false;
  for (size_t at = 0; at < RunDir.size(); ++at) {
    if (hostParts[at] != RunDir[at]) return false;
  }
  return true;
}

}  // namespace

void NoteSearchListing(char drive, const std::vector<std::string>& hostDir,
                       const std::vector<std::string>& names, const std::vector<uint8_t>& types) {
  StopFilesAhead();
  Noted.Noted = false;
  Noted.Files.clear();
  for (size_t at = 0; at < names.size(); ++at) {
    if (types[at] == DT_REG) Noted.Files.push_back(names[at]);
  }
  if (Noted.Files.size() < 2) return;
  Noted.Noted = true;
  Noted.Drive = drive;
  Noted.HostDir = hostDir;
}

void EndSearchListing() {
  StopFilesAhead();
  Noted.Noted = false;
  Noted.Files.clear();
  Noted.Files.shrink_to_fit();
}

void NoteFileOpened(char drive, const std::vector<std::string>& hostParts) {
  OpenedNoted = Noted.Noted;
  if (!OpenedNoted) return;
  OpenedDrive = drive;
  OpenedParts = hostParts;
}

namespace {

// The place after the last file opened in the listing noted; 0 when it is
// not there.
size_t PlaceAfterOpened() {
  if (!OpenedNoted || !Noted.Noted || OpenedDrive != Noted.Drive || OpenedParts.empty() ||
      OpenedParts.size() != Noted.HostDir.size() + 1) {
    return 0;
  }
  for (size_t at = 0; at < Noted.HostDir.size(); ++at) {
    if (OpenedParts[at] != Noted.HostDir[at]) return 0;
  }
  for (size_t at = 0; at < Noted.Files.size(); ++at) {
    if (Noted.Files[at] == OpenedParts.back()) return at + 1;
  }
  return 0;
}

}  // namespace

bool RunAheadWanted(char& drive, std::vector<std::string>& sourceDir) {
  if (Running()) return false;
  size_t place = PlaceAfterOpened();
  if (place == 0 || place >= Noted.Files.size()) return false;
  drive = Noted.Drive;
  sourceDir = Noted.HostDir;
  return true;
}

namespace {

// The files a run may hold ahead for the limit of open files, with
// `workers` workers: never so many that the program's own opens could
// meet the limit.
size_t AheadForLimit(int workers) {
  size_t room = DescriptorsForWorkers();
  size_t own = static_cast<size_t>(workers) * WorkerDescriptors;
  if (room <= own) return 0;
  // The copies taken and handed to replacements, and those left behind by
  // a stop that did not wait, may come near as many again.
  size_t slots = (room - own) / SlotDescriptors / 2;
  return slots < MostAhead ? slots : MostAhead;
}

void GiveUpCopies() { StopFilesAhead(); }

}  // namespace

void StartFilesAhead(int sourceDir, int targetDir, uint64_t targetSerial, uint64_t sourceSerial,
                     bool looksOnly) {
  if (Running() || PoolWorkerCount() == 0) return;
  size_t place = PlaceAfterOpened();
  if (place == 0 || place >= Noted.Files.size()) return;
  size_t ahead = AheadForLimit(PoolWorkerCount());
  if (ahead < FewestAhead) return;
  struct stat source {};
  struct stat target {};
  if (!KernelKeepsTimesAndSizes(sourceDir) || !KernelKeepsTimesAndSizes(targetDir) || fstat(sourceDir, &source) != 0 ||
      fstat(targetDir, &target) != 0) {
    return;
  }
  SetKindCalls(AheadKind::Copy, {CopyStep, GiveUpCopies});
  GiveUpOtherKind(AheadKind::Copy);
  // No worker could start: the program works alone.
  if (!PoolReady()) return;
  int ownSource = openat(sourceDir, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  int ownTarget = openat(targetDir, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat status {};
  if (ownSource < 0 || ownTarget < 0 || fstat(ownSource, &status) != 0 || status.st_dev != source.st_dev ||
      status.st_ino != source.st_ino || fstat(ownTarget, &status) != 0 || status.st_dev != target.st_dev ||
      status.st_ino != target.st_ino) {
    if (ownSource >= 0) close(ownSource);
    if (ownTarget >= 0) close(ownTarget);
    return;
  }
  std::unique_lock<std::mutex> lock(PoolLock);
  BeginRun(lock, AheadKind::Copy);
  Run.Source = ownSource;
  Run.Target = ownTarget;
  Run.Device = source.st_dev;
  Run.Names.assign(Noted.Files.begin() + static_cast<long>(place), Noted.Files.end());
  Run.Ahead = ahead;
  // A look (the source's status and stored attributes, the target's
  // status and attribute names) is about as many host calls as the
  // program's own step takes then: two workers keep ahead of it.
  Run.Workers = CopyWorkers;
  LooksOnly = looksOnly;
  TargetDevice = target.st_dev;
  TargetInode = target.st_ino;
  TargetSerial = targetSerial;
  SourceSerial = sourceSerial;
  RunDrive = Noted.Drive;
  RunDir = Noted.HostDir;
  WakeWorkers(lock, false);
}

bool FilesAheadRunning() { return Running(); }

size_t FilesReadyAhead() {
  if (!Running()) return 0;
  std::lock_guard<std::mutex> lock(PoolLock);
  size_t ready = 0;
  for (const AheadEntry& slot : Window) {
    ready += slot.Kind == AheadKind::Copy && slot.State == EntryState::Ready && slot.Run == Run.Number ? 1 : 0;
  }
  return ready;
}

void StopFilesAhead() {
  if (!Running()) return;
  std::unique_lock<std::mutex> lock(PoolLock);
  Run.Running = false;
  // No worker is on a file of the run once Busy is 0; then its slots are
  // the program's alone. A worker still in a host call after the wait
  // gives up its file itself when it returns (its run has ended).
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(MostStopWaitMs);
  while (Run.Busy > 0) {
    ProgramWaiting = true;
    bool late = PoolWake.wait_until(lock, until) == std::cv_status::timeout;
    ProgramWaiting = false;
    if (late) break;
  }
  for (AheadEntry& slot : Window) {
    if (slot.Kind == AheadKind::Copy && slot.State != EntryState::Working) CloseSlot(slot);
  }
  CloseAll(PoolToClose);
  CloseAll(Closing);
  EndRun();
}

void ResetFilesAhead() {
  EndPool();
  EndSearchListing();
  OpenedNoted = false;
  OpenedParts.clear();
}

bool TakeReadyCopy(char drive, const std::vector<std::string>& hostParts, ReadyCopy& copy) {
  if (!Running() || !InRunDirectory(drive, hostParts)) return false;
  std::unique_lock<std::mutex> lock(PoolLock);
  const std::vector<std::string>& names = Run.Names;
  size_t index = Run.Position;
  while (index < names.size() && names[index] != hostParts.back()) ++index;
  if (index >= names.size()) return false;
  // The files passed over are given up.
  for (size_t passed = Run.Position; passed < index; ++passed) {
    AheadEntry& slot = Window[passed % WindowSlots];
    if (slot.Run != Run.Number || slot.Index != passed) continue;
    if (slot.State == EntryState::Working) {
      slot.Abandoned = true;
    } else if (slot.State != EntryState::Empty) {
      CloseSlot(slot);
    }
  }
  Run.Position = index + 1;
  if (!Closing.empty()) {
    if (PoolToClose.size() + Closing.size() > MostClosing) {
      CloseAll(Closing);
    } else {
      PoolToClose.insert(PoolToClose.end(), Closing.begin(), Closing.end());
      Closing.clear();
    }
  }
  if (WorkersAsleep() > 0 && Run.Next < names.size() &&
      (Run.Next + Refill <= Run.Position + Run.Ahead || CopiesHeld() + Refill <= Run.Ahead)) {
    PoolWake.notify_all();
  }
  AheadEntry& slot = Window[index % WindowSlots];
  // A worker still on the file is waited for a little; on a drive so slow
  // that it takes longer, the program copies the file itself, block by
  // block with its screen, and the worker's copy goes.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(MostWaitMs);
  auto ours = [&] { return slot.Run == Run.Number && slot.Index == index; };
  while (ours() && slot.State == EntryState::Working) {
    ProgramWaiting = true;
    bool late = PoolWake.wait_until(lock, until) == std::cv_status::timeout;
    ProgramWaiting = false;
    if (late && ours() && slot.State == EntryState::Working) {
      slot.Abandoned = true;
      return false;
    }
  }
  if (!ours() || slot.State != EntryState::Ready) return false;
  copy.Source = slot.Fd;
  copy.Copy = slot.Copy;
  copy.Status = slot.Status;
  copy.FirstOwner = slot.FirstOwner;
  copy.FirstGroup = slot.FirstGroup;
  copy.TargetDevice = TargetDevice;
  copy.TargetInode = TargetInode;
  copy.TargetSerial = TargetSerial;
  copy.SourceSerial = SourceSerial;
  copy.Name = hostParts.back();
  if (LooksOnly) {
    LookAhead& look = LooksAhead[index % WindowSlots];
    copy.SourceListed = look.SourceListed;
    copy.SourceAttributes = std::move(look.SourceAttributes);
    copy.TargetLooked = look.TargetLooked;
    copy.TargetStatus = look.TargetStatus;
    copy.TargetAttributes = std::move(look.TargetAttributes);
  }
  slot.Fd = -1;
  slot.Copy = -1;
  Held -= slot.Held;
  slot.Held = 0;
  slot.State = EntryState::Empty;
  return true;
}

bool StoredReadAhead(const struct stat& status, bool& bare, bool& haveStored, uint8_t& stored) {
  if (!Running()) return false;
  std::lock_guard<std::mutex> lock(PoolLock);
  for (size_t index = Run.Position; index < Run.Next && index < Run.Names.size(); ++index) {
    const AheadEntry& slot = Window[index % WindowSlots];
    if (slot.Run != Run.Number || slot.Index != index || slot.State != EntryState::Ready ||
        !slot.ReadStored || !UnchangedFile(slot.Status, status)) {
      continue;
    }
    bare = slot.Bare;
    haveStored = slot.HaveStored;
    stored = slot.Stored;
    return true;
  }
  return false;
}

bool CloseByWorkers(int fd) {
  if (!Running() || Closing.size() >= MostClosing) return false;
  Closing.push_back(fd);
  return true;
}

uint64_t BytesHeldAhead(dev_t device) {
  if (!Running() || device != TargetDevice) return 0;
  return Held;
}

bool SpaceHeldAhead() { return Running() && Held > 0; }
