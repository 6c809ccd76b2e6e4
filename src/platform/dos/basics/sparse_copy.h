// SPDX-License-Identifier: MIT
// Holes of a sparse source are not copied as data: the copy moves past
// them, so that its holes stand where the source's do. Both work at the
// files' own offsets.
#pragma once

#include <cstdint>

// Where the source's offset lies in a hole, both files move past it (at
// most `most` bytes) and the target is made at least as long as its new
// offset, so that a hole that ends the file is kept by the size. The count
// moved; 0 where the source's offset lies in data or at its end.
uint64_t SkipSourceHole(int source, int target, uint64_t most);
// How many bytes of data follow the source's offset before its next hole
// (at most `most`; `most` where the host cannot tell).
uint64_t DataBeforeHole(int source, uint64_t most);
