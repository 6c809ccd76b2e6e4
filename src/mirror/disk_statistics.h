#pragma once

#include <cstdint>

#include "mirror/transfer_records.h"

void ShowDiskStatistics(DirTransfer& transfer);

// Where ShowDiskStatistics reads the free bytes of the current drive:
// DiskFree. A test may put a reading of its own here.
extern int64_t (*FreeSpaceReader)(uint8_t drive);
