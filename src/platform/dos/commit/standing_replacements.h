// SPDX-License-Identifier: MIT
// Replacements that need no data written: the target already stands as the
// copy would leave it (with the update option), or it is to become one
// more name of a file this run has copied from another name of the same
// source file (a hard link). The program's copy goes through its steps as
// for any other file: its blocks are counted from the source's size, its
// time is given and its commit made, but nothing is read or written, and
// the commit leaves an unchanged target as it stands or puts the link in
// place. A link is made beside the target under a temporary name when the
// replacement is made, so that a link that cannot be made (another file
// system, too many links) leaves the file to an ordinary copy.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dos/basics/dos_services.h"
#include "platform/dos/drives/drive_map.h"
#include "platform/dos/drives/dos_entries.h"
#include "platform/dos/commit/replacement_registry.h"

// Forgets what it learnt of the target file systems.
void ResetStandingReplacements();
// CreateReplacement's way for a later name of a source with several names
// whose copy is recorded on the file system of the directory of `at` (a
// File path opened, OpenPathParent): the copy is linked in as the final
// name at once, before anything is looked at there, and the replacement
// stands as that link. The link takes a name only where none stands (a
// file, a directory or anything else at the name fails it, and the
// ordinary way then looks at what is there), and it stays only when it is
// the very copy recorded (else it goes again, and the record with it).
// True when it did; the directory then stays with the replacement
// (at.DirFd is the caller's no more).
bool LinkBeforeLooking(DosFile& file, PathAtHand& at);

// For the replacement of the examined target (at, entry: a name that may
// be replaced or not) of the file opened last: StandingUnchanged,
// StandingLink or 0 for an ordinary copy.
uint8_t ChooseStanding(const PathAtHand& at, const DosEntry& entry);
// Makes `file` a standing replacement of that kind in dirFd (lent to the
// registry; dirKept as for it): true when made, else nothing changed.
// `newName` gives a fresh temporary name.
bool MakeStandingReplacement(DosFile& file, const PathAtHand& at, const DosEntry& entry, uint8_t kind,
                             int dirFd, bool dirKept, std::string (*newName)());
// The commit of a standing replacement (taken off the registry by the
// caller). 0 or the DOS code.
uint16_t CommitStandingReplacement(const DosFile& file, const PendingReplacement& pending);
// A block of a standing replacement: the count from the source's size;
// nothing is read or written. 6 (invalid handle) when the source is not the
// file it was made for.
uint32_t CountStandingBlock(const DosFile& source, DosFile& target, uint32_t bytes, uint32_t& written);
// After the commit of an ordinary replacement (fd: a descriptor of the
// file now at its name): a source with more than one name is recorded with
// its copy.
void NoteCommittedCopy(const DosFile& file, int fd);
