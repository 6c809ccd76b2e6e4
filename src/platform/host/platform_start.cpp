#include "platform/host/platform_start.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/console/console_start.h"
#include "platform/console/console_state.h"
#include "platform/console/terminal_type.h"
#include "platform/dos/dos_services.h"
#include "platform/dos/drive_map.h"
#include "platform/dos/unchanged_targets.h"
#include "platform/base/program_exit.h"

namespace {

void Complain(const std::string& message) {
  std::fputs(("kavrol: " + message + "\n").c_str(), stderr);
}

// The full screen needs a terminal that can put the cursor on any cell and
// clear the screen.
bool TerminalTypeUsable() {
  std::string name;
  switch (CheckTerminalType(STDOUT_FILENO, name)) {
    case TerminalType::Usable:
      return true;
    case TerminalType::NotSet:
      Complain("TERM is not set, so the terminal type is unknown (or use --headless)");
      return false;
    case TerminalType::Unknown:
      Complain("the terminal type '" + ShownArgument(name) +
               "' is unknown here (no terminfo entry); set TERM to the terminal's type (or use "
               "--headless)");
      return false;
    case TerminalType::CannotAddress:
      Complain("the terminal type '" + ShownArgument(name) +
               "' cannot move the cursor or clear the screen; a full-screen terminal is needed "
               "(or use --headless)");
      return false;
  }
  return false;
}

}  // namespace

bool StartPlatform(const CommandLine& line) {
  ResetDosServices();
  for (const DriveMapping& drive : line.Drives) {
    MapDrive(drive.Letter, drive.HostDir);
    // The kernel's own file systems hold its state, not files: reading or
    // writing them can block for ever or change the system.
    if (const char* system = DriveKernelFileSystem(drive.Letter)) {
      Complain(std::string("drive ") + drive.Letter + ": cannot be '" + ShownArgument(drive.HostDir) +
               "': it is on the kernel pseudo file system " + system +
               ", which holds no files to mirror or remove");
      ResetDosServices();
      return false;
    }
  }
  ChooseStartupDrive();
  UpdateTargets = line.Update;
  SetFileServicesCleanup(DiscardAllReplacements);
  SetScreenFile(line.ScreenFile);
  SetScreenAttributeFile(line.ScreenAttributeFile);
  SetEventFile(line.EventFile);
  // Only the event file reads the run's tones and waits.
  SetEventsRead(false);
  if (!line.Console.Headless && (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0)) {
    std::fputs("kavrol: standard input and output must be a terminal (or use --headless)\n", stderr);
    return false;
  }
  if (!line.Console.Headless && !TerminalTypeUsable()) return false;
  InstallSignalHandlers();
  StartConsole(line.Console);
  if (!line.Console.Headless && !ConsoleUsesTerminal()) {
    std::fputs("kavrol: this terminal cannot be used (check TERM), or use --headless\n", stderr);
    return false;
  }
  return true;
}
