// SPDX-License-Identifier: MIT
#include "platform/console/console_exit.h"

#include <string>

#include "platform/base/program_exit.h"
#include "platform/console/console_state.h"

// Both ways out end in ExitProgramWithFarewell, passing either the console transcript stripped of
// trailing blanks and line ends, or a report line first written to the console.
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
