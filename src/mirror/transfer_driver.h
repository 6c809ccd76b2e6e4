// SPDX-License-Identifier: MIT
#pragma once

#include "mirror/transfer_records.h"

// Copies the files of every tagged directory, and of the source root when
// IncludeRoot is on, under the status screen.
void TransferTagged();
void TransferDirectory(TransferRun& run);
void DrawStatusScreen();
void CheckTargetDrive(DirTransfer& transfer);
