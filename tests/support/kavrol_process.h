// SPDX-License-Identifier: MIT
// The built program run in the background, headless or on a pseudo terminal
// of 80 x 25, so that a test can change the file system, send signals or
// type keys while it runs.
//
// On the pseudo terminal the program takes its keys from the terminal once
// its key script has run out, and it waits for them: a test sees that wait
// (WaitForKeyWait) and so changes the file system at a point of the run
// that it chose, then types the key that lets the program go on. Without
// --no-wait the program's waits take real time there.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/test_support.h"

enum class RunOn { Headless, Terminal };

// How a background run ended.
struct BackgroundRun : KavrolRun {
  bool Exited = false;         // ended through exit (not killed by a signal)
  bool TimedOut = false;       // killed after the timeout
  std::string TerminalOutput;  // every byte the program wrote to the terminal
};

struct KavrolProcess {
  pid_t Pid = -1;
  int Terminal = -1;     // the pseudo terminal's side of the test; -1 headless
  int ProgramSide = -1;  // its program side, kept open to see typed keys waiting
  bool Reaped = false;
  int Status = 0;
  // The program's voluntary context switches when keys were last typed, -1
  // when none were: the next wait for a key must come after that.
  long SwitchesWhenTyped = -1;
  std::unique_ptr<TempDir> Scratch;  // the screen, stdout and stderr files
  std::thread Reader;                // drains the terminal into Output
  std::atomic<bool> StopReading{false};
  std::mutex OutputLock;
  std::string Output;
  KavrolProcess() = default;
  KavrolProcess(const KavrolProcess&) = delete;
  KavrolProcess& operator=(const KavrolProcess&) = delete;
  // Kills and reaps a run that is still going.
  ~KavrolProcess();
};

// Starts kavrol with the arguments (--screen is added); on the terminal with
// TERM=xterm-256color. A headless run takes the user and group `runAs` when
// that is not 0 (the test must be root). False when it could not be started.
bool StartKavrol(KavrolProcess& process, const std::vector<std::string>& arguments, RunOn on,
                 uid_t runAs = 0);
// Whether the program is still running (reaps it when it has ended).
bool KavrolRunning(KavrolProcess& process);
// Waits until the program is blocked reading a key from the terminal and
// stays so for a few milliseconds, with every key typed before taken: the
// wait began after the program last woke up; false after the timeout or
// when it ended. Everything it drew before the wait has been read.
bool WaitForKeyWait(KavrolProcess& process, int timeoutMs = 10000);
// Waits until the program sleeps in one of its real-time waits.
bool WaitForSleep(KavrolProcess& process, int timeoutMs = 10000);
// Stops the program (SIGSTOP); true when it was then asleep in one of its
// real-time waits. ContinueKavrol lets it go on.
bool StopKavrol(KavrolProcess& process);
void ContinueKavrol(KavrolProcess& process);
// Types bytes on the terminal ("\x1b" is Esc, "\r" Enter).
void TypeOnTerminal(KavrolProcess& process, std::string_view bytes);
void SignalKavrol(const KavrolProcess& process, int signalNumber);
// Closes the terminal under the program, as when its window is closed.
void HangUpTerminal(KavrolProcess& process);
// Waits for the end (at most timeoutSeconds, then kills it) and collects
// the exit, the screen file and the output.
BackgroundRun FinishKavrol(KavrolProcess& process, int timeoutSeconds = 30);
// The terminal output so far.
std::string TerminalOutputSoFar(KavrolProcess& process);

// Empty when runs on a pseudo terminal can be watched here (a pseudo
// terminal can be opened and /proc shows what a process waits in); else
// why not.
std::string TerminalRunsUnavailable();
#define SKIP_WITHOUT_TERMINAL_RUNS()                                              \
  do {                                                                            \
    std::string terminalReason_ = TerminalRunsUnavailable();                      \
    if (!terminalReason_.empty()) GTEST_SKIP() << terminalReason_;                \
  } while (false)

// Polls the condition every millisecond until it holds; false after the
// timeout.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 10000);
