// What the pieces that run host work on threads of their own share: how
// many threads to start, how to start them, and the one comparison of host
// clock readings their rules rest on.
#pragma once

#include <time.h>

#include <functional>
#include <thread>
#include <vector>

// One thread fewer than the processors (the host is asked once), at most
// `most`; none on a single processor, where they would only take turns
// with the program.
int WorkerThreadCount(int most);
// Starts `count` threads, each running body(its number), with every signal
// blocked in them: the program's handlers always run on its own thread.
void StartWorkerThreads(std::vector<std::thread>& threads, int count,
                        const std::function<void(int)>& body);
// Whether the time `first` lies before `second`.
bool ClockBefore(const struct timespec& first, const struct timespec& second);
