// SPDX-License-Identifier: MIT
#include "platform/dos/commit/standing_replacements.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/dos/files/dos_attributes.h"
#include "platform/dos/basics/dos_errors.h"
#include "platform/dos/basics/file_system_kinds.h"
#include "platform/dos/ahead/copy_matching.h"
#include "platform/dos/ahead/hard_links.h"
#include "platform/dos/files/unchanged_targets.h"

namespace {

// The target file systems that keep times to the nanosecond, by device.
std::vector<std::pair<dev_t, bool>> ExactDevices;

bool KeepsExactTimes(int dirFd, dev_t device) {
  for (const auto& [known, exact] : ExactDevices) {
    if (known == device) return exact;
  }
  bool exact = KernelKeepsTimesAndSizes(dirFd);
  ExactDevices.emplace_back(device, exact);
  return exact;
}

// The file system of the last target directory looked at, by the serial of
// its kept descriptor (0: none).
uint64_t LastDirectorySerial = 0;
dev_t LastDirectoryDevice = 0;

// The file system of the kept or other directory dirFd. False when the host
// cannot say.
bool DirectoryDevice(int dirFd, dev_t& device) {
  uint64_t serial = KeptDirectorySerial(dirFd);
  if (serial != 0 && serial == LastDirectorySerial) {
    device = LastDirectoryDevice;
    return true;
  }
  struct stat directory {};
  if (fstat(dirFd, &directory) != 0) return false;
  device = directory.st_dev;
  LastDirectorySerial = serial;
  LastDirectoryDevice = device;
  return true;
}

// The handle of the last standing replacement committed without a
// temporary, kept for the next one made in the same kept directory (by its
// serial): a copy of that directory's descriptor, as a fresh copy would
// be, so that the copy and the close of one are spared for each file.
int SpareHandle = -1;
uint64_t SpareSerial = 0;

void DropSpareHandle() {
  if (SpareHandle >= 0) close(SpareHandle);
  SpareHandle = -1;
  SpareSerial = 0;
}

// A copy of the directory's descriptor dirFd for a standing replacement's
// handle; -1 with errno.
int HandleFor(int dirFd, bool dirKept) {
  uint64_t serial = dirKept ? KeptDirectorySerial(dirFd) : 0;
  if (SpareHandle >= 0 && serial != 0 && serial == SpareSerial) {
    int handle = SpareHandle;
    SpareHandle = -1;
    SpareSerial = 0;
    return handle;
  }
  DropSpareHandle();
  return fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
}

// Links the recorded copy into dirFd (the directory of the target's path
// `at`) as `name` when there is one (no file stands there), else under a
// fresh temporary name: the name made, or empty when the copy is gone or
// no link can be made here. The link is made by the copy's name and kept
// only when it is the very copy recorded; a copy whose name gives no file
// or another one is forgotten, so that the next copy is recorded afresh.
std::string LinkCopy(const LinkedCopy& copy, const PathAtHand& at, int dirFd, const std::string& name,
                     std::string (*newName)()) {
  bool here = copy.Drive == at.Drive && copy.HostDir.size() + 1 == at.HostParts.size() &&
              std::equal(copy.HostDir.begin(), copy.HostDir.end(), at.HostParts.begin());
  bool kept = false;
  int from = dirFd;
  if (!here) {
    uint16_t error = 0;
    int root = copy.Drive == at.Drive ? at.RootFd : DriveRootFd(copy.Drive, error);
    if (root < 0) return {};
    from = OpenDriveDirectory(copy.Drive, root, copy.HostDir, copy.HostDir.size(), kept);
    if (from < 0) return {};
  }
  std::string made;
  bool gone = false;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = name.empty() ? newName() : name;
    if (linkat(from, copy.HostName.c_str(), dirFd, candidate.c_str(), 0) == 0) {
      made = candidate;
      break;
    }
    gone = errno == ENOENT;
    if (!name.empty() || errno != EEXIST) break;
  }
  if (!here) ReleaseDirectory(from, kept);
  struct stat status {};
  if (!made.empty() && (fstatat(dirFd, made.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
                        status.st_dev != copy.TargetDevice || status.st_ino != copy.TargetInode)) {
    unlinkat(dirFd, made.c_str(), 0);
    made.clear();
    gone = true;
  }
  if (gone) ForgetLinkedCopy(&copy);
  return made;
}

// Makes `file` the standing replacement of that kind of the target `at`
// (`entry` as it was looked at), in dirFd (lent to the registry; dirKept
// as for it), `temporary` the name a link took (empty for none): false,
// with that link gone again, when no handle can be had.
bool StandAs(DosFile& file, const PathAtHand& at, const DosEntry& entry, uint8_t kind, int dirFd, bool dirKept,
             const std::string& temporary, int sourceFd, const struct stat& source) {
  // The handle stands for the replacement only: a copy of its directory's
  // path descriptor, through which nothing can be read or written (no
  // operation of the layer writes through a standing replacement).
  int handle = HandleFor(dirFd, dirKept);
  if (handle < 0) {
    if (!temporary.empty()) unlinkat(dirFd, temporary.c_str(), 0);
    return false;
  }
  // A copy the workers made of this file ahead is not wanted.
  DropTakenCopy();
  TakeReplacement(file, handle, dirFd, dirKept, temporary, at, entry);
  file.Standing = kind;
  file.StandingSource = sourceFd;
  file.StandingLeft = static_cast<int64_t>(source.st_size);
  // The target stands as the copy of this source: a later name of it is
  // linked to this file.
  if (kind == StandingUnchanged) NoteLinkedCopy(source, entry.Own, at.Drive, file.HostDir, file.HostName);
  return true;
}

}  // namespace

void ResetStandingReplacements() {
  DropSpareHandle();
  ExactDevices.clear();
  LastDirectorySerial = 0;
  LastDirectoryDevice = 0;
}

uint8_t ChooseStanding(const PathAtHand& at, const DosEntry& entry) {
  int sourceFd = -1;
  struct stat source {};
  if (!OpenedCopySource(sourceFd, source)) return 0;
  bool linked = source.st_nlink > 1;
  if (!UpdateTargets && !linked) return 0;
  // The target's file system: the target's own, else its directory's.
  dev_t device = entry.Own.st_dev;
  if (entry.Kind != EntryKind::File && !DirectoryDevice(at.DirFd, device)) return 0;
  if (linked) {
    const LinkedCopy* copy = FindLinkedCopy(source, device);
    if (copy != nullptr) {
      bool same = entry.Kind == EntryKind::File && entry.Own.st_dev == copy->TargetDevice &&
                  entry.Own.st_ino == copy->TargetInode;
      return same ? StandingUnchanged : StandingLink;
    }
  }
  if (!UpdateTargets || entry.Kind != EntryKind::File) return 0;
  bool exact = KeepsExactTimes(at.DirFd, device);
  // A source the search found without extended attributes has none to list.
  const CopiedAttributes* sourceAttributes = nullptr;
  const CopiedAttributes* targetAttributes = nullptr;
  AttributesLookedAhead(sourceFd, source, at, entry.Own, sourceAttributes, targetAttributes);
  return TargetStandsAsCopy(sourceFd, source, KnownWithoutExtendedAttributes(source), at.DirFd,
                            FinalHostName(at), entry.Own, exact, sourceAttributes, targetAttributes)
             ? StandingUnchanged
             : 0;
}

bool MakeStandingReplacement(DosFile& file, const PathAtHand& at, const DosEntry& entry, uint8_t kind,
                             int dirFd, bool dirKept, std::string (*newName)()) {
  int sourceFd = -1;
  struct stat source {};
  if (!OpenedCopySource(sourceFd, source)) return false;
  std::string temporary;
  if (kind == StandingLink) {
    dev_t device = entry.Own.st_dev;
    if (entry.Kind != EntryKind::File && !DirectoryDevice(dirFd, device)) return false;
    const LinkedCopy* copy = FindLinkedCopy(source, device);
    if (copy == nullptr) return false;
    // Where no target stands the link takes its name at once (a discard
    // removes it again); else it goes over the target at the commit.
    std::string finalName = entry.Kind == EntryKind::Missing ? FinalHostName(at) : std::string();
    temporary = LinkCopy(*copy, at, dirFd, finalName, newName);
    // The first try may have found the copy gone, and forgotten it.
    if (temporary.empty() && !finalName.empty() && (copy = FindLinkedCopy(source, device)) != nullptr) {
      temporary = LinkCopy(*copy, at, dirFd, std::string(), newName);
    }
    if (temporary.empty()) return false;
  }
  return StandAs(file, at, entry, kind, dirFd, dirKept, temporary, sourceFd, source);
}

bool LinkBeforeLooking(DosFile& file, PathAtHand& at) {
  int sourceFd = -1;
  struct stat source {};
  if (UpdateTargets || !OpenedCopySource(sourceFd, source) || source.st_nlink < 2) return false;
  dev_t device = 0;
  if (!DirectoryDevice(at.DirFd, device)) return false;
  const LinkedCopy* copy = FindLinkedCopy(source, device);
  if (copy == nullptr) return false;
  std::string linked = LinkCopy(*copy, at, at.DirFd, FinalHostName(at), nullptr);
  DosEntry missing;
  if (linked.empty() || !StandAs(file, at, missing, StandingLink, at.DirFd, at.DirKept, linked, sourceFd, source)) {
    return false;
  }
  at.DirFd = -1;
  at.DirKept = false;
  return true;
}

uint16_t CommitStandingReplacement(const DosFile& file, const PendingReplacement& pending) {
  PendingReplacement kept = pending;
  kept.TemporaryName.clear();
  // An unchanged target, or a link that took the target's name already:
  // its handle is the next one's where it copies a kept directory's.
  if (file.Standing != StandingLink || pending.TemporaryName == file.HostName) {
    uint64_t serial = pending.DirKept ? KeptDirectorySerial(pending.DirFd) : 0;
    if (serial == 0 || SpareHandle >= 0) return RemoveTemporary(kept);
    uint16_t error = RemoveTemporary(kept, true);
    SpareHandle = pending.Handle;
    SpareSerial = serial;
    return error;
  }
  uint16_t error = 0;
  bool placed = false;
  const std::string& name = file.HostName;
  const std::string& temporary = pending.TemporaryName;
  if (pending.TargetMissing &&
      renameat2(pending.DirFd, temporary.c_str(), pending.DirFd, name.c_str(), RENAME_NOREPLACE) == 0) {
    placed = true;
  }
  if (!placed) {
    struct stat replaced {};
    bool present = false;
    error = CheckReplaceable(pending.DirFd, name, replaced, present);
    if (error == 0 && renameat(pending.DirFd, temporary.c_str(), pending.DirFd, name.c_str()) != 0) {
      error = DosErrorOf(errno, NamePlace::File);
    }
    if (error == 0 && present && S_ISREG(replaced.st_mode)) ForgetAttributeView(replaced);
  }
  // The temporary name goes when it is still there (a failure, or a rename
  // onto another name of the same file, which leaves it).
  struct stat left {};
  bool stays = error != 0 || fstatat(pending.DirFd, temporary.c_str(), &left, AT_SYMLINK_NOFOLLOW) == 0;
  uint16_t removed = RemoveTemporary(stays ? pending : kept);
  return error != 0 ? error : removed;
}

uint32_t CountStandingBlock(const DosFile& source, DosFile& target, uint32_t bytes, uint32_t& written) {
  written = 0;
  if (source.Handle != target.StandingSource) {
    SetPendingError(DosInvalidHandle);
    return 0;
  }
  int64_t count = target.StandingLeft < bytes ? target.StandingLeft : bytes;
  target.StandingLeft -= count;
  written = static_cast<uint32_t>(count);
  return static_cast<uint32_t>(count);
}

void NoteCommittedCopy(const DosFile& file, int fd) {
  int sourceFd = -1;
  struct stat source {};
  if (!OpenedCopySource(sourceFd, source) || sourceFd != file.CopySource || source.st_nlink < 2) return;
  struct stat target {};
  if (fd < 0 || fstat(fd, &target) != 0) return;
  NoteLinkedCopy(source, target, file.Drive, file.HostDir, file.HostName);
}
