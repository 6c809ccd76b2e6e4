#include "platform/dos/held_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/dos/dos_attribute_value.h"
#include "platform/dos/file_system_kinds.h"
#include "platform/dos/worker_threads.h"
#include "platform/dos/xattr_at.h"

namespace {

// Files held ahead of the program at most (counted from where the program
// last took or gave back files), files a worker opens in one go, and the
// descriptors given back at once.
constexpr size_t MostAhead = 128;
constexpr size_t OpenBatch = 4;
constexpr size_t CloseBatch = 32;
constexpr int MostWorkers = 3;
// A worker with nothing to do looks out for the program's next word,
// without sleeping, for as long as the program last spoke less than this
// long ago: while a removal goes on, it speaks every few hundred
// microseconds, and a directory's run starts within a fraction of a
// millisecond of the last one's end, so that the program wakes no one (a
// wake-up costs it more than a directory's first files). Once the program
// has been silent that long (it waits, or has finished), the workers sleep
// until it tells them of work, and keep no processor busy.
constexpr std::chrono::microseconds WatchWhileSpoken{1000};
// A worker that is this few files ahead of the program opens one file at
// a time, and opens before it closes: the program is about to ask for them.
constexpr size_t CloseLead = 16;

int WorkerCount() { return WorkerThreadCount(MostWorkers); }

struct HeldFile {
  size_t Index = 0;
  int Fd = -1;
  struct stat Status {};
  // Last changed before the worker read the clock: any change since, to the
  // file or to which names it has, shows in its change time.
  bool Settled = false;
  bool ReadStored = false;  // the stored attributes below were read
  bool Bare = false;        // no extended attributes at all
  bool HaveStored = false;
  uint8_t Stored = 0;
};

// Shared with the workers, under RunLock.
std::mutex RunLock;
std::condition_variable WorkWaiting;
bool Running = false;
bool Stopping = false;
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
// Told to the workers without the lock, and read by those looking out for
// it: counts what the program gave them (a run, descriptors, the end).
std::atomic<uint64_t> Word{0};
std::atomic<int64_t> SpokenAt{0};  // when Word last changed (steady clock)
int Watching = 0;                  // workers looking out for Word now

// The program's own: the files taken from the workers, in index order, and
// the descriptors to give back.
std::deque<HeldFile> Taken;
std::vector<int> Releasing;
size_t ProgramPosition = 0;      // the next index the program may reach
char RunDrive = 0;
std::vector<std::string> RunDir;
bool DeletedNoted = false;
char DeletedDrive = 0;
bool ForkHandled = false;
bool ExitHandled = false;

// The held file's stored DOS attributes, as the layer reads them: the names
// of its extended attributes first, the value only where one is listed.
// `list` and `get` read them of the held file (as listxattr and getxattr).
template <typename List, typename Get>
bool ReadStoredAttributes(HeldFile& file, const List& list, const Get& get) {
  char names[1024];
  long length = list(names, sizeof names);
  if (length == 0 || (length < 0 && (errno == EOPNOTSUPP || errno == ENOTSUP))) {
    file.Bare = true;
    return true;
  }
  bool listed = length < 0 && errno == ERANGE;  // a long list: the value is asked for
  if (length < 0 && !listed) return false;
  if (length > 0) listed = ListHoldsName(names, static_cast<size_t>(length), "user.DOSATTRIB");
  if (!listed) return true;
  char value[256];
  long size = get(value, sizeof value);
  if (size < 0) return errno == ENODATA || errno == ERANGE;
  uint32_t word = 0;
  if (ParseDosAttributeWord(std::string_view(value, static_cast<size_t>(size)), word)) {
    file.HaveStored = true;
    file.Stored = static_cast<uint8_t>(word & (0x01 | 0x02 | 0x04 | 0x20));
  }
  return true;
}

// Read by the file's name where the kernel can, a look through /proc costing
// more than twice as much: the name gave the very file held all along when
// the file is unchanged after the read (taking its name from it, or a
// change of its attributes, would have changed its change time). Else
// through the descriptor's name in /proc, which reaches the very file held.
bool ReadStoredOfHeld(HeldFile& file, int directory, const std::string& name, bool throughProc) {
  const char* own = name.c_str();
  auto listByName = [&](char* list, size_t size) {
    return ListAttributeNamesAt(directory, own, list, size);
  };
  auto getByName = [&](char* value, size_t size) {
    return GetAttributeAt(directory, own, "user.DOSATTRIB", value, size);
  };
  HeldFile read = file;
  if (ReadStoredAttributes(read, listByName, getByName)) {
    struct stat now {};
    if (fstat(file.Fd, &now) != 0 || now.st_nlink == 0 || !UnchangedFile(file.Status, now)) return false;
    file = read;
    return true;
  }
  if (errno != ENOSYS || !throughProc) return false;
  std::string path = "/proc/self/fd/" + std::to_string(file.Fd);
  auto listThroughProc = [&](char* list, size_t size) { return listxattr(path.c_str(), list, size); };
  auto getThroughProc = [&](char* value, size_t size) {
    return getxattr(path.c_str(), "user.DOSATTRIB", value, size);
  };
  return ReadStoredAttributes(file, listThroughProc, getThroughProc);
}

// Opens one file of the run: a regular file of the run's device, never
// through a link. Its stored attributes are read only when it was last
// changed before the clock read first: any change after the read then shows
// in its change time.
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
  file.Settled = ClockBefore(file.Status.st_ctim, clock);
  file.ReadStored = file.Settled && ReadStoredOfHeld(file, directory, name, throughProc);
  return true;
}

// The files a run holds ahead at most: MostAhead, fewer where the limit of
// open files is low, so that the program's own opens always find room (the
// files taken, those given back and those ahead may each come near it).
size_t RunAhead = 0;

size_t AheadForLimit() {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur == RLIM_INFINITY) return MostAhead;
  constexpr rlim_t KeptForTheProgram = 256;
  if (limit.rlim_cur <= KeptForTheProgram) return 0;
  rlim_t room = (limit.rlim_cur - KeptForTheProgram) / 3;
  return room < MostAhead ? static_cast<size_t>(room) : MostAhead;
}

bool WorkWanted() {
  return Stopping || !ToClose.empty() ||
         (Running && NextToHold < Names.size() && Held.size() + Opening < RunAhead &&
          NextToHold < Position + 2 * RunAhead);
}

int64_t SteadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool SpokenLately() {
  return SteadyNow() - SpokenAt.load(std::memory_order_relaxed) <
         std::chrono::duration_cast<std::chrono::nanoseconds>(WatchWhileSpoken).count();
}

// The program's word to the workers, of a change made under RunLock.
void Speak() {
  SpokenAt.store(SteadyNow(), std::memory_order_relaxed);
  Word.fetch_add(1, std::memory_order_release);
}

// Looks out for the program's next word while it spoke lately, without the
// lock (taken again before it returns). True when the worker has something
// to do.
template <typename Wanted>
bool WatchForWord(std::unique_lock<std::mutex>& lock, const Wanted& wanted) {
  uint64_t seen = Word.load(std::memory_order_acquire);
  ++Watching;
  lock.unlock();
  while (Word.load(std::memory_order_acquire) == seen && SpokenLately()) std::this_thread::yield();
  lock.lock();
  --Watching;
  return wanted();
}

// Tells the workers of a change made under RunLock: those looking out see
// it, the others are woken.
void TellWorkers(std::unique_lock<std::mutex>& lock) {
  Speak();
  bool allWatching = Watching == static_cast<int>(Threads.size());
  lock.unlock();
  if (!allWatching) WorkWaiting.notify_all();
}

void RunWorker() {
  int directory = -1;
  uint64_t directoryRun = 0;
  std::vector<int> closing;
  std::vector<std::pair<size_t, std::string>> opening;
  std::vector<HeldFile> opened;
  std::unique_lock<std::mutex> lock(RunLock);
  for (;;) {
    auto wanted = [&] { return WorkWanted() || (directory >= 0 && directoryRun != Generation); };
    if (wanted()) {
      // To work at once.
    } else if (SpokenLately()) {
      if (!WatchForWord(lock, wanted)) continue;
    } else {
      WorkWaiting.wait(lock, wanted);
    }
    if (Stopping) break;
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
    lock.unlock();
    for (const auto& [index, name] : opening) {
      HeldFile file;
      file.Index = index;
      if (directory >= 0 && HoldFile(directory, name, device, throughProc, file)) opened.push_back(file);
    }
    lock.lock();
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

// Ends the workers and closes, on this thread, what they left.
void EndWorkers() {
  std::vector<int> left;
  {
    std::unique_lock<std::mutex> lock(RunLock);
    GiveUpRun();
    Stopping = true;
    TellWorkers(lock);
  }
  for (std::thread& thread : Threads) thread.join();
  Threads.clear();
  {
    std::lock_guard<std::mutex> lock(RunLock);
    Stopping = false;
    left.swap(ToClose);
  }
  for (int fd : left) close(fd);
  RunDir.clear();
}

// A child of a fork holds no thread, and keeps no file alive.
void DropForFork() { EndWorkers(); }
void DropAtExit() { EndWorkers(); }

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
// While the removal goes on the workers look out for the trade, and none
// is woken.
void TradeWithWorkers(size_t index) {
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
  TellWorkers(lock);
}

// The held file as it stands now, looked at through its descriptor: only
// when it is settled and unchanged since its worker looked. Its name then
// still gives it, for taking a name from a file (an unlink, a rename away
// or over it) changes the file's change time as well.
bool LookThroughHeld(const HeldFile& file, DosEntry& entry) {
  if (!file.Settled) return false;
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
  if (Releasing.size() >= CloseBatch) TradeWithWorkers(ProgramPosition);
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
  StartWorkerThreads(Threads, WorkerCount(), [](int) { RunWorker(); });
}

bool HeldFileEntry(char drive, const std::vector<std::string>& dirParts, const std::string& name,
                   DosEntry& entry) {
  if (!Running || !SameDirectory(RunDrive, RunDir, drive, dirParts, dirParts.size())) return false;
  // The search reports the files in the order of the listing: the name is
  // the next one, or one a little after it.
  size_t index = ProgramPosition;
  while (index < Names.size() && index < ProgramPosition + MostAhead && Names[index] != name) ++index;
  if (index == Names.size() || Names[index] != name) return false;
  ProgramPosition = index + 1;
  PassTakenBefore(index);
  if (Taken.empty()) {
    TradeWithWorkers(index);
    PassTakenBefore(index);
  }
  if (Taken.empty() || Taken.front().Index != index) return false;
  return LookThroughHeld(Taken.front(), entry);
}

bool HeldFileStands(char drive, const std::vector<std::string>& hostParts, DosEntry& entry) {
  if (!Running || hostParts.empty() || Taken.empty() ||
      !SameDirectory(RunDrive, RunDir, drive, hostParts, hostParts.size() - 1) ||
      Names[Taken.front().Index] != hostParts.back()) {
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
