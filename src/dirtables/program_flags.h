// SPDX-License-Identifier: MIT
// The program flags and the start-up directory.
#pragma once

#include <string>

extern bool IncludeRoot;     // the mirror menu's Include ROOT Dir
extern bool SourceSelected;  // a source drive was chosen, tested and scanned
extern bool TargetSelected;
extern std::string StartDir; // "C:\..." of the drive current at start-up
char StartDrive();           // the first character of StartDir
