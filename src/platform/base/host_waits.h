// SPDX-License-Identifier: MIT
// What the platform does before it waits on the host. The console writes
// into screen memory without showing it at once; before a file service
// makes a host call that may block (a listing, an open, a block moved),
// whatever is in screen memory is brought to the terminal, so the user sees
// what the program drew while the host keeps it waiting. The console
// registers how; nothing is sent when nothing changed.
#pragma once

#include <cstdint>

// How the console shows what changed; nullptr when there is no terminal.
using ScreenFlush = void (*)();
void SetScreenFlush(ScreenFlush flush);
// Brings the screen to the terminal when it changed since it was last shown.
void FlushScreen();

// The start of every file service: a caught signal ends the run
// (program_exit.h), then the screen is flushed.
void EnterFileService();
// What changes a drive's space (a file or directory made, written, removed
// or given attributes) is noted by the service that does it; a reading of a
// drive's space stays the drive's while none is noted.
void NoteDriveChange();
uint64_t DriveChanges();

// The host calls that tests may slow down: the listing of a directory
// (`amount` is its depth below the drive root, 0 for the root) and a
// stretch of a file moved by the block transfer (`amount` in bytes).
enum class HostWait { Listing, Transfer };
// Called by the file services just before such a call, after the flush.
// nullptr (the start value) costs nothing; a test program sets it to sleep.
using HostWaitDelay = void (*)(HostWait what, uint64_t amount);
void SetHostWaitDelay(HostWaitDelay delay);
void BeforeHostWait(HostWait what, uint64_t amount);
