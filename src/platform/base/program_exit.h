// SPDX-License-Identifier: MIT
// Every way out of the program goes through here: the clean-up of the
// program (the exit hook) and of the file services (an uncommitted
// replacement file is removed), the console's part (the terminal restored),
// and the exit code. The ways out that print console text are in
// platform/console/console_exit.h.
#pragma once

#include <string>
#include <string_view>

// Exit codes of the host program that are not the program's own.
inline constexpr int ExitBreak = 255;          // Ctrl-Break
inline constexpr int ExitUsage = 2;            // bad option or drive mapping
inline constexpr int ExitKeysRanOut = 254;     // headless key script used up
inline constexpr int ExitSignalBase = 128;     // plus the signal number

// Ends the run with the code.
[[noreturn]] void ExitProgram(int code);
// Ends the run with the code and prints the farewell (code page 437) on the
// restored terminal, unless it is empty.
[[noreturn]] void ExitProgramWithFarewell(int code, std::string_view farewell);

// The program's own clean-up, run first on every way out (a signal
// included); nullptr clears it. One hook at a time.
using ExitHook = void (*)();
void SetExitHook(ExitHook hook);

// The clean-up of the file services, run on every way out after the exit
// hook.
void SetFileServicesCleanup(void (*cleanup)());
// The console's part of every way out, run last: it writes the last screen
// where it should go, restores the terminal and gives the farewell as the
// terminal shows it. Set by the console when it starts; without it the
// farewell is written as it is.
using ConsoleCloser = std::string (*)(std::string_view farewell);
void SetConsoleCloser(ConsoleCloser closer);

// Signals (SIGTERM, SIGHUP, SIGINT) are caught and end the run with
// ExitSignalBase + the signal at the next console or file operation; a long
// operation can ask in between. No host call is restarted after a signal: a
// call that waits (a read that never ends) returns EINTR, and its caller
// asks. A call that began just after the signal is woken by a reminder
// (SIGALRM) a second later, and again every second until the exit begins.
void CheckSignals();
void InstallSignalHandlers();
