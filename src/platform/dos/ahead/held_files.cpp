// SPDX-License-Identifier: MIT
#include "platform/dos/ahead/held_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/dos/basics/file_system_kinds.h"
#include "platform/dos/workers/worker_pool.h"
#include "platform/dos/workers/worker_threads.h"
#include "platform/dos/basics/xattr_at.h"
#include "platform/dos/drives/drive_map.h"

namespace {

// Files held ahead of the program at most (counted from where the program
// last took or gave back files), files a worker opens in one go, and the
// descriptors given back at once.
constexpr size_t MostAhead = 128;
constexpr size_t OpenBatch = 4;
constexpr size_t CloseBatch = 32;
// A worker that is this few files ahead of the program opens one file at
// a time: the program is about to ask for them.
constexpr size_t CloseLead = 16;
// The descriptors a worker closes in one go.
constexpr size_t CloseStep = 8;
// The workers that take part in a run (PoolRun::Workers): two close as
// fast as three, for less processor time in all (measured with
// bench/jobs.sh on ext4 and tmpfs).
constexpr int HoldWorkers = 2;

using HeldFile = AheadEntry;

// The pool's run and window hold a hold run's files (worker_pool.h), and
// its PoolToClose the descriptors to close; under PoolLock besides:
bool Running() { return Run.Running && Run.Kind == AheadKind::Hold; }
bool ReadThroughProc = false;    // stored attributes read through /proc/self/fd

// The program's own: the files taken from the window, in index order, and
// the descriptors to give back.
std::deque<HeldFile> Taken;
std::vector<int> Releasing;
size_t ProgramPosition = 0;      // the next index the program may reach
char RunDrive = 0;
std::vector<std::string> RunDir;
// The identity of the run's directory: a held file answers only for a
// name looked up in this very directory.
dev_t RunDirDevice = 0;
ino_t RunDirInode = 0;
// The serial of the kept descriptor the run was started with (0: it was
// not a kept one): while the drive map keeps that very descriptor, it
// stands for the same inode.
uint64_t RunDirSerial = 0;
bool DeletedNoted = false;
char DeletedDrive = 0;
// A file of the run's directory that no worker held when the program came
// to delete it, opened by the program itself (O_PATH) so that its unlink
// leaves the freeing of its storage to a worker's close all the same;
// only while the descriptors given back stay within the run's share
// (ToCloseSeen: how many the workers had to close at the last exchange).
int SelfHeld = -1;
std::string SelfHeldName;
size_t RunAhead = 0;
size_t ToCloseSeen = 0;

// Opens one file of the run, never through a link (an O_PATH descriptor,
// which reads nothing, opens no device, breaks no lease and tells no
// watcher anything), and reads its stored attributes. What the file is
// (a regular file of the run's device, unchanged since the clock) is left
// to the program's first look through the descriptor (LookThroughHeld),
// which is a status call the program makes in any case.
//
// The stored attributes are read by the file's name before the open,
// after the clock: the name gave the very file opened then, or that file
// took the name after the read (a rename onto it, a link), which changed
// its change time after the clock, as a change of the attributes after
// the read would have; then changes do not show and nothing of the look
// is used. Where the kernel cannot read them by name, they are read
// through the descriptor's name in /proc, which reaches the very file
// held (a look through /proc costing more than twice as much).
bool HoldFile(int directory, const std::string& name, bool throughProc, HeldFile& file) {
  clock_gettime(CLOCK_REALTIME_COARSE, &file.Clock);
  uint8_t bits = 0;
  bool bare = false;
  StoredReading read = ReadStoredAttributes({AttributesOf::NameAt, directory, name.c_str()}, bits, bare);
  file.Fd = openat(directory, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (file.Fd < 0) return false;
  if (read == StoredReading::Unsure) {
    if (AttributeCallsAtWork() || !throughProc) return true;
    std::string path = "/proc/self/fd/" + std::to_string(file.Fd);
    read = ReadStoredAttributes({AttributesOf::Path, -1, path.c_str()}, bits, bare);
    if (read == StoredReading::Unsure) return true;
  }
  file.Bare = bare;
  file.HaveStored = read == StoredReading::Value;
  file.Stored = bits;
  file.ReadStored = true;
  return true;
}

size_t AheadForLimit() {
  // The files taken, those given back and those ahead may each come near
  // the run's share.
  size_t room = DescriptorsForWorkers() / 3;
  return room < MostAhead ? room : MostAhead;
}
// The places of the run in the window at once (fewer than its slots).
static_assert(2 * MostAhead <= WindowSlots);

// Under PoolLock: whether a worker may open the next file of the run.
bool OpenWanted() {
  return Running() && Run.Next < Run.Names.size() && Run.Filled < Run.Ahead &&
         Run.Next < Run.Position + 2 * Run.Ahead;
}

// Work for the workers: files to open, or descriptors to close.
bool WorkWanted() { return !PoolToClose.empty() || OpenWanted(); }

// A worker that took its share of the work under PoolLock: another asleep
// is woken for what is left.
void PassOnWork() {
  if (WorkersAsleep() == 0 || !WorkWanted()) return;
  // The program may wait on the same condition variable (a copy run).
  if (ProgramWaiting) {
    PoolWake.notify_all();
  } else {
    PoolWake.notify_one();
  }
}

// A worker's turn for the holds, under PoolLock: the descriptors given
// back closed, or the next files of a hold run opened. False when there
// is nothing of either.
bool HoldStep(std::unique_lock<std::mutex>& lock, WorkerPlace& place, uint64_t set) {
  if (!WorkWanted()) return false;
  // The next files come first, so that the program finds each file held
  // when it comes to it (else its own unlink frees the file's storage),
  // unless the descriptors given back grow to as many as the run may hold
  // ahead. A close that frees a file's storage may wait on the device (a
  // discard): they are closed a few at a time, so that a worker soon
  // comes back to open.
  bool closesFirst = PoolToClose.size() >= Run.Ahead;
  if ((closesFirst || !OpenWanted()) && !PoolToClose.empty()) {
    size_t count = PoolToClose.size() < CloseStep ? PoolToClose.size() : CloseStep;
    std::vector<int> closing(PoolToClose.end() - static_cast<long>(count), PoolToClose.end());
    PoolToClose.resize(PoolToClose.size() - count);
    PassOnWork();
    lock.unlock();
    for (int fd : closing) close(fd);
    lock.lock();
    return true;
  }
  // The worker's own descriptor of the run's directory, so that no open
  // file is shared between threads.
  bool directory = OpenRunDirectories(place);
  uint64_t run = Run.Number;
  bool throughProc = ReadThroughProc;
  size_t batch = Run.Next < Run.Position + CloseLead ? 1 : OpenBatch;
  std::vector<std::pair<size_t, std::string>> opening;
  while (opening.size() < batch && OpenWanted()) {
    size_t index = Run.Next++;
    AheadEntry& entry = Window[index % WindowSlots];
    // A worker still on a file long given up keeps its slot; this file
    // goes the ordinary way.
    if (entry.State == EntryState::Working) continue;
    entry = AheadEntry{};
    entry.Kind = AheadKind::Hold;
    entry.Run = run;
    entry.Index = index;
    entry.State = EntryState::Working;
    ++Run.Filled;
    opening.emplace_back(index, Run.Names[index]);
  }
  PassOnWork();
  lock.unlock();
  std::vector<HeldFile> opened(opening.size());
  for (size_t at = 0; at < opening.size(); ++at) {
    opened[at].Index = opening[at].first;
    if (!directory || !HoldFile(place.Source, opening[at].second, throughProc, opened[at])) {
      opened[at].Fd = -1;
    }
  }
  lock.lock();
  bool ended = SetEnded(set);
  for (HeldFile& file : opened) {
    AheadEntry& entry = Window[file.Index % WindowSlots];
    bool ours = entry.Run == run && entry.Index == file.Index && entry.State == EntryState::Working;
    if (ended) {
      // Left behind by the end of its set: what it opened is its own.
      if (file.Fd >= 0) close(file.Fd);
      if (ours) entry = AheadEntry{};
      continue;
    }
    // A file the program has passed meanwhile, or of a run that ended, is
    // only let go.
    if (!ours || run != Run.Number || !Running() || file.Fd < 0 || file.Index < Run.Position) {
      if (file.Fd >= 0) PoolToClose.push_back(file.Fd);
      if (ours) entry = AheadEntry{};
      if (ours && run == Run.Number) --Run.Filled;
      continue;
    }
    file.Kind = AheadKind::Hold;
    file.Run = run;
    file.State = EntryState::Ready;
    entry = file;
  }
  return true;
}

// Every descriptor of the run to be closed; under PoolLock.
void GiveUpRun() {
  for (AheadEntry& entry : Window) {
    if (entry.Kind != AheadKind::Hold || entry.State != EntryState::Ready) continue;
    PoolToClose.push_back(entry.Fd);
    entry = AheadEntry{};
  }
  for (const HeldFile& file : Taken) PoolToClose.push_back(file.Fd);
  Taken.clear();
  if (SelfHeld >= 0) PoolToClose.push_back(SelfHeld);
  SelfHeld = -1;
  PoolToClose.insert(PoolToClose.end(), Releasing.begin(), Releasing.end());
  Releasing.clear();
  if (Running()) EndRun();
}

// The run ends (the pool's end, a fork, the exit, a copy run beginning).
void GiveUpHolds() {
  {
    std::unique_lock<std::mutex> lock(PoolLock);
    GiveUpRun();
    WakeWorkers(lock, false);
  }
  RunDir.clear();
}

// Whether dirFd is the run's very directory (not another put at its name).
// The kept descriptor the run started from needs no look: a descriptor
// stands for one inode as long as it is open, and the serial tells that it
// is still that descriptor (not another opened under the same number).
bool RunDirectoryIs(int dirFd) {
  if (RunDirSerial != 0 && KeptDirectorySerial(dirFd) == RunDirSerial) return true;
  struct stat status {};
  return fstat(dirFd, &status) == 0 && status.st_dev == RunDirDevice && status.st_ino == RunDirInode;
}

bool SameDirectory(char drive, const std::vector<std::string>& dir, char otherDrive,
                   const std::vector<std::string>& parts, size_t count) {
  if (drive != otherDrive || dir.size() != count) return false;
  for (size_t at = 0; at < count; ++at) {
    if (dir[at] != parts[at]) return false;
  }
  return true;
}

// Gives the descriptors to close to the workers, and takes the files they
// have opened since (those before `index` are given back at once). The
// lock is only tried: a worker holding it leaves the files to the next time.
void ExchangeWithWorkers(size_t index) {
  std::unique_lock<std::mutex> lock(PoolLock, std::try_to_lock);
  if (!lock.owns_lock()) return;
  PoolToClose.insert(PoolToClose.end(), Releasing.begin(), Releasing.end());
  Releasing.clear();
  ToCloseSeen = PoolToClose.size();
  for (size_t at = Run.Position; at < Run.Next; ++at) {
    AheadEntry& file = Window[at % WindowSlots];
    if (file.Kind != AheadKind::Hold || file.Run != Run.Number || file.Index != at ||
        file.State != EntryState::Ready) {
      continue;
    }
    if (at < index) {
      PoolToClose.push_back(file.Fd);
    } else {
      Taken.push_back(file);
    }
    file = AheadEntry{};
    --Run.Filled;
  }
  if (index > Run.Position) Run.Position = index;
  if (WorkWanted()) {
    WakeWorkers(lock, true);
  }
}

// The held file as it stands now, looked at through its descriptor. The
// first look (the search step's) takes it only when it is a regular file
// of the run's device and any change after its worker's clock shows: it
// is then unchanged since before its worker looked, and the name its
// worker opened still gives it, for taking a name from a file (an unlink,
// a rename away or over it) changes the file's change time as well. A
// later look (the deletion's) takes it while it is unchanged since the
// first.
bool LookThroughHeld(HeldFile& file, DosEntry& entry) {
  if (file.Looked && !file.ChangesShow) return false;
  entry = DosEntry{};
  clock_gettime(CLOCK_REALTIME_COARSE, &entry.ExaminedAt);
  if (fstat(file.Fd, &entry.Own) != 0 || entry.Own.st_nlink == 0) return false;
  if (!file.Looked) {
    file.Looked = true;
    file.Status = entry.Own;
    file.ChangesShow = S_ISREG(entry.Own.st_mode) && entry.Own.st_dev == RunDirDevice &&
                       LaterChangesShow(entry.Own.st_ctim, file.Clock, true);
    if (!file.ChangesShow) return false;
  } else if (!UnchangedFile(file.Status, entry.Own)) {
    return false;
  }
  entry.Target = entry.Own;
  entry.Kind = EntryKind::File;
  return true;
}

// Gives back the program's own descriptor, when it holds one.
void ReleaseSelfHeld() {
  if (SelfHeld < 0) return;
  Releasing.push_back(SelfHeld);
  SelfHeld = -1;
}

// The file `name` of the run's directory dirFd is about to be looked at
// for its deletion, and no worker holds it: the program holds whatever the
// name gives now (of whatever file: it only keeps that file's storage a
// moment longer), within the run's share.
void HoldItself(int dirFd, const std::string& name) {
  if (SelfHeld >= 0 && SelfHeldName == name) return;
  ReleaseSelfHeld();
  if (ToCloseSeen + Releasing.size() >= RunAhead) return;
  SelfHeld = openat(dirFd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (SelfHeld >= 0) SelfHeldName = name;
}

// Gives back the files taken before `index`, passed without a deletion.
void PassTakenBefore(size_t index) {
  while (!Taken.empty() && Taken.front().Index < index) {
    Releasing.push_back(Taken.front().Fd);
    Taken.pop_front();
  }
}

}  // namespace

void NoteFileDeleted(char drive, const std::vector<std::string>& hostParts) {
  if (hostParts.empty()) return;
  DeletedNoted = true;
  DeletedDrive = drive;
  size_t dirCount = hostParts.size() - 1;
  if (!Running() || !SameDirectory(RunDrive, RunDir, drive, hostParts, dirCount)) return;
  if (SelfHeld >= 0 && SelfHeldName == hostParts.back()) ReleaseSelfHeld();
  if (Taken.empty() || Run.Names[Taken.front().Index] != hostParts.back()) return;
  Releasing.push_back(Taken.front().Fd);
  Taken.pop_front();
  if (Releasing.size() >= CloseBatch) ExchangeWithWorkers(ProgramPosition);
}

bool HoldingWanted(char drive) { return DeletedNoted && !Running() && drive == DeletedDrive; }

void StartHoldingFiles(int dirFd, char drive, const std::vector<std::string>& dirParts,
                       const std::vector<std::string>& names, const std::vector<uint8_t>& types,
                       size_t first) {
  DeletedNoted = false;
  if (Running() || PoolWorkerCount() == 0 || first >= names.size()) return;
  size_t ahead = AheadForLimit();
  if (ahead < OpenBatch) return;
  struct stat directory {};
  if (!KernelKeepsTimesAndSizes(dirFd) || fstat(dirFd, &directory) != 0) return;
  SetKindCalls(AheadKind::Hold, {HoldStep, GiveUpHolds});
  GiveUpOtherKind(AheadKind::Hold);
  // No worker could start: the program works alone.
  if (!PoolReady()) return;
  int own = openat(dirFd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (own < 0) return;
  ProgramPosition = 0;
  RunAhead = ahead;
  ToCloseSeen = 0;
  RunDrive = drive;
  RunDir = dirParts;
  RunDirDevice = directory.st_dev;
  RunDirInode = directory.st_ino;
  RunDirSerial = KeptDirectorySerial(dirFd);
  std::unique_lock<std::mutex> lock(PoolLock);
  BeginRun(lock, AheadKind::Hold);
  Run.Workers = HoldWorkers;
  Run.Source = own;
  Run.Device = directory.st_dev;
  ReadThroughProc = ProcDescriptorsUsable();
  Run.Ahead = ahead;
  for (size_t at = first; at < names.size(); ++at) {
    // Only what may be a regular file; the search looks at the rest
    // itself.
    if (types[at] == DT_REG || types[at] == DT_UNKNOWN) Run.Names.push_back(names[at]);
  }
  WakeWorkers(lock, false);
}

bool HeldFileEntry(int dirFd, char drive, const std::vector<std::string>& dirParts,
                   const std::string& name, DosEntry& entry) {
  if (!Running() || !SameDirectory(RunDrive, RunDir, drive, dirParts, dirParts.size()) ||
      !RunDirectoryIs(dirFd)) {
    return false;
  }
  ReleaseSelfHeld();
  // The search reports the files in the order of the listing: the name is
  // the next one, or one a little after it.
  const std::vector<std::string>& names = Run.Names;
  size_t index = ProgramPosition;
  while (index < names.size() && index < ProgramPosition + MostAhead && names[index] != name) ++index;
  if (index == names.size() || names[index] != name) return false;
  ProgramPosition = index + 1;
  PassTakenBefore(index);
  if (Taken.empty()) {
    ExchangeWithWorkers(index);
    PassTakenBefore(index);
  }
  if (Taken.empty() || Taken.front().Index != index) return false;
  return LookThroughHeld(Taken.front(), entry);
}

bool HeldFileStands(int dirFd, char drive, const std::vector<std::string>& hostParts,
                    DosEntry& entry) {
  if (!Running() || hostParts.empty() ||
      !SameDirectory(RunDrive, RunDir, drive, hostParts, hostParts.size() - 1) ||
      !RunDirectoryIs(dirFd)) {
    return false;
  }
  if (!Taken.empty() && Run.Names[Taken.front().Index] == hostParts.back() &&
      LookThroughHeld(Taken.front(), entry)) {
    return true;
  }
  HoldItself(dirFd, hostParts.back());
  return false;
}

bool StoredHeldAhead(const struct stat& status, bool& bare, bool& haveStored, uint8_t& stored) {
  for (const HeldFile& file : Taken) {
    if (!file.ReadStored || !file.ChangesShow || !UnchangedFile(file.Status, status)) continue;
    bare = file.Bare;
    haveStored = file.HaveStored;
    stored = file.Stored;
    return true;
  }
  return false;
}

void EndHeldListing() {
  if (Running()) GiveUpHolds();
}

bool HoldingFiles() { return Running(); }

size_t FilesHeldNow() {
  std::lock_guard<std::mutex> lock(PoolLock);
  size_t inWindow = 0;
  for (const AheadEntry& entry : Window) {
    bool held = entry.State == EntryState::Working || entry.State == EntryState::Ready;
    inWindow += entry.Kind == AheadKind::Hold && held ? 1 : 0;
  }
  return inWindow + Taken.size() + Releasing.size() + PoolToClose.size() + (SelfHeld >= 0 ? 1 : 0);
}

void ResetHeldFiles() {
  EndPool();
  DeletedNoted = false;
  ProgramPosition = 0;
  RunDirSerial = 0;
}
