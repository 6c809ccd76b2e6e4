// SPDX-License-Identifier: MIT
// The uncommitted temporaries of the safe replace, kept apart from their
// making and committing so that closing a file, the reset and the ways out
// can discard them from below.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos/basics/dos_services.h"
#include "platform/dos/drives/dos_entries.h"
#include "platform/dos/drives/drive_map.h"

// An uncommitted temporary: its descriptor, the directory that holds it
// (kept open, so that it is linked, renamed or removed exactly there) and
// its name (empty while it has none).
struct PendingReplacement {
  int Handle;
  int DirFd;
  std::string TemporaryName;
  bool TargetMissing;     // no target by the name when the temporary was made
  bool DirKept = false;   // DirFd is a kept directory lent by the drive map
};

extern std::vector<PendingReplacement> Replacements;

// Puts a replacement's descriptor on the list and makes `file` stand for
// it: the target's drive, directory and name (the final name of `at`), its
// temporary name (empty for none), and the regular file it replaces
// (`entry`, when it is one).
void TakeReplacement(DosFile& file, int handle, int dirFd, bool dirKept, const std::string& temporary,
                     const PathAtHand& at, const DosEntry& entry);

// The temporary of a descriptor, or nullptr.
PendingReplacement* FindReplacement(int handle);
// Takes the descriptor's temporary off the list.
void UnregisterReplacement(int handle);
// Closes and removes a temporary. 0 or the DOS code. `keepHandle`: all
// but the close of the descriptor, which the caller keeps.
uint16_t RemoveTemporary(const PendingReplacement& pending, bool keepHandle = false);
// Gives back the replacement's directory; with a `leftName`, the temporary
// of that name is left for later (LeaveTemporary) with a descriptor of the
// directory of its own.
void ReleaseReplacementDirectory(const PendingReplacement& pending, const std::string& leftName);
// The file is no replacement and not open any more.
void EndReplacement(DosFile& file);

// Temporaries that could not be removed when their copy was given up or
// failed to commit (the drive went away: a network server gone, a medium
// pulled), each with its directory kept open (LeaveTemporary takes it).
// RemoveLeftTemporaries removes those it can now; the next replacement
// made and the ways out call it.
void LeaveTemporary(int dirFd, const std::string& name);
bool TemporariesLeft();
void RemoveLeftTemporaries();
