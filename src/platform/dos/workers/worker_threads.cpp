// SPDX-License-Identifier: MIT
#include "platform/dos/workers/worker_threads.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <string>
#include <system_error>

namespace {

// The program's own descriptors, kept out of the workers' reach: its open
// files (two per copy), the kept directories of the drives and the host's
// own (the console, the watch, the mount table).
constexpr rlim_t KeptForTheProgram = 256;

int KnownProcessors = 0;
bool StartsFail = false;

// The processors that a quota of `allowed` in every `period` gives (at
// least 1); 0 for none.
int ProcessorsOfQuota(long long allowed, long long period) {
  if (allowed <= 0 || period <= 0) return 0;
  long long processors = (allowed + period - 1) / period;
  return processors < 1 ? 1 : static_cast<int>(processors < 4096 ? processors : 4096);
}

// The first bytes of a small file of the kernel's (a cgroup's, /proc's),
// read with plain host calls; "" when it cannot be read.
std::string ReadKernelFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  char buffer[4096];
  ssize_t length = read(fd, buffer, sizeof buffer - 1);
  close(fd);
  return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : "";
}

// The quota of one cgroup directory: cpu.max ("QUOTA PERIOD" or "max
// PERIOD") in the unified hierarchy, cpu.cfs_quota_us and
// cpu.cfs_period_us (-1: none) in the older cpu controller's. 0 for none.
int QuotaOfDirectory(const std::string& directory) {
  std::string unified = ReadKernelFile(directory + "/cpu.max");
  if (!unified.empty()) {
    if (unified.rfind("max", 0) == 0) return 0;
    char* end = nullptr;
    long long allowed = std::strtoll(unified.c_str(), &end, 10);
    long long period = end != nullptr && *end == ' ' ? std::strtoll(end + 1, nullptr, 10) : 0;
    return ProcessorsOfQuota(allowed, period);
  }
  std::string quota = ReadKernelFile(directory + "/cpu.cfs_quota_us");
  std::string period = ReadKernelFile(directory + "/cpu.cfs_period_us");
  if (quota.empty() || period.empty()) return 0;
  return ProcessorsOfQuota(std::strtoll(quota.c_str(), nullptr, 10), std::strtoll(period.c_str(), nullptr, 10));
}

// The fewest processors the quotas of the cgroup `path` (below `root`) and
// of every ancestor allow; 0 where none sets a quota.
int QuotaProcessors(const std::string& root, std::string path) {
  int fewest = 0;
  for (;;) {
    int processors = QuotaOfDirectory(root + (path == "/" ? "" : path));
    if (processors > 0 && (fewest == 0 || processors < fewest)) fewest = processors;
    if (path.empty() || path == "/") break;
    size_t slash = path.rfind('/');
    path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
  }
  return fewest;
}

// The quota of this process's cgroups, from /proc/self/cgroup: the unified
// hierarchy's line "0::PATH" (below /sys/fs/cgroup), and the older cpu
// controller's line "N:...cpu...:PATH" (below /sys/fs/cgroup/cpu). 0 for
// none.
int OwnQuotaProcessors() {
  std::string lines = ReadKernelFile("/proc/self/cgroup");
  int fewest = 0;
  size_t at = 0;
  while (at < lines.size()) {
    size_t next = lines.find('\n', at);
    if (next == std::string::npos) next = lines.size();
    std::string line = lines.substr(at, next - at);
    at = next + 1;
    size_t first = line.find(':');
    size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    std::string controllers(1, ',');
    controllers.append(line, first + 1, second - first - 1);
    controllers += ',';
    std::string path = line.substr(second + 1);
    int processors = 0;
    if (line.rfind("0::", 0) == 0) {
      processors = QuotaProcessors("/sys/fs/cgroup", path);
    } else if (controllers.find(",cpu,") != std::string::npos) {
      processors = QuotaProcessors("/sys/fs/cgroup/cpu", path);
    }
    if (processors > 0 && (fewest == 0 || processors < fewest)) fewest = processors;
  }
  return fewest;
}

}  // namespace

int UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  int processors = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
  if (processors <= 0) processors = static_cast<int>(std::thread::hardware_concurrency());
  int quota = OwnQuotaProcessors();
  if (quota > 0 && quota < processors) processors = quota;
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
