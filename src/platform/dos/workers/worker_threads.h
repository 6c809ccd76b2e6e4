// SPDX-License-Identifier: MIT
// What the pieces that run host work on threads of their own share: how
// many threads to start and how to start them.
#pragma once

#include <sys/resource.h>

#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

// The processors this process may run on: those of its CPU affinity, fewer
// where a quota of its cgroups or of their ancestors allows less time than
// that (quota / period, rounded up): cpu.max in the unified hierarchy,
// cpu.cfs_quota_us in the older cpu controller's. At least 1.
int UsableProcessors();
// One thread fewer than the usable processors (asked of the host once, and
// again after ResetWorkerThreads), at most `most`; none on a single
// processor, where they would only take turns with the program, and none
// when the environment sets KAVROL_NO_WORKERS (to anything but "" or "0").
int WorkerThreadCount(int most);
// Starts up to `count` threads, each running body(its number), with every
// signal blocked in them: the program's handlers always run on its own
// thread, whose signal mask is as it was when this returns. A thread the
// host cannot start (std::system_error: a process limit, no memory) ends
// the starting: the number started is returned, 0 when none was.
int StartWorkerThreads(std::vector<std::thread>& threads, int count,
                       const std::function<void(int)>& body);
// The descriptors the workers may hold in all without the program's own
// opens ever meeting the limit of open files: what RLIMIT_NOFILE leaves
// beyond the ones the program keeps for itself (0 under a low limit).
size_t DescriptorsForWorkers();
// Asks the host again (the reset), and for tests: every start of a thread
// fails when `failStarts` is set.
void ResetWorkerThreads(bool failStarts = false);
// Ends the threads started by StartWorkerThreads once `ended` says each
// has returned (the body sets its own flag, under the caller's lock, as
// it leaves), waiting at most `boundMs` milliseconds: a thread still in
// a host call by then is detached, and must leave on its own without
// touching what the caller gives up (the caller tells it so first).
void EndWorkerThreads(std::vector<std::thread>& threads, const std::function<bool(int)>& ended,
                      int boundMs);
