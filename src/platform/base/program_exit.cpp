// The ways out of the program and the signals that end it.
#include "platform/base/program_exit.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

ExitHook ProgramHook = nullptr;
void (*FileServicesCleanup)() = nullptr;
volatile sig_atomic_t CaughtSignal = 0;
bool Exiting = false;
ConsoleCloser CloseConsole = nullptr;

void CatchSignal(int signalNumber) { CaughtSignal = signalNumber; }

}  // namespace

void SetExitHook(ExitHook hook) { ProgramHook = hook; }

void SetFileServicesCleanup(void (*cleanup)()) { FileServicesCleanup = cleanup; }

void SetConsoleCloser(ConsoleCloser closer) { CloseConsole = closer; }

void ExitProgramWithFarewell(int code, std::string_view farewell) {
  if (Exiting) std::_Exit(code);
  Exiting = true;
  if (ProgramHook != nullptr) {
    ExitHook hook = ProgramHook;
    ProgramHook = nullptr;
    hook();
  }
  if (FileServicesCleanup != nullptr) FileServicesCleanup();
  std::string lines = CloseConsole != nullptr ? CloseConsole(farewell) : std::string(farewell);
  if (!lines.empty()) std::fwrite(lines.data(), 1, lines.size(), code == ExitKeysRanOut ? stderr : stdout);
  std::fflush(stdout);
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
  signal(SIGPIPE, SIG_IGN);
}
