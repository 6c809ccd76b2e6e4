// SPDX-License-Identifier: MIT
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

// Where the way out writes the last screen (--screen), its attributes
// (--screen-attributes) and the tones and waits (--events); empty for
// nowhere. With an event file the tones and waits are logged on the
// terminal too.
void SetScreenFile(const std::string& path);
void SetScreenAttributeFile(const std::string& path);
void SetEventFile(const std::string& path);
// Whether the tones and waits of the run are read by anyone but the event
// file (true at the start: callers in the same process may read them; a
// run of the program sets it false).
void SetEventsRead(bool read);
