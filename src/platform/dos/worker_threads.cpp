/*
 * Decides how many threads host work gets, starts them, and orders two clock readings.
 */
#include "platform/dos/worker_threads.h"

#include <pthread.h>
#include <signal.h>

int WorkerThreadCount(int most) {
  static const unsigned processors = std::thread::hardware_concurrency();
  if (processors <= 1 || most <= 0) return 0;
  // With 8 processors, a `most` of 4 gives 4 and a `most` of 20 gives 7.
  return processors - 1 < static_cast<unsigned>(most) ? static_cast<int>(processors - 1) : most;
}

void StartWorkerThreads(std::vector<std::thread>& threads, int count,
                        const std::function<void(int)>& body) {
  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  // A new thread inherits its creator's mask, so blocking comes before the loop and the old mask
  // returns after it.
  pthread_sigmask(SIG_SETMASK, &all, &old);
  for (int worker = 0; worker < count; ++worker) threads.emplace_back(body, worker);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

bool ClockBefore(const struct timespec& first, const struct timespec& second) {
  return first.tv_sec < second.tv_sec ||
         (first.tv_sec == second.tv_sec && first.tv_nsec < second.tv_nsec);
}
