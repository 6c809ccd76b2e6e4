// SPDX-License-Identifier: MIT
// The program flags and the start-up directory.
#include "dirtables/program_flags.h"

bool IncludeRoot = false;
bool SourceSelected = false;
bool TargetSelected = false;
std::string StartDir;

char StartDrive() { return StartDir.empty() ? '\0' : StartDir.front(); }
