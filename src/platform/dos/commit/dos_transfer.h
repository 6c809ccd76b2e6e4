// SPDX-License-Identifier: MIT
// The block transfer between two open files: inside the host with
// copy_file_range where the pair of file systems allows it, else through
// the caller's buffer.
#pragma once

// Forgets which pairs of file systems needed the buffer, and every copy
// under way.
void ResetTransferState();
// For tests: always go through the buffer.
extern bool UseBufferedTransfer;
