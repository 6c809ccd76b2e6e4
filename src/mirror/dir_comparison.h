// SPDX-License-Identifier: MIT
#pragma once

// Creates on the target the tagged source directories missing there and
// rescans the target when any was created.
void CompareDirectories();
