// Every way out of the program goes through here: the clean-up of the file
// services (an uncommitted replacement file is removed) and of the program
// (the exit hook), the terminal restored, and the exit code.
#pragma once

#include <string_view>

// Exit codes of the host program that are not the program's own.
inline constexpr int ExitBreak = 255;          // Ctrl-Break
inline constexpr int ExitUsage = 2;            // bad option or drive mapping
inline constexpr int ExitKeysRanOut = 254;     // headless key script used up
inline constexpr int ExitSignalBase = 128;     // plus the signal number

// Ends the run with the code.
[[noreturn]] void ExitProgram(int code);
// Ends the run with the code and prints on the restored terminal the text
// written to the console since the whole screen was last cleared (the halt
// messages).
[[noreturn]] void HaltProgram(int code);
// Ends the run after printing the line on the restored terminal as well as
// on the screen (the run-time error report).
[[noreturn]] void ExitProgramWithReport(int code, std::string_view line);

// The program's own clean-up, run first on every way out (a signal
// included); nullptr clears it. One hook at a time.
using ExitHook = void (*)();
void SetExitHook(ExitHook hook);

// Signals (SIGTERM, SIGHUP, SIGINT) are caught and end the run with
// ExitSignalBase + the signal at the next console or file operation; a long
// operation can ask in between. No host call is restarted after a signal: a
// call that waits (a read that never ends) returns EINTR, and its caller
// asks. A call that began just after the signal is woken by a reminder
// (SIGALRM) a second later, and again every second until the exit begins.
void CheckSignals();
void InstallSignalHandlers();
