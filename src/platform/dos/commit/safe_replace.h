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
