// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

#include "mirror/transfer_records.h"

void TransferFiles(DirTransfer& transfer);
void ShowCurrentFile(DirTransfer& transfer);
// The files copied in this directory in the "Copied" panel (row 11 from
// column 40, up to the frame; a count too wide moves left).
void ShowFilesCopied(int64_t count);
