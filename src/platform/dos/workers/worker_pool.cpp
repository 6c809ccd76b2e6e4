// SPDX-License-Identifier: MIT
#include "platform/dos/workers/worker_pool.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>

#include "platform/dos/workers/worker_threads.h"

std::mutex PoolLock;
std::condition_variable PoolWake;
PoolRun Run;
std::array<AheadEntry, WindowSlots> Window;
std::vector<int> PoolToClose;
bool ProgramWaiting = false;

namespace {

// Where the workers that do not take part in the run wait for its end.
std::condition_variable PoolAside;

constexpr int MostWorkers = 3;
// How long the end waits for a worker still in a host call.
constexpr int EndWaitMs = 100;

KindCalls Calls[2];
std::vector<std::thread> Threads;
// Counts the sets of workers started: a worker whose set was ended (it may
// have been left in a host call) leaves, discarding what it holds.
uint64_t WorkersSet = 0;
// Set by each worker of the set as it leaves (its own, so that one left
// behind by the end of its set writes to nothing of the next).
std::vector<std::shared_ptr<std::atomic<bool>>> WorkerLeft;
int Sleeping = 0;
bool ForkHandled = false;
bool ExitHandled = false;

void CloseRunDirectories(WorkerPlace& place) {
  for (int* fd : {&place.Source, &place.Target}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

void CloseAll(WorkerPlace& place) {
  CloseRunDirectories(place);
  for (int* fd : {&place.Proc, &place.Locks}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

// `set`: the set the worker belongs to, as it was when the worker was
// started (an end may come before the worker first runs); `left`: its own
// flag, set as it leaves; `number`: its number in the set.
void RunWorker(uint64_t set, const std::shared_ptr<std::atomic<bool>>& left, int number) {
  WorkerPlace place;
  place.Number = number;
  std::unique_lock<std::mutex> lock(PoolLock);
  while (set == WorkersSet) {
    // The directories of a run that ended are let go at once: a file
    // system the program no longer works on is never kept busy.
    if (place.Source >= 0 && (!Run.Running || place.Run != Run.Number)) CloseRunDirectories(place);
    if (Run.Running && Run.Workers > 0 && place.Number >= Run.Workers) {
      uint64_t run = Run.Number;
      PoolAside.wait(lock, [&] { return set != WorkersSet || !Run.Running || Run.Number != run; });
      continue;
    }
    bool worked = false;
    for (const KindCalls& calls : Calls) {
      if (calls.Step != nullptr && calls.Step(lock, place, set)) {
        worked = true;
        break;
      }
    }
    if (worked || set != WorkersSet) continue;
    ++Sleeping;
    PoolWake.wait(lock);
    --Sleeping;
  }
  lock.unlock();
  CloseAll(place);
  left->store(true);
}

void EndAtForkOrExit() { EndPool(); }

}  // namespace

void SetKindCalls(AheadKind kind, const KindCalls& calls) {
  std::lock_guard<std::mutex> lock(PoolLock);
  Calls[static_cast<int>(kind)] = calls;
}

int PoolWorkerCount() { return WorkerThreadCount(MostWorkers); }

bool PoolReady() {
  if (PoolWorkerCount() == 0) return false;
  if (!ForkHandled) ForkHandled = pthread_atfork(EndAtForkOrExit, nullptr, nullptr) == 0;
  if (!ExitHandled) ExitHandled = std::atexit(EndAtForkOrExit) == 0;
  if (!ForkHandled || !ExitHandled) return false;
  if (!Threads.empty()) return true;
  int count = PoolWorkerCount();
  {
    std::lock_guard<std::mutex> lock(PoolLock);
    WorkerLeft.clear();
    for (int worker = 0; worker < count; ++worker) {
      WorkerLeft.push_back(std::make_shared<std::atomic<bool>>(false));
    }
  }
  int started = StartWorkerThreads(Threads, count, [set = WorkersSet, flags = WorkerLeft](int worker) {
    RunWorker(set, flags[static_cast<size_t>(worker)], worker);
  });
  return started > 0;
}

bool SetEnded(uint64_t set) { return set != WorkersSet; }

void GiveUpOtherKind(AheadKind kind) {
  if (!Run.Running || Run.Kind == kind) return;
  const KindCalls& other = Calls[static_cast<int>(Run.Kind)];
  if (other.GiveUp != nullptr) other.GiveUp();
}

void BeginRun(std::unique_lock<std::mutex>&, AheadKind kind) {
  Run.Kind = kind;
  ++Run.Number;
  Run.Running = true;
  Run.Next = 0;
  Run.Position = 0;
  Run.Filled = 0;
  Run.Workers = 0;
  PoolAside.notify_all();
  // An entry a worker left behind is still on stays its own.
  for (AheadEntry& entry : Window) {
    if (entry.State != EntryState::Working) entry = AheadEntry{};
  }
}

void EndRun() {
  Run.Running = false;
  ++Run.Number;
  for (int* fd : {&Run.Source, &Run.Target}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  Run.Names.clear();
  Run.Names.shrink_to_fit();
  Run.Next = 0;
  Run.Position = 0;
  Run.Filled = 0;
  Run.Workers = 0;
  PoolAside.notify_all();
}

bool OpenRunDirectories(WorkerPlace& place) {
  if (place.Run == Run.Number && place.Source >= 0 && (Run.Target < 0 || place.Target >= 0)) return true;
  CloseRunDirectories(place);
  place.Run = Run.Number;
  if (Run.Source >= 0) place.Source = openat(Run.Source, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (Run.Target >= 0) place.Target = openat(Run.Target, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  return place.Source >= 0 && (Run.Target < 0 || place.Target >= 0);
}

void WakeWorkers(std::unique_lock<std::mutex>& lock, bool one) {
  bool asleep = Sleeping > 0;
  lock.unlock();
  if (!asleep) return;
  if (one) {
    PoolWake.notify_one();
  } else {
    PoolWake.notify_all();
  }
}

int WorkersAsleep() { return Sleeping; }

void EndPool() {
  for (const KindCalls& calls : Calls) {
    if (calls.GiveUp != nullptr) calls.GiveUp();
  }
  std::vector<std::shared_ptr<std::atomic<bool>>> leaving;
  {
    std::lock_guard<std::mutex> lock(PoolLock);
    EndRun();
    ++WorkersSet;
    leaving = WorkerLeft;
  }
  PoolWake.notify_all();
  PoolAside.notify_all();
  EndWorkerThreads(
      Threads, [&](int worker) { return leaving[static_cast<size_t>(worker)]->load(); }, EndWaitMs);
  std::vector<int> left;
  {
    std::lock_guard<std::mutex> lock(PoolLock);
    WorkerLeft.clear();
    // Workers left in a host call no longer count.
    Run.Busy = 0;
    left.swap(PoolToClose);
  }
  for (int fd : left) close(fd);
}
