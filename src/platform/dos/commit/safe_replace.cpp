// SPDX-License-Identifier: MIT
// The safe replace: a copy is written into a temporary file beside its
// target and put over the target only when complete, so a failed, halted
// or killed copy leaves the target as it was, and nothing of the copy.
//
// Where the target's file system has unnamed temporary files (O_TMPFILE:
// ext4, XFS, btrfs, tmpfs and others) the copy has no name until it is
// complete, and a new target is linked straight to its name (which fails
// should one have appeared meanwhile). Only a replacement of a file that
// exists takes a name first, for the moment between that link and the
// rename over the target. Elsewhere the temporary has a name from the
// start. A temporary's name is ".kavrol-" and six letters or digits and
// ".tmp", and its writer holds a lock on it (flock) from before it has the
// name until it is gone or in place: a writer that dies (SIGKILL included)
// drops the lock with its last descriptor, so "the writer is gone" is
// "the lock can be taken", whoever and wherever the writer was (another
// run, another process of this machine, or over NFS a client of the same
// server). The search never reports such names and removes each one whose
// lock it can take; so does the first replacement in a directory in each
// run, which lists it for them once (a directory this run made has none).
// A directory that takes no removal or rename of names (append-only or
// immutable) gets no temporary name at all: the replacement fails before
// anything is made there. Every temporary is for its owner alone (0600)
// until it has what it keeps of its source.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/host_waits.h"
#include "platform/base/program_exit.h"
#include "platform/dos/ahead/copy_matching.h"
#include "platform/dos/ahead/hard_links.h"
#include "platform/dos/files/dos_attributes.h"
#include "platform/dos/basics/dos_errors.h"
#include "platform/dos/files/dos_files.h"
#include "platform/dos/commit/file_metadata.h"
#include "platform/dos/files/final_names.h"
#include "platform/dos/drives/drive_map.h"
#include "platform/dos/commit/replacement_registry.h"
#include "platform/dos/commit/safe_replace.h"
#include "platform/dos/commit/standing_replacements.h"
#include "platform/dos/files/temporary_names.h"
#include "platform/dos/files/unchanged_targets.h"

bool UseUnnamedTemporaries = true;

namespace {

// File systems found to have no unnamed temporaries.
std::vector<dev_t> NamedOnlyDevices;

// The target directories this run has looked through for temporaries left
// by writers that are gone: kept directories by their serial, others by
// device and inode.
std::vector<uint64_t> SweptSerials;
std::vector<std::pair<dev_t, ino_t>> SweptDirectories;

// The process's effective user, asked once after the reset (nothing in the
// program changes it; a test's child that becomes another user asks again
// after its own reset).
uid_t EffectiveUser = 0;
bool EffectiveUserKnown = false;

uid_t OwnUser() {
  if (!EffectiveUserKnown) {
    EffectiveUser = geteuid();
    EffectiveUserKnown = true;
  }
  return EffectiveUser;
}

// The letters of temporary names come from a generator seeded once per run
// from the host's randomness (or the time and process id without it): a
// name taken already is only a retry, since the temporary is made with
// O_EXCL.
uint64_t NameState = 0;
bool NameSeeded = false;

uint64_t NextNameBits() {
  if (!NameSeeded) {
    if (getrandom(&NameState, sizeof NameState, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof NameState)) {
      NameState = static_cast<uint64_t>(getpid()) * 2654435761u ^
                  static_cast<uint64_t>(time(nullptr)) << 20;
    }
    NameSeeded = true;
  }
  // splitmix64
  NameState += 0x9E3779B97F4A7C15ull;
  uint64_t bits = NameState;
  bits = (bits ^ (bits >> 30)) * 0xBF58476D1CE4E5B9ull;
  bits = (bits ^ (bits >> 27)) * 0x94D049BB133111EBull;
  return bits ^ (bits >> 31);
}

std::string TemporaryName() { return MakeTemporaryName(NextNameBits()); }

bool SaysNoUnnamed(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOSYS;
}

// Whether a file without a name can be given one here: through
// /proc/self/fd, or (with the right to) by its descriptor alone.
bool CanLinkUnnamed() { return ProcDescriptorsUsable() || OwnUser() == 0; }

// An unnamed temporary in the directory: the descriptor; -1 where the file
// system has none (then the caller makes a named one), -2 with errno on a
// failure of its own.
int MakeUnnamedTemporary(int dirFd) {
  if (!UseUnnamedTemporaries || !CanLinkUnnamed()) return -1;
  // The directory's file system is asked for only once one without them
  // has been met.
  struct stat status {};
  bool statusKnown = false;
  if (!NamedOnlyDevices.empty()) {
    if (fstat(dirFd, &status) != 0) return -1;
    statusKnown = true;
    if (std::find(NamedOnlyDevices.begin(), NamedOnlyDevices.end(), status.st_dev) !=
        NamedOnlyDevices.end()) {
      return -1;
    }
  }
  int fd = openat(dirFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  if (SaysNoUnnamed(errno)) {
    if (statusKnown || fstat(dirFd, &status) == 0) NamedOnlyDevices.push_back(status.st_dev);
    return -1;
  }
  return -2;
}

// A named temporary, locked: the descriptor, or -1 with errno. A name that
// a sweep of another run took away between the create and the lock is
// given up for another.
int MakeNamedTemporary(int dirFd, std::string& name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = TemporaryName();
    int fd = openat(dirFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    struct stat opened {};
    struct stat named {};
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &opened) == 0 &&
        fstatat(dirFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(opened, named)) {
      return fd;
    }
    close(fd);
  }
  errno = EEXIST;
  return -1;
}

// Gives an unnamed temporary the name. 0 or the errno.
int LinkUnnamed(int fd, int dirFd, const std::string& name) {
  int error = ENOENT;
  if (OwnUser() == 0) {
    if (linkat(fd, "", dirFd, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
    error = errno;
    if (error == EEXIST) return EEXIST;
  }
  if (!ProcDescriptorsUsable()) return error;
  std::string procName = DescriptorPath(fd);
  if (linkat(AT_FDCWD, procName.c_str(), dirFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  return errno;
}

// Whether the directory keeps every name it is given (append-only or
// immutable): a temporary name there could never be removed or renamed.
// A file system that does not say is taken to allow it.
bool KeepsEveryName(int dirFd) {
  struct statx status {};
  if (statx(dirFd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, 0, &status) != 0) return false;
  constexpr uint64_t Keeping = STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE;
  return (status.stx_attributes_mask & Keeping) != 0 && (status.stx_attributes & Keeping) != 0;
}

// The first replacement of this run in a directory removes the temporaries
// there whose writers are gone.
void SweepDirectoryOnce(int dirFd, bool kept) {
  uint64_t serial = kept ? KeptDirectorySerial(dirFd) : 0;
  if (serial != 0 && std::find(SweptSerials.begin(), SweptSerials.end(), serial) != SweptSerials.end()) return;
  struct stat status {};
  if (fstat(dirFd, &status) != 0) return;
  std::pair<dev_t, ino_t> identity{status.st_dev, status.st_ino};
  bool swept = std::find(SweptDirectories.begin(), SweptDirectories.end(), identity) != SweptDirectories.end();
  if (serial != 0) SweptSerials.push_back(serial);
  if (swept) return;
  SweptDirectories.push_back(identity);
  if (MadeByThisRun(status)) return;
  int listing = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR* directory = fdopendir(listing);
  if (directory == nullptr) {
    close(listing);
    return;
  }
  std::vector<std::string> stale;
  while (struct dirent* item = readdir(directory)) {
    if (IsTemporaryName(item->d_name)) stale.emplace_back(item->d_name);
  }
  closedir(directory);
  for (const std::string& name : stale) RemoveStaleTemporary(dirFd, name);
}

// Puts the temporary (named `named`, when it has a name) over the target:
// the target's name taken while there is none, else the temporary renamed
// over it. 0 or the DOS code; on a failure the name given stays for the
// caller to remove.
uint16_t PlaceOverTarget(const PendingReplacement& pending, const std::string& target,
                         std::string& named) {
  struct stat status {};
  bool present = false;
  if (named.empty()) {
    if (pending.TargetMissing) {
      int linkError = LinkUnnamed(pending.Handle, pending.DirFd, target);
      if (linkError == 0) return 0;
      if (linkError != EEXIST) return DosErrorOf(linkError, NamePlace::File);
    }
    uint16_t error = CheckReplaceable(pending.DirFd, target, status, present);
    if (error != 0) return error;
    // The rename over a target that appeared since the replacement was made
    // would fail where no name can go (one there then was looked at): the
    // copy gets none.
    if (pending.TargetMissing && KeepsEveryName(pending.DirFd)) return DosAccessDenied;
    // A name of its own first, locked as a named temporary is, then
    // renamed over the target.
    flock(pending.Handle, LOCK_EX | LOCK_NB);
    for (int attempt = 0; attempt < 100 && named.empty(); ++attempt) {
      std::string name = TemporaryName();
      int linkError = LinkUnnamed(pending.Handle, pending.DirFd, name);
      if (linkError == 0) {
        named = name;
      } else if (linkError != EEXIST) {
        return DosErrorOf(linkError, NamePlace::File);
      }
    }
    if (named.empty()) return DosAccessDenied;
  } else {
    if (pending.TargetMissing) {
      // Still no target: the temporary takes the name unless one has
      // appeared since, which is then looked at as below.
      if (renameat2(pending.DirFd, named.c_str(), pending.DirFd, target.c_str(), RENAME_NOREPLACE) == 0) {
        named.clear();
        return 0;
      }
      if (errno != EEXIST && errno != EINVAL && errno != ENOSYS) return DosErrorOf(errno, NamePlace::File);
    }
    uint16_t error = CheckReplaceable(pending.DirFd, target, status, present);
    if (error != 0) return error;
  }
  if (renameat(pending.DirFd, named.c_str(), pending.DirFd, target.c_str()) != 0) {
    return DosErrorOf(errno, NamePlace::File);
  }
  named.clear();
  // The file replaced, should it have other names, shows its own
  // attributes there.
  if (present && S_ISREG(status.st_mode)) ForgetAttributeView(status);
  return 0;
}

}  // namespace

void ResetSafeReplace() {
  DiscardAllReplacements();
  NamedOnlyDevices.clear();
  SweptSerials.clear();
  SweptDirectories.clear();
  EffectiveUserKnown = false;
  UseUnnamedTemporaries = true;
}

void CreateReplacement(DosFile& file, std::string_view name, uint16_t recordSize) {
  EnterFileService();
  // Whatever way it returns: only a target kept as it stands changes nothing.
  struct ChangeNoted {
    const DosFile& File;
    ~ChangeNoted() {
      if (File.Standing != StandingUnchanged) NoteDriveChange();
    }
  } noted{file};
  if (TemporariesLeft()) RemoveLeftTemporaries();
  StartFile(file, name, recordSize);
  PathAtHand at;
  // A later name of a file whose copy this run made: linked to it first.
  int sourceFd = -1;
  struct stat source {};
  if (OpenedCopySource(sourceFd, source) && source.st_nlink > 1 && LinkedCopyRecorded(source)) {
    if (OpenPathParent(name, FinalName::File, at) == 0 && LinkBeforeLooking(file, at)) {
      ClosePath(at);
      SetPendingError(0);
      return;
    }
    ClosePath(at);
    at = PathAtHand{};
  }
  DosEntry entry;
  uint16_t error = ExamineFinalName(name, at, entry);
  // With the update option a worker looks at the next files ahead, and
  // copies none: most of them stand as their copies already.
  if (error == 0 && UpdateTargets) StartCopiesAhead(at.DirFd, true);
  // A target that stands as the copy would leave it is kept, read-only or
  // not; one to be a link to a copy made of another name of its source
  // is checked as any target.
  uint8_t standing = error == 0 ? ChooseStanding(at, entry) : 0;
  if (error == 0 && standing != StandingUnchanged) {
    // The target must be one that CreateFile could empty: a read-only file
    // fails with 5 (the caller can clear it and try again), and so does a
    // directory or anything DOS never sees. A link to a file is replaced
    // itself, never what it leads to.
    if (entry.Kind == EntryKind::Directory || entry.Kind == EntryKind::Other) {
      error = DosAccessDenied;
    } else if (entry.Kind == EntryKind::File && EntryReadOnly(at, entry)) {
      error = DosAccessDenied;
    }
  }
  // The directory stays with the registry until the commit (a kept one
  // stays lent to it).
  int dirFd = -1;
  bool dirKept = false;
  if (error == 0) {
    dirFd = at.DirFd;
    dirKept = at.DirKept;
    at.DirFd = -1;
    at.DirKept = false;
    if (standing != 0 && MakeStandingReplacement(file, at, entry, standing, dirFd, dirKept, TemporaryName)) {
      ClosePath(at);
      SetPendingError(0);
      return;
    }
  }
  int fd = -1;
  std::string temporary;
  bool madeAhead = false;
  if (error == 0) {
    SweepDirectoryOnce(dirFd, dirKept);
    // A file that exists is replaced by a rename, which a directory that
    // keeps every name refuses: nothing is made there, as the rename
    // would have failed.
    if (entry.Kind != EntryKind::Missing && KeepsEveryName(dirFd)) {
      error = DosAccessDenied;
      DropTakenCopy();
    }
    if (error == 0) {
      // The copy of this file that was made ahead, when there is one.
      fd = HandPreparedCopy(dirFd, dirKept);
      madeAhead = fd >= 0;
      if (!madeAhead) fd = MakeUnnamedTemporary(dirFd);
      if (fd == -2) {
        error = DosErrorOf(errno, NamePlace::File);
      } else if (fd < 0 && KeepsEveryName(dirFd)) {
        // A named temporary could never be renamed or removed there.
        error = DosAccessDenied;
      } else if (fd < 0) {
        fd = MakeNamedTemporary(dirFd, temporary);
        if (fd < 0) error = errno == EEXIST ? DosAccessDenied : DosErrorOf(errno, NamePlace::File);
      }
    }
    if (error != 0) ReleaseDirectory(dirFd, dirKept);
  }
  if (error == 0) {
    TakeReplacement(file, fd, dirFd, dirKept, temporary, at, entry);
    NoteOpened(file, fd, false, nullptr);
    // With the update option most files stand unchanged: nothing runs ahead.
    if (!madeAhead && temporary.empty() && !UpdateTargets) StartCopiesAhead(dirFd);
  }
  ClosePath(at);
  SetPendingError(error);
}

void CommitReplacement(DosFile& file) {
  EnterFileService();
  if (file.Standing != StandingUnchanged) NoteDriveChange();
  PendingReplacement* found = file.Replacement ? FindReplacement(file.Handle) : nullptr;
  if (found == nullptr) {
    // Not open, not a replacement, or its temporary already removed: the
    // target was not replaced.
    SetPendingError(DosFileNotOpen);
    EndReplacement(file);
    return;
  }
  PendingReplacement pending = *found;
  if (file.Standing != 0) {
    UnregisterReplacement(pending.Handle);
    EndReplacement(file);
    SetPendingError(CommitStandingReplacement(file, pending));
    return;
  }
  // A copy made ahead and claimed may have its metadata already.
  bool haveMetadata = FinishCopyAhead(file, pending.Handle);
  // What the copy took of its source, before the copy is forgotten.
  struct stat source {};
  const struct stat* copied = CopiedSourceStatus(file);
  if (copied != nullptr) source = *copied;
  UnregisterReplacement(pending.Handle);
  EndReplacement(file);
  ForgetTransfers(pending.Handle);
  if (file.SelfCopy) {
    // A copy onto itself: the file is left as it is.
    SetPendingError(RemoveTemporary(pending));
    return;
  }
  if (!haveMetadata) CopyFileMetadata(file, pending.Handle, copied != nullptr ? &source : nullptr);

  uint16_t error = 0;
  std::string named = pending.TemporaryName;
  // A named temporary stays locked (by a second descriptor of it) until it
  // is in place; closing the first reports what the file system could not
  // write.
  int lockHolder = named.empty() ? pending.Handle : dup(pending.Handle);
  if (!named.empty()) {
    if (close(pending.Handle) != 0 && errno != EINTR) error = DosErrorOf(errno, NamePlace::File);
  }
  if (error == 0) error = PlaceOverTarget(pending, file.HostName, named);
  if (error == 0) NoteCommittedCopy(file, lockHolder);
  // A name that cannot go now (the drive went away) is left for later.
  bool left = !named.empty() && unlinkat(pending.DirFd, named.c_str(), 0) != 0 && errno != ENOENT;
  if (lockHolder >= 0 && close(lockHolder) != 0 && errno != EINTR && error == 0 &&
      pending.TemporaryName.empty()) {
    error = DosErrorOf(errno, NamePlace::File);
  }
  ReleaseReplacementDirectory(pending, left ? named : std::string());
  SetPendingError(error);
}
