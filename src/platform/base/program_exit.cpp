// The ways out of the program and the signals that end it.
#include "platform/base/program_exit.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/console/console.h"
#include "platform/console/console_start.h"
#include "platform/console/console_state.h"
#include "platform/console/cp437.h"

namespace {

ExitHook ProgramHook = nullptr;
void (*FileServicesCleanup)() = nullptr;
volatile sig_atomic_t CaughtSignal = 0;
volatile sig_atomic_t ExitStarted = 0;
bool Exiting = false;
std::string ScreenFile;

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

void WriteScreenFile() {
  if (ScreenFile.empty()) return;
  FILE* file = std::fopen(ScreenFile.c_str(), "w");
  if (file == nullptr) return;
  std::string text = ScreenText();
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
}

// Code page 437 text as UTF-8 lines: every byte but the line end shows as
// its glyph, so nothing reaches the terminal raw.
std::string FarewellLines(std::string_view farewell) {
  std::string out;
  std::string line;
  for (char c : farewell) {
    if (c == '\n') {
      out += Cp437ToUtf8(line) + "\n";
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) out += Cp437ToUtf8(line) + "\n";
  return out;
}

}  // namespace

void SetScreenFile(const std::string& path) { ScreenFile = path; }

void SetExitHook(ExitHook hook) { ProgramHook = hook; }

void SetFileServicesCleanup(void (*cleanup)()) { FileServicesCleanup = cleanup; }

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
  WriteScreenFile();
  StopConsole();
  if (!farewell.empty()) {
    std::string lines = FarewellLines(farewell);
    std::fwrite(lines.data(), 1, lines.size(), code == ExitKeysRanOut ? stderr : stdout);
  }
  std::fflush(stdout);
  std::exit(code);
}

void ExitProgram(int code) { ExitProgramWithFarewell(code, {}); }

void HaltProgram(int code) {
  std::string transcript = ConsoleTranscript();
  while (!transcript.empty() && (transcript.back() == '\n' || transcript.back() == ' ')) transcript.pop_back();
  ExitProgramWithFarewell(code, transcript);
}

void ExitProgramWithReport(int code, std::string_view line) {
  WriteConsoleText(line);
  WriteConsoleText("\r\n");
  ExitProgramWithFarewell(code, line);
}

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
