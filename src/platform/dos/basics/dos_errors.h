// SPDX-License-Identifier: MIT
// The DOS error code of a host error, and where the layer keeps its codes.
#pragma once

#include <cstdint>
#include <span>

// Where the failing name stood: the final name of a file operation, or a
// directory of the path (also the final name of a directory operation). A
// missing name is "file not found" (2) in the first case and "path not
// found" (3) in the second.
enum class NamePlace { File, Path };

// One row of the table: a host errno and its DOS codes.
struct HostErrorRow {
  int HostError;
  uint16_t FileCode;
  uint16_t PathCode;
};

// The whole table, in the order it is searched.
std::span<const HostErrorRow> HostErrorTable();
// The code of an errno at the place; an errno the table lacks gives 162.
uint16_t DosErrorOf(int hostError, NamePlace place);

// Stores a failure in PendingError (0 leaves it alone).
void SetPendingError(uint16_t code);
