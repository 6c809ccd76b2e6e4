// SPDX-License-Identifier: MIT
// The recursive scan of a drive's directory tree into a table.
#pragma once

#include <string>

#include "dirtables/dir_tables.h"

// Appends every directory below `path` (a drive such as "D:", or in the
// recursion a directory's whole path) to the side's table in pre-order,
// listing each name in the current text window, indented by depth.
void ScanDrive(const std::string& path, ListSide side);
