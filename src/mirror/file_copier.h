#pragma once

#include <cstdint>
#include <string>

#include "mirror/transfer_records.h"

inline constexpr uint32_t CopyBufferSize = 62080;

// Copies one file of the current directory to its full target name; gives
// the error code left in the transfer (0 when copied). May end the program.
uint16_t CopyFile(DirTransfer& transfer, const std::string& sourceName,
                  const std::string& targetName);
