#include "platform/host/platform_start.h"

#include <unistd.h>

#include <cstdio>

#include "platform/console/console_start.h"
#include "platform/console/console_state.h"
#include "platform/dos/dos_services.h"
#include "platform/base/program_exit.h"

bool StartPlatform(const CommandLine& line) {
  ResetDosServices();
  for (const DriveMapping& drive : line.Drives) MapDrive(drive.Letter, drive.HostDir);
  ChooseStartupDrive();
  SetFileServicesCleanup(DiscardAllReplacements);
  SetScreenFile(line.ScreenFile);
  SetScreenAttributeFile(line.ScreenAttributeFile);
  SetEventFile(line.EventFile);
  if (!line.Console.Headless && (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0)) {
    std::fputs("kavrol: standard input and output must be a terminal (or use --headless)\n", stderr);
    return false;
  }
  InstallSignalHandlers();
  StartConsole(line.Console);
  if (!line.Console.Headless && !ConsoleUsesTerminal()) {
    std::fputs("kavrol: this terminal cannot be used (check TERM), or use --headless\n", stderr);
    return false;
  }
  return true;
}
