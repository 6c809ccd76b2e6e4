// SPDX-License-Identifier: MIT
// Helpers the file operations share with the safe replace.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string_view>

#include "platform/dos/drives/dos_entries.h"
#include "platform/dos/basics/dos_services.h"
#include "platform/dos/drives/drive_map.h"

// Starts a DosFile afresh: not open, the name and record size (0 counts as 1).
void StartFile(DosFile& file, std::string_view name, uint16_t recordSize);
// A file opened O_PATH alone (PathOnly) is opened for reading under its
// handle: false with the pending error when that fails. True for any other.
bool OpenedForUse(DosFile& file);
// Whether an examined File or FileLink reads as read-only (its view
// included; a link by the permissions of the file it leads to).
bool EntryReadOnly(const PathAtHand& at, const DosEntry& entry);
// Whether an open descriptor was opened for reading only.
bool IsReadOnlyDescriptor(int fd);
// Records what the opening of a file showed: its descriptor, whether it
// is open for reading only, and (from a status) its size and time.
void NoteOpened(DosFile& file, int fd, bool forReading, const struct stat* status);
// Whether the file is open for reading only: as noted, else asked of the host.
bool OpenedForReading(const DosFile& file);
// Whether the file can be written now: open for writing, or opened for
// reading while DOS lets it be written and now opened for writing (its
// attribute view made real first). False leaves it open for reading.
bool ReadyForWriting(DosFile& file);
// Whether the file is known to stand at its start.
bool KnownAtStart(const DosFile& file);
// The file's size at its open when known and nothing was written since, else -1.
int64_t KnownSize(const DosFile& file);
// A read through the layer moves the file; a write (or a new time) changes
// its size and time as well.
void NoteMoved(DosFile& file);
void NoteWritten(DosFile& file);
// The code of a write to a descriptor opened for reading only: 150 on a
// read-only medium, else 5.
uint16_t ReadOnlyWriteError(int fd);
// Reads up to `bytes` into the buffer: the count, short only at the end of
// the file or on an error (then PendingError is set).
uint64_t ReadIntoBuffer(int fd, char* buffer, uint64_t bytes);
// Writes the buffer: the count, short on a full disk (no error) or an error.
uint64_t WriteFromBuffer(int fd, const char* buffer, uint64_t bytes);
