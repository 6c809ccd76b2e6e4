// SPDX-License-Identifier: MIT
// The temporaries of the safe replace, as the rest of the layer sees them.
#pragma once

#include <string>
#include <string_view>

// For tests: false makes every temporary a named one, as on a file system
// without unnamed temporary files.
extern bool UseUnnamedTemporaries;
// Discards every uncommitted temporary and forgets what was learnt of the
// file systems.
void ResetSafeReplace();
// Whether a host name is one of a named temporary.
bool IsTemporaryName(std::string_view name);
// Removes the named temporary `name` in dirFd when no writer holds it.
void RemoveStaleTemporary(int dirFd, const std::string& name);
