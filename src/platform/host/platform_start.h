// SPDX-License-Identifier: MIT
// Starting the whole platform from the command line.
#pragma once

#include "platform/host/command_line.h"

// Maps the drives, chooses the start-up drive, installs the signal handlers
// and starts the console. False, after a one-line message on standard
// error, when the terminal cannot be used.
bool StartPlatform(const CommandLine& line);
