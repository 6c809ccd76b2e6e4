// SPDX-License-Identifier: MIT
// The smallest removal that makes the host calls a removal of kavrol's kind
// must make: every file of a tree looked at before it is deleted, as it
// stands then, and looked at again by the deletion itself, then unlinked;
// each directory removed once empty. Worker threads hold the next files of
// the directory open ahead of the deletions (O_PATH, with their status and
// stored attributes read) and close them behind, so that the looks
// are fstat calls of a held descriptor and the freeing of a file's storage
// is not the deleting thread's work. Nothing is shown, converted or
// reported: it is what such a removal costs at the least, to compare with
// `rm -rf` and kavrol in the same run.
//
//   removal_floor [--looks N] [--workers N] DIR
//
// --looks: looks at each file before its unlink (default 2: the search's
// report and the deletion's own); --workers: threads that hold files
// (default 3; 0 looks at each file by its name). Built with
// src/platform/dos/basics/xattr_at.cpp, the program's own reads of attributes by
// name.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos/basics/xattr_at.h"

namespace {

constexpr size_t MostAhead = 128;

struct Slot {
  std::atomic<int> Fd{-1};
  // 0 not opened, 1 held, 2 deleted (to close), 3 closed or not held
  std::atomic<int> State{0};
};

// The directory being emptied.
struct Run {
  int Dir = -1;
  std::vector<std::string> Names;
  std::unique_ptr<Slot[]> Slots;
  std::atomic<size_t> NextToOpen{0};
  std::atomic<size_t> Deleted{0};
  std::atomic<bool> Over{false};
};

std::atomic<Run*> Current{nullptr};
std::atomic<bool> Stopping{false};
std::atomic<int> Busy{0};  // workers inside a run

// The descriptors of deleted files (and at a run's end, of all it held),
// given to the workers in batches to close.
std::mutex PendingLock;
std::vector<int> Pending;
std::atomic<size_t> PendingCount{0};
constexpr size_t CloseBatch = 32;

void GiveToClose(std::vector<int>& fds) {
  std::lock_guard<std::mutex> lock(PendingLock);
  Pending.insert(Pending.end(), fds.begin(), fds.end());
  PendingCount.store(Pending.size());
  fds.clear();
}

bool CloseGiven() {
  if (PendingCount.load() == 0) return false;
  std::vector<int> fds;
  {
    std::lock_guard<std::mutex> lock(PendingLock);
    fds.swap(Pending);
    PendingCount.store(0);
  }
  for (int fd : fds) close(fd);
  return !fds.empty();
}

bool HoldNext(Run& run) {
  size_t index = run.NextToOpen.load();
  if (index >= run.Names.size() || index > run.Deleted.load() + MostAhead) return false;
  if (!run.NextToOpen.compare_exchange_strong(index, index + 1)) return true;
  int fd = openat(run.Dir, run.Names[index].c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  struct stat status {};
  if (fd >= 0 && (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))) {
    close(fd);
    fd = -1;
  }
  if (fd >= 0) {
    // The stored attributes, by the name, and the status again to know the
    // name gave the held file (through /proc where the kernel cannot).
    char names[1024];
    const char* name = run.Names[index].c_str();
    long listed = ListAttributeNamesAt(run.Dir, name, names, sizeof names);
    if (listed < 0 && errno == ENOSYS) {
      char path[64];
      snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
      if (listxattr(path, names, sizeof names) > 0) getxattr(path, "user.DOSATTRIB", names, sizeof names);
    } else {
      if (listed > 0 && memmem(names, static_cast<size_t>(listed), "user.DOSATTRIB", 15) != nullptr) {
        GetAttributeAt(run.Dir, name, "user.DOSATTRIB", names, sizeof names);
      }
      fstat(fd, &status);
    }
  }
  run.Slots[index].Fd.store(fd);
  run.Slots[index].State.store(fd >= 0 ? 1 : 3);
  return true;
}

void Work() {
  while (!Stopping.load()) {
    bool worked = false;
    Busy.fetch_add(1);
    Run* run = Current.load();
    if (run != nullptr && !run->Over.load()) {
      // Close to the deletions, the next files come first.
      if (run->NextToOpen.load() < run->Deleted.load() + 16) worked = HoldNext(*run);
      if (!worked) worked = CloseGiven() || HoldNext(*run);
    }
    Busy.fetch_sub(1);
    if (!worked && !CloseGiven()) std::this_thread::yield();
  }
  CloseGiven();
}

int Looks = 2;
int Workers = 3;

bool RemoveTree(int parent, const char* name) {
  int dir = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return false;
  DIR* listing = fdopendir(dup(dir));
  if (listing == nullptr) return false;
  std::vector<std::string> files;
  std::vector<std::string> dirs;
  while (dirent* entry = readdir(listing)) {
    if (!strcmp(entry->d_name, ".") || !strcmp(entry->d_name, "..")) continue;
    (entry->d_type == DT_DIR ? dirs : files).push_back(entry->d_name);
  }
  closedir(listing);
  bool ok = true;
  for (const std::string& sub : dirs) ok = RemoveTree(dir, sub.c_str()) && ok;

  Run run;
  run.Dir = dir;
  run.Names = std::move(files);
  run.Slots = std::make_unique<Slot[]>(run.Names.size());
  if (Workers > 0) Current.store(&run);
  std::vector<int> deleted;
  for (size_t index = 0; index < run.Names.size(); ++index) {
    Slot& slot = run.Slots[index];
    const char* file = run.Names[index].c_str();
    struct stat status {};
    bool held = slot.State.load() == 1;
    for (int look = 0; look < Looks; ++look) {
      if (held) {
        fstat(slot.Fd.load(), &status);
      } else {
        fstatat(dir, file, &status, AT_SYMLINK_NOFOLLOW);
      }
    }
    ok = unlinkat(dir, file, 0) == 0 && ok;
    if (held) {
      slot.State.store(2);
      deleted.push_back(slot.Fd.load());
      if (deleted.size() >= CloseBatch) GiveToClose(deleted);
    }
    run.Deleted.store(index + 1);
  }
  // The workers leave the run and close what it held.
  run.Over.store(true);
  Current.store(nullptr);
  while (Busy.load() != 0) std::this_thread::yield();
  for (size_t index = 0; index < run.Names.size(); ++index) {
    if (run.Slots[index].State.load() == 1) deleted.push_back(run.Slots[index].Fd.load());
  }
  if (Workers > 0) {
    GiveToClose(deleted);
  } else {
    for (int fd : deleted) close(fd);
  }
  close(dir);
  return unlinkat(parent, name, AT_REMOVEDIR) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  const char* top = nullptr;
  for (int at = 1; at < argc; ++at) {
    if (!strcmp(argv[at], "--looks") && at + 1 < argc) {
      Looks = atoi(argv[++at]);
    } else if (!strcmp(argv[at], "--workers") && at + 1 < argc) {
      Workers = atoi(argv[++at]);
    } else {
      top = argv[at];
    }
  }
  if (top == nullptr) {
    fprintf(stderr, "usage: removal_floor [--looks N] [--workers N] DIR\n");
    return 2;
  }
  std::vector<std::thread> threads;
  for (int worker = 0; worker < Workers; ++worker) threads.emplace_back(Work);
  bool ok = RemoveTree(AT_FDCWD, top);
  Stopping.store(true);
  for (std::thread& thread : threads) thread.join();
  return ok ? 0 : 1;
}
