// SPDX-License-Identifier: MIT
// What a copy keeps of its source beyond the data and the modification
// time, as the host's own archive copy does: owner and group (where the
// host lets the process give them: as root; else the group, where the user
// is in it), the extended attributes (user.*, trusted.* as root, the POSIX
// ACLs), the permission bits (setuid and setgid only where owner and group
// were kept) and the access time; read-only by the permissions alone is
// stored in user.DOSATTRIB as well (bit 01h), so that the SMB servers show
// the copy read-only too. And a file copied onto itself.
#pragma once

#include <sys/stat.h>

#include <cstdint>

#include "platform/dos/basics/dos_services.h"

// The directories made by this run (MakeDirectory): none at the start.
void ResetFileMetadata();
void NoteMadeDirectory(const struct stat& status);
// Whether this run made the directory.
bool MadeByThisRun(const struct stat& status);
// Records on a replacement the file its copy is taken from; a source that
// is the very file the replacement is to replace makes it a copy onto
// itself.
void NoteCopySource(const DosFile& source, DosFile& target);
// A block of a copy onto itself: the source is read and counted as
// written; nothing is written.
uint32_t SelfCopyBlock(DosFile& source, void* buffer, uint32_t bytes, uint32_t& written);
// Gives the finished copy (target, a regular file of ours) what it keeps
// of the source that the replacement `file` noted (NoteCopySource);
// failures leave it as private as it was. With no source known, or one that
// is no longer the file noted, the copy gets the mode of a new file.
// `copied`: the source's status that the copy took at its end
// (CopiedSourceStatus), or nullptr to ask the host.
void CopyFileMetadata(const DosFile& file, int target, const struct stat* copied);
