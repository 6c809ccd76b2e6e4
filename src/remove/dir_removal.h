// SPDX-License-Identifier: MIT
#pragma once

#include <string_view>

// Deletes the tagged source directories, deepest first, with all their
// files, after two confirmations; rescans the source drive afterwards.
void RemoveTaggedDirs();

// Start values: no file converted for its deletion.
void ResetDirRemoval();

// Steps of the removal of one directory, with the directory pop-up open and
// its interior the text window.
//
// The pop-up's interior cleared and the path centred in it; a path too long
// for the interior less a cell on each side shows as "..." and its end, so
// that the directory's own name stays in sight.
void ShowRemovalPath(std::string_view path);
// Deletes every file of the current directory, read-only, hidden and system
// files after their attributes became archive only. At the first file the
// file pop-up opens above the directory pop-up (the one at directoryDepth)
// and stays open; a directory without files opens none. Failures are not
// reported: the directory's removal shows the outcome. A converted file
// that is not deleted, by a failure or a way out of the program in between,
// gets its old attributes back.
void DeleteDirectoryFiles(int directoryDepth);
