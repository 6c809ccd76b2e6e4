// The safe replace: a copy is written into a hidden temporary file beside
// its target and renamed over the target only when complete, so a failed or
// halted copy leaves the target as it was, and a file copied onto itself
// stays intact.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "platform/base/host_waits.h"
#include "platform/base/program_exit.h"
#include "platform/dos/copies_ahead.h"
#include "platform/dos/dos_attributes.h"
#include "platform/dos/dos_errors.h"
#include "platform/dos/dos_files.h"

namespace {

// An uncommitted temporary: its descriptor, the directory that holds it
// (kept open, so that it is renamed or removed exactly there) and its name.
struct PendingReplacement {
  int Handle;
  int DirFd;
  std::string TemporaryName;
  bool TargetMissing;  // no target by the name when the temporary was made
};

std::vector<PendingReplacement> Replacements;

// Temporaries that could not be removed when their copy was given up (the
// drive went away: a network server gone, a medium pulled), each with its
// directory kept open. They are removed as soon as the drive answers
// again: at the next replacement made, or on the way out.
struct LeftTemporary {
  int DirFd;
  std::string Name;
};
std::vector<LeftTemporary> LeftTemporaries;

void RemoveLeftTemporaries() {
  for (size_t index = LeftTemporaries.size(); index-- > 0;) {
    LeftTemporary& left = LeftTemporaries[index];
    if (unlinkat(left.DirFd, left.Name.c_str(), 0) != 0 && errno != ENOENT) continue;
    close(left.DirFd);
    LeftTemporaries.erase(LeftTemporaries.begin() + static_cast<long>(index));
  }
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

// ".kavrol-" + 6 letters or digits + ".tmp": 18 bytes, far inside any host
// name limit whatever the target's name.
std::string TemporaryName() {
  static const char Letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  constexpr uint64_t LetterCount = sizeof Letters - 1;
  uint64_t bits = NextNameBits();
  std::string name = ".kavrol-";
  for (int letter = 0; letter < 6; ++letter) {
    name += Letters[bits % LetterCount];
    bits /= LetterCount;
  }
  return name + ".tmp";
}

PendingReplacement* FindReplacement(int handle) {
  for (PendingReplacement& pending : Replacements) {
    if (pending.Handle == handle) return &pending;
  }
  return nullptr;
}

void Unregister(int handle) {
  for (size_t index = 0; index < Replacements.size(); ++index) {
    if (Replacements[index].Handle == handle) {
      Replacements.erase(Replacements.begin() + static_cast<long>(index));
      return;
    }
  }
}

// Closes and removes a temporary. 0 or the DOS code.
uint16_t RemoveTemporary(const PendingReplacement& pending) {
  ForgetTransfers(pending.Handle);
  uint16_t error = 0;
  if (close(pending.Handle) != 0 && errno != EINTR) error = DosErrorOf(errno, NamePlace::File);
  if (unlinkat(pending.DirFd, pending.TemporaryName.c_str(), 0) != 0 && errno != ENOENT) {
    if (error == 0) error = DosErrorOf(errno, NamePlace::File);
    LeftTemporaries.push_back({pending.DirFd, pending.TemporaryName});
    return error;
  }
  close(pending.DirFd);
  return error;
}

void EndReplacement(DosFile& file) {
  file.Handle = -1;
  file.Replacement = false;
}

}  // namespace

void CreateReplacement(DosFile& file, std::string_view name, uint16_t recordSize) {
  EnterFileService();
  if (!LeftTemporaries.empty()) RemoveLeftTemporaries();
  StartFile(file, name, recordSize);
  PathAtHand at;
  DosEntry entry;
  uint16_t error = ExamineFinalName(name, at, entry);
  if (error == 0) {
    // The target must be one that CreateFile could empty: a read-only file
    // fails with 5 (the caller can clear it and try again), and so does a
    // directory or anything DOS never sees. A link to a file is replaced
    // itself, never what it leads to.
    if (entry.Kind == EntryKind::Directory || entry.Kind == EntryKind::Other) {
      error = DosAccessDenied;
    } else if (entry.Kind == EntryKind::File && IsReadOnlyMode(entry.Own.st_mode)) {
      error = DosAccessDenied;
    }
  }
  int fd = -1;
  std::string temporary;
  for (int attempt = 0; error == 0 && fd < 0 && attempt < 100; ++attempt) {
    temporary = TemporaryName();
    fd = openat(at.DirFd, temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                0666);
    if (fd < 0 && errno != EEXIST) error = DosErrorOf(errno, NamePlace::File);
  }
  if (error == 0 && fd < 0) error = DosAccessDenied;
  if (error == 0) {
    Replacements.push_back({fd, at.DirFd, temporary, entry.Kind == EntryKind::Missing});
    at.DirFd = -1;  // kept by the registry
    file.Handle = fd;
    NoteOpened(file, fd, false, nullptr);
    file.Replacement = true;
    file.Drive = at.Drive;
    file.HostDir.assign(at.HostParts.begin(), at.HostParts.end() - 1);
    file.HostName = FinalHostName(at);
    file.TemporaryName = temporary;
  }
  ClosePath(at);
  SetPendingError(error);
}

void CommitReplacement(DosFile& file) {
  EnterFileService();
  PendingReplacement* found = file.Replacement ? FindReplacement(file.Handle) : nullptr;
  if (found == nullptr) {
    // Not open, not a replacement, or its temporary already removed: the
    // target was not replaced.
    SetPendingError(DosFileNotOpen);
    EndReplacement(file);
    return;
  }
  PendingReplacement pending = *found;
  Unregister(pending.Handle);
  EndReplacement(file);

  uint16_t error = 0;
  ForgetTransfers(pending.Handle);
  if (close(pending.Handle) != 0 && errno != EINTR) error = DosErrorOf(errno, NamePlace::File);
  bool done = false;
  if (error == 0 && pending.TargetMissing) {
    // Still no target: the temporary takes the name unless one has
    // appeared since, which is then looked at as below.
    if (renameat2(pending.DirFd, pending.TemporaryName.c_str(), pending.DirFd,
                  file.HostName.c_str(), RENAME_NOREPLACE) == 0) {
      done = true;
    } else if (errno != EEXIST && errno != EINVAL && errno != ENOSYS) {
      error = DosErrorOf(errno, NamePlace::File);
    }
  }
  if (error == 0 && !done) {
    // The target may have changed since the temporary was made: it still
    // must not be read-only, a directory or anything DOS never sees.
    struct stat status {};
    if (fstatat(pending.DirFd, file.HostName.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
      bool replaceable = S_ISLNK(status.st_mode) ||
                         (S_ISREG(status.st_mode) && !IsReadOnlyMode(status.st_mode));
      if (!replaceable) error = DosAccessDenied;
    } else if (errno != ENOENT) {
      error = DosErrorOf(errno, NamePlace::File);
    }
  }
  if (error == 0 && !done &&
      renameat(pending.DirFd, pending.TemporaryName.c_str(), pending.DirFd,
               file.HostName.c_str()) != 0) {
    error = DosErrorOf(errno, NamePlace::File);
  }
  if (error != 0 && unlinkat(pending.DirFd, pending.TemporaryName.c_str(), 0) != 0 && errno != ENOENT) {
    LeftTemporaries.push_back({pending.DirFd, pending.TemporaryName});
  } else {
    close(pending.DirFd);
  }
  SetPendingError(error);
}

void DiscardReplacement(DosFile& file) {
  EnterFileService();
  PendingReplacement* found = file.Replacement ? FindReplacement(file.Handle) : nullptr;
  if (found == nullptr) {
    // Already removed by DiscardAllReplacements, or never made.
    if (file.Handle < 0) SetPendingError(DosFileNotOpen);
    EndReplacement(file);
    return;
  }
  PendingReplacement pending = *found;
  Unregister(pending.Handle);
  EndReplacement(file);
  SetPendingError(RemoveTemporary(pending));
}

void DiscardAllReplacements() {
  std::vector<PendingReplacement> pending;
  pending.swap(Replacements);
  for (const PendingReplacement& replacement : pending) RemoveTemporary(replacement);
  // One more try for those left earlier; what still fails is let go.
  RemoveLeftTemporaries();
  for (const LeftTemporary& left : LeftTemporaries) close(left.DirFd);
  LeftTemporaries.clear();
}
