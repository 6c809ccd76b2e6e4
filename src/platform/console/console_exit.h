// SPDX-License-Identifier: MIT
// The ways out that end with console text: the halt messages and the
// run-time error report shown again on the restored terminal.
#pragma once

#include <string_view>

// Ends the run with the code and prints on the restored terminal the text
// written to the console since the whole screen was last cleared (the halt
// messages).
[[noreturn]] void HaltProgram(int code);
// Ends the run after printing the line on the restored terminal as well as
// on the screen (the run-time error report).
[[noreturn]] void ExitProgramWithReport(int code, std::string_view line);
