// SPDX-License-Identifier: MIT
// The host program: reads the command line, starts the platform and runs
// the program.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/host/command_line.h"
#include "platform/host/platform_start.h"
#include "platform/base/action_log.h"
#include "platform/base/program_exit.h"
#include "shell/start_up.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  CommandLine line = ParseCommandLine(arguments);
  if (!line.Error.empty()) {
    std::fprintf(stderr, "kavrol: %s\n%s", line.Error.c_str(), UsageText().c_str());
    return ExitUsage;
  }
  if (line.ShowHelp) {
    std::fputs(UsageText().c_str(), stdout);
    return 0;
  }
  if (line.ShowVersion) {
    std::printf("kavrol %s\n", KAVROL_VERSION);
    return 0;
  }
  if (!StartPlatform(line)) {
    EndActionLog(ExitUsage);
    ReportActionLogFailure();
    return ExitUsage;
  }
  RunKavrolin(line.NoLimits);
}
