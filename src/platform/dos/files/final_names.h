// SPDX-License-Identifier: MIT
// The entry that the final name of a file service's path stands for.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/dos/drives/dos_entries.h"
#include "platform/dos/drives/drive_map.h"

// Opens the final name of a File path and examines it: a file held for a
// removal through its descriptor (held_files.h), any other entry by its
// name. 0 or the DOS code.
uint16_t ExamineFinalName(std::string_view name, PathAtHand& at, DosEntry& entry);
