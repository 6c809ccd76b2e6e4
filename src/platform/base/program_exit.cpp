// SPDX-License-Identifier: MIT
// The ways out of the program and the signals that end it.
#include "platform/base/program_exit.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/base/action_log.h"

namespace {

ExitHook ProgramHook = nullptr;
void (*FileServicesCleanup)() = nullptr;
volatile sig_atomic_t CaughtSignal = 0;
volatile sig_atomic_t ExitStarted = 0;
bool Exiting = false;
ConsoleCloser CloseConsole = nullptr;

// Seconds between the reminders that wake a host call which began just
// after a signal was caught, and so was not interrupted by it.
constexpr unsigned ReminderSeconds = 1;

void CatchSignal(int signalNumber) {
  CaughtSignal = signalNumber;
  if (ExitStarted == 0) alarm(ReminderSeconds);
}

// A reminder interrupts whatever host call waits (no call is restarted), so
// that the run reaches the look at the caught signal; it comes again until
// the exit has begun.
void Remind(int) {
  if (CaughtSignal != 0 && ExitStarted == 0) alarm(ReminderSeconds);
}

}  // namespace

void SetExitHook(ExitHook hook) { ProgramHook = hook; }

void SetFileServicesCleanup(void (*cleanup)()) { FileServicesCleanup = cleanup; }

void SetConsoleCloser(ConsoleCloser closer) { CloseConsole = closer; }

void ExitProgramWithFarewell(int code, std::string_view farewell) {
  if (Exiting) std::_Exit(code);
  Exiting = true;
  ExitStarted = 1;
  alarm(0);
  if (ProgramHook != nullptr) {
    ExitHook hook = ProgramHook;
    ProgramHook = nullptr;
    hook();
  }
  if (FileServicesCleanup != nullptr) FileServicesCleanup();
  EndActionLog(code);
  std::string lines = CloseConsole != nullptr ? CloseConsole(farewell) : std::string(farewell);
  if (!lines.empty()) std::fwrite(lines.data(), 1, lines.size(), code == ExitKeysRanOut ? stderr : stdout);
  std::fflush(stdout);
  ReportActionLogFailure();
  std::exit(code);
}

void ExitProgram(int code) { ExitProgramWithFarewell(code, {}); }

void CheckSignals() {
  if (CaughtSignal == 0 || Exiting) return;
  int signalNumber = CaughtSignal;
  ExitProgram(ExitSignalBase + signalNumber);
}

void InstallSignalHandlers() {
  struct sigaction action {};
  action.sa_handler = CatchSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: a wait for a key wakes up
  for (int signalNumber : {SIGTERM, SIGHUP, SIGINT}) sigaction(signalNumber, &action, nullptr);
  action.sa_handler = Remind;
  sigaction(SIGALRM, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
}
