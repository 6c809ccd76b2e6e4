// What the platform's own pieces share of the console.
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

// Where --screen writes the last screen; empty for nowhere.
void SetScreenFile(const std::string& path);
