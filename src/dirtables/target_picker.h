// SPDX-License-Identifier: MIT
// Picking the target directory directly under the target root.
#pragma once

#include <string>

// The picker on TargetList; returns on Esc or Left arrow with the menu area
// (columns 56-78, rows 2-23) blue and empty.
void PickTargetDir();
// Row 24 from column 30: the target root or the picked directory.
void ShowTargetLine(const std::string& dir);
