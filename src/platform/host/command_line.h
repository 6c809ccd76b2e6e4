// SPDX-License-Identifier: MIT
// The host's command line, read before the program starts:
//   kavrol [options] [DIR...]
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/console/console_start.h"

struct DriveMapping {
  char Letter;          // 'A' to 'Z'
  std::string HostDir;
};

struct CommandLine {
  ConsoleOptions Console;
  std::vector<DriveMapping> Drives;  // in the order given
  std::string ScreenFile;            // --screen FILE; empty for none
  std::string ScreenAttributeFile;   // --screen-attributes FILE; empty for none
  std::string EventFile;             // --events FILE; empty for none
  bool NoLimits = false;             // --no-limits: tables and paths as large as the host allows
  bool HostOrder = false;            // --host-order: listings in the file system's order
  bool Trash = false;                // --trash: removals go to the trash
  std::string LogFile;               // --log FILE: the log of host actions; empty for none
  bool Update = false;               // -u, --update: targets that stand unchanged are kept
  bool ShowHelp = false;
  bool ShowVersion = false;
  std::string Error;                 // a one-line message; empty when good
};

CommandLine ParseCommandLine(const std::vector<std::string>& arguments);
// The text as a message may show it: every byte below 20h and 7Fh as \xNN.
std::string ShownArgument(std::string_view text);
std::string UsageText();
