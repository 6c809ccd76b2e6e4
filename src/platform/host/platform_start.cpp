// SPDX-License-Identifier: MIT
#include "platform/host/platform_start.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/console/console_start.h"
#include "platform/console/console_state.h"
#include "platform/console/terminal_type.h"
#include "platform/dos/basics/dos_services.h"
#include "platform/dos/drives/drive_map.h"
#include "platform/base/action_log.h"
#include "platform/dos/files/unchanged_targets.h"
#include "platform/base/program_exit.h"
#include "platform/dos/trash_bin.h"

namespace {

// Writes the text as it stands, so callers pass whatever came from the command line or the
// environment through ShownArgument first; otherwise a control byte in it would reach the user's
// terminal.
void Complain(const std::string& message) {
  std::fputs(("kavrol: " + message + "\n").c_str(), stderr);
}

// The full screen needs a terminal that can put the cursor on any cell and
// clear the screen.
bool TerminalTypeUsable() {
  std::string name;
  // CheckTerminalType gives back the type's name as well as the verdict; the name serves only the
  // messages.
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
  // Reached only by a value outside the cases above, which counts as unusable.
  return false;
}

// The log's first line: the program, its drives and its options.
void LogRunStart(const CommandLine& line) {
  // Needs the log open and the drives mapped, since the line reports each drive's root as mapped.
  LogLine start = StartLogLine("start");
  AddLogText(start, "program", "kavrol");
  AddLogText(start, "version", KAVROL_VERSION);
  AddLogNumber(start, "pid", getpid());
  std::string drives = "[";
  for (const DriveMapping& drive : line.Drives) {
    // The opening bracket alone has size 1, so the comma comes only from the second drive on:
    // [{"letter":"C",...},{"letter":"D",...}].
    if (drives.size() > 1) drives += ',';
    LogLine member;
    member.Members = "\"letter\":" + JsonString(std::string(1, drive.Letter));
    // The root the drive was mapped to, or the directory as given when the letter is not mapped.
    const std::string& host = DriveOf(drive.Letter).Mapped ? DriveOf(drive.Letter).HostRoot : drive.HostDir;
    member.Members += IsValidUtf8(host) ? ",\"host\":" + JsonString(host) : std::string();
    if (!IsValidUtf8(host)) {
      LogLine encoded;
      // The bytes as base64, as every other line gives them.
      AddLogText(encoded, "host", host);
      member.Members += "," + encoded.Members;
    }
    drives += "{" + member.Members + "}";
  }
  drives += "]";
  AddLogJson(start, "drives", drives);
  // A scratch line that is never written: its members, put in braces, become the nested "options"
  // object. The flags stand there whether on or off, the file names only when given.
  LogLine options;
  AddLogFlag(options, "trash", line.Trash);
  AddLogFlag(options, "no_limits", line.NoLimits);
  AddLogFlag(options, "headless", line.Console.Headless);
  AddLogFlag(options, "no_wait", line.Console.NoWait);
  AddLogFlag(options, "quiet", line.Console.Quiet);
  if (!line.ScreenFile.empty()) AddLogText(options, "screen", line.ScreenFile);
  if (!line.ScreenAttributeFile.empty()) AddLogText(options, "screen_attributes", line.ScreenAttributeFile);
  if (!line.EventFile.empty()) AddLogText(options, "events", line.EventFile);
  AddLogText(options, "log", line.LogFile);
  AddLogJson(start, "options", "{" + options.Members + "}");
  WriteLogLine(start);
}

}  // namespace

// False also when a drive lies on a kernel file system or the log cannot be opened, not only for
// the terminal.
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
  SetHostListingOrder(line.HostOrder);
  RemoveToTrash = line.Trash;
  ResetActionLog();
  // Opened after the mapping, which the start line reports, and before the terminal checks, so a
  // run refused for its terminal still leaves its start line.
  if (!line.LogFile.empty()) {
    std::string error;
    if (!OpenActionLog(line.LogFile, error)) {
      Complain(ShownArgument(error));
      ResetDosServices();
      return false;
    }
    LogRunStart(line);
  }
  UpdateTargets = line.Update;
  // Handed over before the signal handlers go in, so the cleanup that removes uncommitted
  // temporaries is known by the time they can run.
  SetFileServicesCleanup(DiscardAllReplacements);
  SetScreenFile(line.ScreenFile);
  SetScreenAttributeFile(line.ScreenAttributeFile);
  SetEventFile(line.EventFile);
  // Only the event file reads the run's tones and waits.
  SetEventsRead(false);
  // Both ends count: with only the output sent to a pipe, the run is refused here, before the
  // terminal's type is looked at.
  if (!line.Console.Headless && (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0)) {
    std::fputs("kavrol: standard input and output must be a terminal (or use --headless)\n", stderr);
    return false;
  }
  if (!line.Console.Headless && !TerminalTypeUsable()) return false;
  InstallSignalHandlers();
  StartConsole(line.Console);
  // StartConsole's result is not returned but asked for here: a terminal whose type passed the
  // check may still fail to start.
  if (!line.Console.Headless && !ConsoleUsesTerminal()) {
    std::fputs("kavrol: this terminal cannot be used (check TERM), or use --headless\n", stderr);
    return false;
  }
  return true;
}
