// SPDX-License-Identifier: MIT
#include "platform/dos/ahead/copy_matching.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/dos/ahead/files_ahead.h"
#include "platform/dos/ahead/held_files.h"
#include "platform/dos/basics/file_system_kinds.h"
#include "platform/dos/basics/metadata_copy.h"

std::vector<CopyAhead> CopiesAhead;

CopyAhead* StandingCopy(int source, int target) {
  for (CopyAhead& copy : CopiesAhead) {
    if (copy.Source == source && copy.Target == target) return &copy;
  }
  return nullptr;
}

const struct stat* CopiedSourceStatus(const DosFile& target) {
  if (!target.Replacement || target.CopySource < 0 || target.SelfCopy) return nullptr;
  CopyAhead* copy = StandingCopy(target.CopySource, target.Handle);
  if (copy == nullptr) return nullptr;
  if (!copy->SourceKnown) {
    struct stat status {};
    if (fstat(copy->Source, &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_dev != target.CopySourceDevice || status.st_ino != target.CopySourceInode) {
      return nullptr;
    }
    copy->SourceKnown = true;
    copy->SourceStatus = status;
  }
  return &copy->SourceStatus;
}

void ForgetTransfers(int handle) {
  for (size_t index = CopiesAhead.size(); index-- > 0;) {
    CopyAhead& copy = CopiesAhead[index];
    if (copy.Source != handle && copy.Target != handle) continue;
    // Bytes copied ahead that the caller was never told of are taken back:
    // both files stand where the counted blocks left them, and a target
    // that the copy made longer ends there. Space reserved past the
    // target's end (a source shorter than at its open, a copy stopped
    // early) is given back. Either way the target keeps the modification
    // time it has, which the caller may have set already.
    if (copy.Ahead == 0 && copy.Reserved == 0) {
      CopiesAhead.erase(CopiesAhead.begin() + static_cast<long>(index));
      continue;
    }
    struct stat status {};
    bool known = fstat(copy.Target, &status) == 0;
    off_t size = status.st_size;
    bool cut = false;
    if (copy.Ahead > 0) {
      auto back = static_cast<off_t>(copy.Ahead);
      lseek(copy.Source, -back, SEEK_CUR);
      off_t end = lseek(copy.Target, 0, SEEK_CUR);
      off_t counted = lseek(copy.Target, -back, SEEK_CUR);
      if (known && status.st_size == end && counted >= 0) {
        size = counted;
        cut = true;
      }
    }
    if (known && copy.Reserved > 0 && static_cast<uint64_t>(size) < copy.Reserved) cut = true;
    // Should this fail, the copy is only longer than counted.
    if (cut && ftruncate(copy.Target, size) == 0) {
      struct timespec times[2] = {{0, UTIME_OMIT}, status.st_mtim};
      futimens(copy.Target, times);
    }
    CopiesAhead.erase(CopiesAhead.begin() + static_cast<long>(index));
  }
}

namespace {

// The copy taken last (its Source is the open file's), until a
// replacement takes it.
ReadyCopy Taken;

// Replacements whose handle holds a prepared copy not yet claimed.
struct HandedCopy {
  int Handle;
  int Source;
  struct stat Status;
  uid_t FirstOwner;
  gid_t FirstGroup;
};
std::vector<HandedCopy> Handed;

void CloseTaken() {
  if (Taken.Copy >= 0) close(Taken.Copy);
  Taken = ReadyCopy{};
}

HandedCopy* FindHanded(int handle) {
  for (HandedCopy& handed : Handed) {
    if (handed.Handle == handle) return &handed;
  }
  return nullptr;
}

}  // namespace

int TakeCopyAhead(const PathAtHand& at, struct stat& now, bool& pathOnly) {
  CloseTaken();
  ReadyCopy copy;
  pathOnly = false;
  if (!FilesAheadRunning() || !TakeReadyCopy(at.Drive, at.HostParts, copy)) return -1;
  const std::string& hostName = FinalHostName(at);
  // Looked up in the run's very directory (the kept descriptor it started
  // from), the file copied still has the name while it is unchanged since
  // its worker's look: taking a name from a file changes its change time.
  bool runDirectory = copy.SourceSerial != 0 && KeptDirectorySerial(at.DirFd) == copy.SourceSerial;
  bool looked = runDirectory ? fstat(copy.Source, &now) == 0 && now.st_nlink > 0
                             : fstatat(at.DirFd, hostName.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0;
  if (!looked || !UnchangedFile(now, copy.Status)) {
    close(copy.Source);
    if (copy.Copy >= 0) close(copy.Copy);
    return -1;
  }
  pathOnly = copy.Copy < 0;
  Taken = copy;
  return copy.Source;
}

void DropTakenCopy() { CloseTaken(); }

void AttributesLookedAhead(int sourceFd, const struct stat& source, const PathAtHand& at,
                           const struct stat& target, const CopiedAttributes*& sourceAttributes,
                           const CopiedAttributes*& targetAttributes) {
  sourceAttributes = nullptr;
  targetAttributes = nullptr;
  if (Taken.Source < 0 || Taken.Source != sourceFd || Taken.Copy >= 0 || !UnchangedFile(source, Taken.Status)) {
    return;
  }
  if (Taken.SourceListed) sourceAttributes = &Taken.SourceAttributes;
  uint64_t serial = Taken.TargetLooked && Taken.TargetSerial != 0 ? KeptDirectorySerial(at.DirFd) : 0;
  if (serial != 0 && serial == Taken.TargetSerial && FinalHostName(at) == Taken.Name &&
      UnchangedFile(target, Taken.TargetStatus)) {
    targetAttributes = &Taken.TargetAttributes;
  }
}

void TakenSourceOpened(int fd) { Taken.Source = fd; }

int HandPreparedCopy(int dirFd, bool kept) {
  if (Taken.Copy < 0) return -1;
  uint64_t serial = kept ? KeptDirectorySerial(dirFd) : 0;
  struct stat directory {};
  bool same = serial != 0 && serial == Taken.TargetSerial;
  if (!same && (fstat(dirFd, &directory) != 0 || directory.st_dev != Taken.TargetDevice ||
                directory.st_ino != Taken.TargetInode)) {
    CloseTaken();
    return -1;
  }
  int copy = Taken.Copy;
  Handed.push_back({copy, Taken.Source, Taken.Status, Taken.FirstOwner, Taken.FirstGroup});
  Taken = ReadyCopy{};
  return copy;
}

void StartCopiesAhead(int targetDir, bool looksOnly) {
  char drive = 0;
  std::vector<std::string> sourceDir;
  if (FilesAheadRunning() || !RunAheadWanted(drive, sourceDir)) return;
  uint16_t error = 0;
  int root = DriveRootFd(drive, error);
  if (root < 0) return;
  bool kept = false;
  int dirFd = OpenDriveDirectory(drive, root, sourceDir, sourceDir.size(), kept);
  if (dirFd < 0) return;
  StartFilesAhead(dirFd, targetDir, KeptDirectorySerial(targetDir), kept ? KeptDirectorySerial(dirFd) : 0,
                  looksOnly);
  ReleaseDirectory(dirFd, kept);
}

CopyAhead* ClaimCopyAhead(const DosFile& source, const DosFile& target) {
  HandedCopy* handed = FindHanded(target.Handle);
  if (handed == nullptr) return nullptr;
  const struct stat prepared = handed->Status;
  auto size = static_cast<int64_t>(prepared.st_size);
  bool sourceAtStart = source.KnownHandle == source.Handle && source.AtStart;
  bool targetAtStart = target.KnownHandle == target.Handle && target.AtStart;
  if (handed->Source == source.Handle && sourceAtStart && targetAtStart && source.StatusKnown &&
      source.KnownDevice == prepared.st_dev && source.KnownInode == prepared.st_ino &&
      source.KnownSize == size &&
      lseek(source.Handle, static_cast<off_t>(size), SEEK_SET) == static_cast<off_t>(size)) {
    auto bytes = static_cast<uint64_t>(size);
    CopyAhead made{source.Handle, target.Handle, bytes, bytes, false, size, 0, false};
    made.SourceKnown = true;
    made.SourceStatus = prepared;
    made.Prepared = true;
    CopiesAhead.push_back(made);
    DropPreparedCopy(target.Handle);
    return &CopiesAhead.back();
  }
  EmptyPreparedCopy(target.Handle);
  return nullptr;
}

bool HoldsPreparedCopy(int handle) { return FindHanded(handle) != nullptr; }

void EmptyPreparedCopy(int handle) {
  HandedCopy* handed = FindHanded(handle);
  if (handed == nullptr) return;
  [[maybe_unused]] int emptied = ftruncate(handle, 0);
  lseek(handle, 0, SEEK_SET);
  RemoveExtendedAttributes(handle);
  [[maybe_unused]] int owned = fchown(handle, handed->FirstOwner, handed->FirstGroup);
  fchmod(handle, 0600);
  DropPreparedCopy(handle);
}

void DropPreparedCopy(int handle) {
  for (size_t at = 0; at < Handed.size(); ++at) {
    if (Handed[at].Handle == handle) {
      Handed.erase(Handed.begin() + static_cast<long>(at));
      return;
    }
  }
}

bool MadeAhead(const DosFile& target) {
  if (!target.Replacement || target.CopySource < 0) return false;
  const CopyAhead* copy = StandingCopy(target.CopySource, target.Handle);
  return copy != nullptr && copy->Prepared;
}

bool TimesGivenAhead(const DosFile& target, const struct timespec times[2]) {
  if (!MadeAhead(target)) return false;
  const struct stat& status = StandingCopy(target.CopySource, target.Handle)->SourceStatus;
  return times[0].tv_sec == status.st_atim.tv_sec && times[0].tv_nsec == status.st_atim.tv_nsec &&
         times[1].tv_sec == status.st_mtim.tv_sec && times[1].tv_nsec == status.st_mtim.tv_nsec;
}

bool FinishCopyAhead(const DosFile& target, int handle) {
  // A copy made ahead that no block claimed is committed as the program
  // wrote it: empty.
  EmptyPreparedCopy(handle);
  if (!MadeAhead(target)) return false;
  if (target.TimesKept) return true;
  // Made ahead with its source's times, which the program did not give:
  // the copy's modification time is its own again.
  struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  futimens(handle, times);
  return false;
}

bool ReleaseSpaceAhead() {
  bool held = SpaceHeldAhead() || Taken.Copy >= 0;
  if (!held) return false;
  EndSearchListing();
  CloseTaken();
  return true;
}

bool StoredAttributesAhead(const struct stat& status, bool& bare, bool& haveStored, uint8_t& stored) {
  return StoredReadAhead(status, bare, haveStored, stored) || StoredHeldAhead(status, bare, haveStored, stored);
}

void ResetCopyMatching() {
  CloseTaken();
  Handed.clear();
}
