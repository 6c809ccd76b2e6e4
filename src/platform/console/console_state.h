// What the platform's own pieces share of the console and the exit path.
#pragma once

#include <string>
#include <string_view>

// Text output without the Ctrl-Break and signal checks (the exit path's own
// messages).
void WriteConsoleText(std::string_view text);
// The text written since the whole screen was last cleared, line ends as
// "\n".
std::string ConsoleTranscript();
bool ConsoleUsesTerminal();

// Ends the run with the code and prints the farewell (code page 437) on the
// restored terminal, unless it is empty.
[[noreturn]] void ExitProgramWithFarewell(int code, std::string_view farewell);
// Where --screen writes the last screen; empty for nowhere.
void SetScreenFile(const std::string& path);
// The clean-up of the file services, run on every way out.
void SetFileServicesCleanup(void (*cleanup)());
