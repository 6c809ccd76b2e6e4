// SPDX-License-Identifier: MIT
#include "platform/dos/ahead/worker_threads.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <fstream>
#include <string>
#include <system_error>

namespace {

// The program's own descriptors, kept out of the workers' reach: its open
// files (two per copy), the kept directories of the drives and the host's
// own (the console, the watch, the mount table).
constexpr rlim_t KeptForTheProgram = 256;

int KnownProcessors = 0;
bool StartsFail = false;

// The processors cpu.max of the cgroup `path` (below /sys/fs/cgroup) and
// of every ancestor allow; 0 where none sets a quota.
int QuotaProcessors(std::string path) {
  int fewest = 0;
  for (;;) {
    std::ifstream file("/sys/fs/cgroup" + path + "/cpu.max");
    std::string quota;
    long long period = 0;
    if (file >> quota >> period && quota != "max" && period > 0) {
      long long allowed = std::stoll(quota);
      int processors = static_cast<int>((allowed + period - 1) / period);
      if (processors < 1) processors = 1;
      if (fewest == 0 || processors < fewest) fewest = processors;
    }
    if (path.empty() || path == "/") break;
    size_t slash = path.rfind('/');
    path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
  }
  return fewest;
}

// The cgroup (v2) of this process: the line "0::PATH" of /proc/self/cgroup.
std::string OwnCgroup() {
  std::ifstream file("/proc/self/cgroup");
  std::string line;
  while (std::getline(file, line)) {
    if (line.rfind("0::", 0) == 0) return line.substr(3);
  }
  return "";
}

}  // namespace

int UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  int processors = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
  if (processors <= 0) processors = static_cast<int>(std::thread::hardware_concurrency());
  std::string cgroup = OwnCgroup();
  if (!cgroup.empty()) {
    int quota = QuotaProcessors(cgroup);
    if (quota > 0 && quota < processors) processors = quota;
  }
  return processors < 1 ? 1 : processors;
}

int WorkerThreadCount(int most) {
  if (KnownProcessors == 0) {
    // KAVROL_NO_WORKERS (any value but empty or 0) keeps the program to its
    // own thread: for comparison, and for hosts where threads are unwelcome.
    const char* none = std::getenv("KAVROL_NO_WORKERS");
    bool off = none != nullptr && none[0] != '\0' && std::string(none) != "0";
    KnownProcessors = off ? 1 : UsableProcessors();
  }
  if (KnownProcessors <= 1 || most <= 0) return 0;
  return KnownProcessors - 1 < most ? KnownProcessors - 1 : most;
}

int StartWorkerThreads(std::vector<std::thread>& threads, int count,
                       const std::function<void(int)>& body) {
  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  int started = 0;
  try {
    for (; started < count && !StartsFail; ++started) threads.emplace_back(body, started);
  } catch (const std::system_error&) {
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return started;
}

size_t DescriptorsForWorkers() {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur == RLIM_INFINITY) return 1u << 16;
  if (limit.rlim_cur <= KeptForTheProgram) return 0;
  return static_cast<size_t>(limit.rlim_cur - KeptForTheProgram);
}

void ResetWorkerThreads(bool failStarts) {
  KnownProcessors = 0;
  StartsFail = failStarts;
}

void EndWorkerThreads(std::vector<std::thread>& threads, const std::function<bool(int)>& ended,
                      int boundMs) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
  for (;;) {
    bool all = true;
    for (size_t worker = 0; worker < threads.size(); ++worker) all = all && ended(static_cast<int>(worker));
    if (all || std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  for (size_t worker = 0; worker < threads.size(); ++worker) {
    if (ended(static_cast<int>(worker))) {
      threads[worker].join();
    } else {
      threads[worker].detach();
    }
  }
  threads.clear();
}
