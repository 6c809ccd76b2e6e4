// SPDX-License-Identifier: MIT
// The number of workers follows the CPU quota of the process's cgroup: a
// child put into a cgroup of its own with a quota (cpu.max in the unified
// hierarchy, cpu.cfs_quota_us in the older cpu controller's) counts the
// processors the quota allows, whatever its affinity holds.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/dos/workers/worker_threads.h"

namespace {

bool WriteText(const std::string& path, const std::string& text) {
  std::ofstream file(path);
  file << text;
  file.flush();
  return static_cast<bool>(file);
}

// A cgroup of its own for the test with a quota of `allowed` microseconds in
// every 100 ms, or "" (with the reason) where none can be made here.
std::string MakeQuotaGroup(long allowed, std::string& reason) {
  std::string name = "/kavrol-test-" + std::to_string(getpid());
  std::ifstream unified("/sys/fs/cgroup/cgroup.subtree_control");
  std::string controllers;
  std::getline(unified, controllers);
  if (unified && (" " + controllers + " ").find(" cpu ") != std::string::npos) {
    std::string group = "/sys/fs/cgroup" + name;
    if (mkdir(group.c_str(), 0755) == 0) {
      if (WriteText(group + "/cpu.max", std::to_string(allowed) + " 100000")) return group;
      rmdir(group.c_str());
    }
  }
  std::string group = "/sys/fs/cgroup/cpu" + name;
  if (mkdir(group.c_str(), 0755) == 0) {
    if (WriteText(group + "/cpu.cfs_period_us", "100000") &&
        WriteText(group + "/cpu.cfs_quota_us", std::to_string(allowed))) {
      return group;
    }
    rmdir(group.c_str());
  }
  reason = "no cgroup with a CPU quota can be made here (needs root and a writable cpu controller)";
  return "";
}

TEST(WorkerThreadsTest, TheCountFollowsTheCgroupsQuota) {
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  int affinity = CPU_COUNT(&set);
  struct Case {
    long Allowed;    // microseconds in every 100 ms
    int Processors;  // what the quota allows
  } cases[] = {{50000, 1}, {250000, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Allowed) + " us in 100 ms");
    if (affinity <= c.Processors) GTEST_SKIP() << "the affinity holds no more processors than the quota";
    std::string reason;
    std::string group = MakeQuotaGroup(c.Allowed, reason);
    if (group.empty()) GTEST_SKIP() << reason;
    pid_t child = fork();
    if (child == 0) {
      if (!WriteText(group + "/cgroup.procs", std::to_string(getpid()))) _exit(100);
      ResetWorkerThreads();
      int processors = UsableProcessors();
      int workers = WorkerThreadCount(3);
      _exit(processors * 10 + workers);
    }
    int status = 0;
    waitpid(child, &status, 0);
    rmdir(group.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    int expectedWorkers = c.Processors - 1 < 3 ? c.Processors - 1 : 3;
    EXPECT_EQ(WEXITSTATUS(status), c.Processors * 10 + expectedWorkers);
  }
}

}  // namespace
