// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>

#include "mirror/transfer_records.h"

inline constexpr uint32_t CopyBufferSize = 62080;

// Copies one file of the current directory to its full target name; gives
// the error code left in the transfer (0 when copied). May end the program.
//
// The copy goes into a safe replacement of the target: the target is
// replaced only when every block was written, so a failed copy leaves an
// existing target as it was. The copy gets the source's modification time
// at full precision.
uint16_t CopyFile(DirTransfer& transfer, const std::string& sourceName,
                  const std::string& targetName);

// Called after each block that was written, when set (tests interrupt a
// copy with it).
extern void (*CopyBlockHook)();
