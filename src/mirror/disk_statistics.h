// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>

#include "mirror/transfer_records.h"

void ShowDiskStatistics(DirTransfer& transfer);

// A share in percent as the statistics show it: right-aligned in 6
// characters with one decimal, exactly as printf's "%6.1f" writes it.
std::string PercentText(double share);

// Where ShowDiskStatistics reads the free bytes of the current drive:
// DiskFree. A test may put a reading of its own here.
extern int64_t (*FreeSpaceReader)(uint8_t drive);
