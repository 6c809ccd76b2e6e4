// SPDX-License-Identifier: MIT
#include "platform/dos/ahead/copies_ahead.h"

#include <sys/stat.h>
#include <unistd.h>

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
