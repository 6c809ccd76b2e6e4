// SPDX-License-Identifier: MIT
#include "platform/dos/ahead/held_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/dos/basics/file_system_kinds.h"
#include "platform/dos/ahead/worker_threads.h"
#include "platform/dos/basics/xattr_at.h"

namespace {

// Files held ahead of the program at most (counted from where the program
// last took or gave back files), files a worker opens in one go, and the
// descriptors given back at once.
constexpr size_t MostAhead = 128;
constexpr size_t OpenBatch = 4;
constexpr size_t CloseBatch = 32;
constexpr int MostWorkers = 3;
// A worker that is this few files ahead of the program opens one file at
// a time, and opens before it closes: the program is about to ask for them.
constexpr size_t CloseLead = 16;

int WorkerCount() { return WorkerThreadCount(MostWorkers); }

struct HeldFile {
  size_t Index = 0;
  int Fd = -1;
  struct stat Status {};
  // Any change after the worker's look, to the file or to which names it
  // has, shows in its change time (LaterChangesShow).
  bool ChangesShow = false;
  bool ReadStored = false;  // the stored attributes below were read
  bool Bare = false;        // no extended attributes at all
  bool HaveStored = false;
  uint8_t Stored = 0;
};

// Shared with the workers, under RunLock.
std::mutex RunLock;
std::condition_variable WorkWaiting;
bool Running = false;
// Counts the sets of workers started: a worker whose set was ended (it may
// have been left in a host call) leaves, and touches nothing of the run.
uint64_t WorkersSet = 0;
// Set by each worker of the set as it leaves (its own, so that one left
// behind by the end of its set writes to nothing of the next).
std::vector<std::shared_ptr<std::atomic<bool>>> WorkerLeft;
uint64_t Generation = 0;         // counts the runs
int RunDirectory = -1;           // the run's directory (O_PATH)
dev_t RunDevice = 0;
bool ReadThroughProc = false;    // stored attributes read through /proc/self/fd
std::vector<std::string> Names;  // the files of the run, in listing order
size_t NextToHold = 0;
size_t Position = 0;             // where the program last took or gave back files
std::vector<HeldFile> Held;      // opened by the workers, in index order
std::vector<int> ToClose;
size_t Opening = 0;              // files workers are opening now
std::vector<std::thread> Threads;
int Sleeping = 0;                // workers waiting on WorkWaiting

// The program's own: the files taken from the workers, in index order, and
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
bool DeletedNoted = false;
char DeletedDrive = 0;
bool ForkHandled = false;
bool ExitHandled = false;

// Reads the held file's stored DOS attributes by the file's name where
// the kernel can, a look through /proc costing more than twice as much:
// the name gave the very file held all along when the file is unchanged
// after the read (taking its name from it, or a change of its attributes,
// would have changed its change time). Else through the descriptor's name
// in /proc, which reaches the very file held.
bool ReadStoredOfHeld(HeldFile& file, int directory, const std::string& name, bool throughProc) {
  uint8_t bits = 0;
  bool bare = false;
  StoredReading read = ReadStoredAttributes({AttributesOf::NameAt, directory, name.c_str()}, bits, bare);
  if (read != StoredReading::Unsure) {
    struct stat now {};
    if (fstat(file.Fd, &now) != 0 || now.st_nlink == 0 || !UnchangedFile(file.Status, now)) return false;
  } else {
    if (AttributeCallsAtWork() || !throughProc) return false;
    std::string path = "/proc/self/fd/" + std::to_string(file.Fd);
    read = ReadStoredAttributes({AttributesOf::Path, -1, path.c_str()}, bits, bare);
    if (read == StoredReading::Unsure) return false;
  }
  file.Bare = bare;
  file.HaveStored = read == StoredReading::Value;
  file.Stored = bits;
  return true;
}

// Opens one file of the run: a regular file of the run's device, never
// through a link (an O_PATH descriptor, which reads nothing, breaks no
// lease and tells no watcher anything). Its stored attributes are read only
// when any change after the look shows in its change time.
bool HoldFile(int directory, const std::string& name, dev_t device, bool throughProc,
              HeldFile& file) {
  struct timespec clock {};
  clock_gettime(CLOCK_REALTIME_COARSE, &clock);
  file.Fd = openat(directory, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (file.Fd < 0) return false;
  if (fstat(file.Fd, &file.Status) != 0 || !S_ISREG(file.Status.st_mode) ||
      file.Status.st_dev != device) {
    close(file.Fd);
    file.Fd = -1;
    return false;
  }
  file.ChangesShow = LaterChangesShow(file.Status.st_ctim, clock, true);
  file.ReadStored = file.ChangesShow && ReadStoredOfHeld(file, directory, name, throughProc);
  return true;
}

// The files a run holds ahead at most: MostAhead, fewer where the limit of
// open files is low, so that the program's own opens always find room (the
// files taken, those given back and those ahead may each come near it).
size_t RunAhead = 0;

size_t AheadForLimit() {
  // The files taken, those given back and those ahead may each come near
  // the run's share.
  size_t room = DescriptorsForWorkers() / 3;
  return room < MostAhead ? room : MostAhead;
}

// Work for the workers: files to open, or descriptors to close.
bool WorkWanted() {
  return !ToClose.empty() ||
         (Running && NextToHold < Names.size() && Held.size() + Opening < RunAhead &&
          NextToHold < Position + 2 * RunAhead);
}

// Tells the workers of a change made under RunLock: those asleep are
// woken (a worker at work looks again before it sleeps). `one`: one of
// them is enough, and wakes the next should it leave work behind.
void TellWorkers(std::unique_lock<std::mutex>& lock, bool one = false) {
  bool asleep = Sleeping > 0 && (!one || WorkWanted());
  lock.unlock();
  if (!asleep) return;
  if (one) {
    WorkWaiting.notify_one();
  } else {
    WorkWaiting.notify_all();
  }
}

// A worker that took its share of the work under RunLock: another asleep
// is woken for what is left.
void PassOnWork() {
  if (Sleeping > 0 && WorkWanted()) WorkWaiting.notify_one();
}

// `set`: the set the worker belongs to, as it was when the worker was
// started (an end may come before the worker first runs); `left`: its own
// flag, set as it leaves.
void RunWorker(uint64_t set, const std::shared_ptr<std::atomic<bool>>& left) {
  int directory = -1;
  uint64_t directoryRun = 0;
  std::vector<int> closing;
  std::vector<std::pair<size_t, std::string>> opening;
  std::vector<HeldFile> opened;
  std::unique_lock<std::mutex> lock(RunLock);
  for (;;) {
    auto wanted = [&] {
      return set != WorkersSet || WorkWanted() || (directory >= 0 && directoryRun != Generation);
    };
    if (!wanted()) {
      ++Sleeping;
      WorkWaiting.wait(lock, wanted);
      --Sleeping;
    }
    if (set != WorkersSet) break;
    // The directory of a run that ended is let go at once: a file system
    // the program no longer works on is never kept busy.
    if (directory >= 0 && directoryRun != Generation) {
      closing.push_back(directory);
      directory = -1;
    }
    // Close to the program, the next files come first.
    bool opensFirst = Running && NextToHold < Names.size() && NextToHold < Position + CloseLead &&
                      Held.size() + Opening < RunAhead && closing.empty();
    if (!opensFirst && (!ToClose.empty() || !closing.empty())) {
      closing.insert(closing.end(), ToClose.begin(), ToClose.end());
      ToClose.clear();
      PassOnWork();
      lock.unlock();
      for (int fd : closing) close(fd);
      closing.clear();
      lock.lock();
      continue;
    }
    // The worker's own descriptor of the run's directory, so that no open
    // file is shared between threads.
    if (directory < 0) {
      directory = openat(RunDirectory, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
      directoryRun = Generation;
    }
    uint64_t run = Generation;
    dev_t device = RunDevice;
    bool throughProc = ReadThroughProc;
    size_t batch = NextToHold < Position + CloseLead ? 1 : OpenBatch;
    while (opening.size() < batch && NextToHold < Names.size() &&
           Held.size() + Opening + opening.size() < RunAhead) {
      opening.emplace_back(NextToHold, Names[NextToHold]);
      ++NextToHold;
    }
    Opening += opening.size();
    PassOnWork();
    lock.unlock();
    for (const auto& [index, name] : opening) {
      HeldFile file;
      file.Index = index;
      if (directory >= 0 && HoldFile(directory, name, device, throughProc, file)) opened.push_back(file);
    }
    lock.lock();
    if (set != WorkersSet) {
      // Left behind by the end of its set: what it opened is its own.
      for (const HeldFile& file : opened) close(file.Fd);
      opened.clear();
      break;
    }
    Opening -= opening.size();
    opening.clear();
    for (const HeldFile& file : opened) {
      // A file the program has passed meanwhile, or of a run that ended,
      // is only let go.
      if (run != Generation || !Running || file.Index < Position) {
        ToClose.push_back(file.Fd);
        continue;
      }
      auto place = Held.end();
      while (place != Held.begin() && (place - 1)->Index > file.Index) --place;
      Held.insert(place, file);
    }
    opened.clear();
  }
  lock.unlock();
  if (directory >= 0) close(directory);
  for (int fd : closing) close(fd);
  left->store(true);
}

// Every descriptor of the run to be closed; under RunLock.
void GiveUpRun() {
  for (const HeldFile& file : Held) ToClose.push_back(file.Fd);
  Held.clear();
  for (const HeldFile& file : Taken) ToClose.push_back(file.Fd);
  Taken.clear();
  ToClose.insert(ToClose.end(), Releasing.begin(), Releasing.end());
  Releasing.clear();
  if (RunDirectory >= 0) ToClose.push_back(RunDirectory);
  RunDirectory = -1;
  Names.clear();
  NextToHold = 0;
  Position = 0;
  Running = false;
  ++Generation;
}

// How long the end waits for a worker: one still in a host call then is
// left to leave on its own, with what it holds.
constexpr int MostEndWaitMs = 100;

// Ends the workers and closes, on this thread, what they left.
void EndWorkers() {
  std::vector<int> left;
  std::vector<std::shared_ptr<std::atomic<bool>>> leaving;
  {
    std::unique_lock<std::mutex> lock(RunLock);
    GiveUpRun();
    ++WorkersSet;
    leaving = WorkerLeft;
  }
  WorkWaiting.notify_all();
  EndWorkerThreads(
      Threads, [&](int worker) { return leaving[static_cast<size_t>(worker)]->load(); }, MostEndWaitMs);
  {
    std::lock_guard<std::mutex> lock(RunLock);
    WorkerLeft.clear();
    // Workers left in a host call no longer count.
    Opening = 0;
    left.swap(ToClose);
  }
  for (int fd : left) close(fd);
  RunDir.clear();
}

// A child of a fork holds no thread, and keeps no file alive.
void DropForFork() { EndWorkers(); }
void DropAtExit() { EndWorkers(); }

// Whether dirFd is the run's very directory (not another put at its name).
bool RunDirectoryIs(int dirFd) {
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
  std::unique_lock<std::mutex> lock(RunLock, std::try_to_lock);
  if (!lock.owns_lock()) return;
  ToClose.insert(ToClose.end(), Releasing.begin(), Releasing.end());
  Releasing.clear();
  size_t taken = 0;
  for (; taken < Held.size(); ++taken) {
    HeldFile& file = Held[taken];
    if (file.Index < index) {
      ToClose.push_back(file.Fd);
    } else {
      Taken.push_back(file);
    }
  }
  Held.erase(Held.begin(), Held.begin() + static_cast<long>(taken));
  Position = index;
  TellWorkers(lock, true);
}

// The held file as it stands now, looked at through its descriptor: only
// when later changes show and it is unchanged since its worker looked. Its name then
// still gives it, for taking a name from a file (an unlink, a rename away
// or over it) changes the file's change time as well.
bool LookThroughHeld(const HeldFile& file, DosEntry& entry) {
  if (!file.ChangesShow) return false;
  entry = DosEntry{};
  clock_gettime(CLOCK_REALTIME_COARSE, &entry.ExaminedAt);
  if (fstat(file.Fd, &entry.Own) != 0 || entry.Own.st_nlink == 0 ||
      !UnchangedFile(file.Status, entry.Own)) {
    return false;
  }
  entry.Target = entry.Own;
  entry.Kind = EntryKind::File;
  return true;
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
  if (!Running || !SameDirectory(RunDrive, RunDir, drive, hostParts, dirCount)) return;
  if (Taken.empty() || Names[Taken.front().Index] != hostParts.back()) return;
  Releasing.push_back(Taken.front().Fd);
  Taken.pop_front();
  if (Releasing.size() >= CloseBatch) ExchangeWithWorkers(ProgramPosition);
}

bool HoldingWanted(char drive) { return DeletedNoted && !Running && drive == DeletedDrive; }

void StartHoldingFiles(int dirFd, char drive, const std::vector<std::string>& dirParts,
                       const std::vector<std::string>& names, const std::vector<uint8_t>& types,
                       size_t first) {
  DeletedNoted = false;
  if (Running || WorkerCount() == 0 || first >= names.size()) return;
  size_t ahead = AheadForLimit();
  if (ahead < OpenBatch) return;
  struct stat directory {};
  if (!KernelKeepsTimesAndSizes(dirFd) || fstat(dirFd, &directory) != 0) return;
  if (!ForkHandled) ForkHandled = pthread_atfork(DropForFork, nullptr, nullptr) == 0;
  if (!ExitHandled) ExitHandled = std::atexit(DropAtExit) == 0;
  if (!ForkHandled || !ExitHandled) return;
  int own = openat(dirFd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (own < 0) return;
  ProgramPosition = 0;
  RunDrive = drive;
  RunDir = dirParts;
  RunDirDevice = directory.st_dev;
  RunDirInode = directory.st_ino;
  {
    std::unique_lock<std::mutex> lock(RunLock);
    RunDirectory = own;
    RunDevice = directory.st_dev;
    ReadThroughProc = ProcDescriptorsUsable();
    RunAhead = ahead;
    Names.clear();
    for (size_t at = first; at < names.size(); ++at) {
      // Only what may be a regular file; the search looks at the rest
      // itself.
      if (types[at] == DT_REG || types[at] == DT_UNKNOWN) Names.push_back(names[at]);
    }
    NextToHold = 0;
    Position = 0;
    Running = true;
    if (!Threads.empty()) {
      TellWorkers(lock);
      return;
    }
  }
  {
    std::lock_guard<std::mutex> lock(RunLock);
    WorkerLeft.clear();
    for (int worker = 0; worker < WorkerCount(); ++worker) {
      WorkerLeft.push_back(std::make_shared<std::atomic<bool>>(false));
    }
  }
  int started = StartWorkerThreads(Threads, WorkerCount(), [set = WorkersSet, flags = WorkerLeft](int worker) {
    RunWorker(set, flags[static_cast<size_t>(worker)]);
  });
  std::unique_lock<std::mutex> lock(RunLock);
  // No worker could start: the run goes, and the program works alone.
  if (started == 0) {
    GiveUpRun();
    std::vector<int> left;
    left.swap(ToClose);
    lock.unlock();
    for (int fd : left) close(fd);
    RunDir.clear();
  }
}

bool HeldFileEntry(int dirFd, char drive, const std::vector<std::string>& dirParts,
                   const std::string& name, DosEntry& entry) {
  if (!Running || !SameDirectory(RunDrive, RunDir, drive, dirParts, dirParts.size()) ||
      !RunDirectoryIs(dirFd)) {
    return false;
  }
  // The search reports the files in the order of the listing: the name is
  // the next one, or one a little after it.
  size_t index = ProgramPosition;
  while (index < Names.size() && index < ProgramPosition + MostAhead && Names[index] != name) ++index;
  if (index == Names.size() || Names[index] != name) return false;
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
  if (!Running || hostParts.empty() || Taken.empty() ||
      !SameDirectory(RunDrive, RunDir, drive, hostParts, hostParts.size() - 1) ||
      Names[Taken.front().Index] != hostParts.back() || !RunDirectoryIs(dirFd)) {
    return false;
  }
  return LookThroughHeld(Taken.front(), entry);
}

bool StoredHeldAhead(const struct stat& status, bool& bare, bool& haveStored, uint8_t& stored) {
  for (const HeldFile& file : Taken) {
    if (!file.ReadStored || !UnchangedFile(file.Status, status)) continue;
    bare = file.Bare;
    haveStored = file.HaveStored;
    stored = file.Stored;
    return true;
  }
  return false;
}

void EndHeldListing() {
  if (!Running) return;
  {
    std::unique_lock<std::mutex> lock(RunLock);
    GiveUpRun();
    TellWorkers(lock);
  }
  RunDir.clear();
}

bool HoldingFiles() { return Running; }

size_t FilesHeldNow() {
  std::lock_guard<std::mutex> lock(RunLock);
  return Held.size() + Taken.size() + Releasing.size() + ToClose.size() + Opening;
}

void ResetHeldFiles() {
  EndWorkers();
  DeletedNoted = false;
  ProgramPosition = 0;
}
