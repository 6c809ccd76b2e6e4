// Helpers the file operations share with the safe replace.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/dos_entries.h"
#include "platform/dos_services.h"
#include "platform/drive_map.h"

// Starts a DosFile afresh: not open, the name and record size (0 counts as 1).
void StartFile(DosFile& file, std::string_view name, uint16_t recordSize);
// Opens the final name of a File path and examines it. 0 or the DOS code.
uint16_t ExamineFinalName(std::string_view name, PathAtHand& at, DosEntry& entry);
// Whether an open descriptor was opened for reading only.
bool IsReadOnlyDescriptor(int fd);
// The code of a write to a descriptor opened for reading only: 150 on a
// read-only medium, else 5.
uint16_t ReadOnlyWriteError(int fd);
