// SPDX-License-Identifier: MIT
// The one pool of worker threads that runs host work ahead of the program,
// for the copies ahead of a mirror (files_ahead.h) and the files held ahead
// of a removal (held_files.h) alike: one set of threads, one lock, one
// condition variable, one run at a time over one window of entries, and one
// end.
//
// A run is a directory's listing that the workers go through ahead of the
// program: its kind (a copy for a mirror, a hold for a removal), its names,
// its directories, how far ahead it may go. A mirror and a removal never
// run at once, so one run at a time is enough: beginning a run of one kind
// gives up a run of the other. Each file a worker takes up is an entry of
// the window, at Window[its place in the listing % WindowSlots]; the
// places in the window at once are fewer than the slots, so no two share
// one.
//
// A run may take only the first workers of the pool (PoolRun::Workers):
// the others wait aside, on a condition of their own, until it ends, so
// that a wake for the run's work always finds one of its own workers.
// The workers sleep on PoolWake while no kind has work; the program tells
// them of work under PoolLock and wakes them (WakeWorkers). The program
// waits on PoolWake too, for a worker still on an entry it wants
// (ProgramWaiting set, which makes a worker that leaves an entry wake all).
//
// The end (EndPool: the reset, a fork, the exit) gives up the run of each
// kind, then waits at most EndWaitMs for the workers: one still in a host
// call then is left to leave on its own; its set has ended, so what it
// holds it discards itself, and it touches nothing of a later run.
// Starting: WorkerThreadCount (none on a single processor), the first run
// starts the threads, and when none can start there is no run: the program
// works alone.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// What a run does with the files of its listing.
enum class AheadKind : uint8_t { Copy, Hold };

// An entry of the window: empty, a worker on it (working), done (ready),
// or tried without result (failed: the file goes the ordinary way).
enum class EntryState : uint8_t { Empty, Working, Ready, Failed };

// One file of a run that a worker took up.
struct AheadEntry {
  AheadKind Kind = AheadKind::Copy;
  uint64_t Run = 0;          // the run it belongs to (PoolRun::Number)
  size_t Index = 0;          // its place in the run's names
  EntryState State = EntryState::Empty;
  bool Abandoned = false;    // given up while a worker was on it
  int Fd = -1;               // a copy's source (for reading); a hold's O_PATH descriptor
  int Copy = -1;             // a copy's unnamed temporary
  struct stat Status {};     // a copy's source as the worker last looked at it; a hold's
                             // file as the program's first look found it
  // A hold: the coarse clock before its worker's look (by name, then the
  // open); whether the program looked at it (Status), and whether any
  // change after that clock shows then (LaterChangesShow).
  struct timespec Clock {};
  bool Looked = false;
  bool ChangesShow = false;
  // The stored DOS attributes the worker read: whether it read them,
  // whether the file has no extended attributes at all, whether it has a
  // value, its bits.
  bool ReadStored = false;
  bool Bare = false;
  bool HaveStored = false;
  uint8_t Stored = 0;
  uid_t FirstOwner = 0;      // a copy's temporary as made
  gid_t FirstGroup = 0;
  uint64_t Held = 0;         // the bytes a copy's temporary holds
};

constexpr size_t WindowSlots = 256;

// The run the workers go through now.
struct PoolRun {
  AheadKind Kind = AheadKind::Copy;
  bool Running = false;
  uint64_t Number = 0;              // counts the runs (an ended run gets a new number too)
  int Source = -1;                  // the directory of the listing (O_PATH)
  int Target = -1;                  // a copy's target directory (O_PATH); -1 for a hold
  dev_t Device = 0;                 // the listing's device
  std::vector<std::string> Names;   // the run's files, in listing order
  size_t Next = 0;                  // the next name a worker takes up
  size_t Position = 0;              // the first name the program may still reach
  size_t Ahead = 0;                 // places ahead of Position at most
  int Busy = 0;                     // workers in a host call on a copy (of this run or one
                                    // that ended without them: such a worker counts until it returns)
  size_t Filled = 0;                // the run's entries working or ready
  int Workers = 0;                  // the workers that take part (the first ones); 0: all
};

// A worker's own descriptors: the run's directories (so that no open file
// is shared between threads), and the kernel's tables a copy looks at.
struct WorkerPlace {
  int Number = 0;  // the worker's number in its set, from 0
  uint64_t Run = 0;
  int Source = -1;
  int Target = -1;
  int Proc = -1;   // /proc/self/fd
  int Locks = -1;  // /proc/locks
};

// Under PoolLock: the run, the window, the descriptors the workers are to
// close (of any run), whether the program waits on PoolWake.
extern std::mutex PoolLock;
extern std::condition_variable PoolWake;
extern PoolRun Run;
extern std::array<AheadEntry, WindowSlots> Window;
extern std::vector<int> PoolToClose;
extern bool ProgramWaiting;

// What a kind gives the pool. Step: a worker's turn, under the lock: true
// when it did some work (it may unlock and lock again), false when the kind
// has nothing for it. GiveUp: on the program's thread, without the lock:
// the kind's run ends and every entry of it not taken goes.
struct KindCalls {
  bool (*Step)(std::unique_lock<std::mutex>& lock, WorkerPlace& place, uint64_t set) = nullptr;
  void (*GiveUp)() = nullptr;
};
void SetKindCalls(AheadKind kind, const KindCalls& calls);

// The workers of the pool for a run: at most MostWorkers (WorkerThreadCount).
int PoolWorkerCount();
// Whether the workers stand for a run: the handlers of a fork and the exit
// set, the threads started. False when there are none (then no run).
bool PoolReady();
// The set of workers now; a worker of an earlier set leaves.
bool SetEnded(uint64_t set);
// Begins a run of `kind` (under the lock, after the other kind's run was
// given up: GiveUpOtherKind): a new number, the window's entries of
// earlier runs emptied but those a worker is still on.
void BeginRun(std::unique_lock<std::mutex>& lock, AheadKind kind);
void GiveUpOtherKind(AheadKind kind);
// Ends the run (under the lock): no longer running, a new number, its
// directories closed, its names forgotten.
void EndRun();
// A worker's descriptors of the run's directories, opened under the lock
// while the run stands. False when they cannot be had.
bool OpenRunDirectories(WorkerPlace& place);
// Wakes the sleeping workers after a change made under `lock` (which it
// unlocks): one of them when `one` (it passes the work on should it leave
// some), else all.
void WakeWorkers(std::unique_lock<std::mutex>& lock, bool one);
// Under the lock: the workers asleep now.
int WorkersAsleep();
// Ends the workers (the runs given up first) and closes what they left.
void EndPool();
