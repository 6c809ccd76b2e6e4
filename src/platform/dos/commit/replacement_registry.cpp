// SPDX-License-Identifier: MIT
#include "platform/dos/commit/replacement_registry.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/host_waits.h"
#include "platform/base/program_exit.h"
#include "platform/dos/ahead/copy_matching.h"
#include "platform/dos/basics/dos_errors.h"
#include "platform/dos/drives/drive_map.h"
#include "platform/dos/ahead/files_ahead.h"

// Tracks uncommitted temporaries from the moment they are taken until they are unregistered or
// discarded. TakeReplacement lists a descriptor and fills in the DosFile; discarding takes the
// entry off the list, then unlinks the name, closes the descriptor and gives back the directory. A
// name that cannot be unlinked moves to a second list, which RemoveLeftTemporaries tries again.
// Both lists are shared by the whole process and are keyed or walked linearly.
std::vector<PendingReplacement> Replacements;

namespace {

struct LeftTemporary {
  int DirFd;
  std::string Name;
};
std::vector<LeftTemporary> LeftTemporaries;

}  // namespace

void LeaveTemporary(int dirFd, const std::string& name) { LeftTemporaries.push_back({dirFd, name}); }

bool TemporariesLeft() { return !LeftTemporaries.empty(); }

void RemoveLeftTemporaries() {
  NoteDriveChange();
  // Walks backwards so that erasing an entry shifts only those already visited: with three
  // entries, erasing index 2 leaves 0 and 1 in place.
  for (size_t index = LeftTemporaries.size(); index-- > 0;) {
    LeftTemporary& left = LeftTemporaries[index];
    // A name already gone (ENOENT) counts as removed; after any other failure the entry and its
    // open directory stay for the next try.
    if (unlinkat(left.DirFd, left.Name.c_str(), 0) != 0 && errno != ENOENT) continue;
    close(left.DirFd);
    LeftTemporaries.erase(LeftTemporaries.begin() + static_cast<long>(index));
  }
}

// The pointer leads into the vector, so it holds only until an entry is added or erased.
PendingReplacement* FindReplacement(int handle) {
  for (PendingReplacement& pending : Replacements) {
    if (pending.Handle == handle) return &pending;
  }
  return nullptr;
}

// Closes and unlinks nothing: the caller must have copied the entry first if it still needs the
// descriptor, directory or name.
void UnregisterReplacement(int handle) {
  DropPreparedCopy(handle);
  for (size_t index = 0; index < Replacements.size(); ++index) {
    if (Replacements[index].Handle == handle) {
      Replacements.erase(Replacements.begin() + static_cast<long>(index));
      return;
    }
  }
}

uint16_t RemoveTemporary(const PendingReplacement& pending, bool keepHandle) {
  ForgetTransfers(pending.Handle);
  DropPreparedCopy(pending.Handle);
  uint16_t error = 0;
  // A name goes before the descriptor that holds its lock; a temporary
  // without a name goes with its descriptor. A name that cannot go now (the
  // drive went away) is left for later.
  bool left = false;
  if (!pending.TemporaryName.empty() &&
      unlinkat(pending.DirFd, pending.TemporaryName.c_str(), 0) != 0 && errno != ENOENT) {
    error = DosErrorOf(errno, NamePlace::File);
    left = true;
  }
  // EINTR is not reported as a failure, and an earlier unlink error takes precedence over one from
  // the close.
  if (!keepHandle && close(pending.Handle) != 0 && errno != EINTR && error == 0) {
    error = DosErrorOf(errno, NamePlace::File);
  }
  ReleaseReplacementDirectory(pending, left ? pending.TemporaryName : std::string());
  return error;
}

void ReleaseReplacementDirectory(const PendingReplacement& pending, const std::string& leftName) {
  if (leftName.empty()) {
    ReleaseDirectory(pending.DirFd, pending.DirKept);
    return;
  }
  // A lent directory goes back to the drive map, so the entry left for later needs a duplicate;
  // one that is not lent is handed over as it is.
  int own = pending.DirFd;
  if (pending.DirKept) {
    own = fcntl(pending.DirFd, F_DUPFD_CLOEXEC, 0);
    ReleaseDirectory(pending.DirFd, true);
  }
  if (own >= 0) LeaveTemporary(own, leftName);
}

void TakeReplacement(DosFile& file, int handle, int dirFd, bool dirKept, const std::string& temporary,
                     const PathAtHand& at, const DosEntry& entry) {
  Replacements.push_back({handle, dirFd, temporary, entry.Kind == EntryKind::Missing, dirKept});
  file.Handle = handle;
  file.Replacement = true;
  file.Drive = at.Drive;
  // HostParts must not be empty: the last part is the file's name, so parts a, b, c give the
  // directory a, b.
  file.HostDir.assign(at.HostParts.begin(), at.HostParts.end() - 1);
  file.HostName = FinalHostName(at);
  file.TemporaryName = temporary;
  // NoteCopySource compares this identity with the source's to detect a copy onto itself.
  if (entry.Kind == EntryKind::File) {
    file.TargetDevice = entry.Own.st_dev;
    file.TargetInode = entry.Own.st_ino;
  }
}

void EndReplacement(DosFile& file) {
  file.Handle = -1;
  file.Replacement = false;
}

void DiscardReplacement(DosFile& file) {
  EnterFileService();
  NoteDriveChange();
  PendingReplacement* found = file.Replacement ? FindReplacement(file.Handle) : nullptr;
  if (found == nullptr) {
    // Already removed by DiscardAllReplacements, or never made.
    if (file.Handle < 0) SetPendingError(DosFileNotOpen);
    EndReplacement(file);
    return;
  }
  // Copied because unregistering erases the element that found points to.
  PendingReplacement pending = *found;
  UnregisterReplacement(pending.Handle);
  EndReplacement(file);
  SetPendingError(RemoveTemporary(pending));
}

void DiscardAllReplacements() {
  NoteDriveChange();
  // Copies run ahead go first: their temporaries have no name, and the
  // workers are stopped before anything else of the run ends.
  StopFilesAhead();
  DropTakenCopy();
  std::vector<PendingReplacement> pending;
  // The swap empties the shared list first, so FindReplacement no longer returns entries that are
  // being removed.
  pending.swap(Replacements);
  for (const PendingReplacement& replacement : pending) RemoveTemporary(replacement);
  // One more try for those left earlier; what still fails is let go.
  RemoveLeftTemporaries();
  for (const LeftTemporary& left : LeftTemporaries) close(left.DirFd);
  LeftTemporaries.clear();
}
