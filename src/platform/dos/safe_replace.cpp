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

#include "platform/dos/copies_ahead.h"
#include "platform/dos/dos_attributes.h"
#include "platform/dos/dos_errors.h"
#include "platform/dos/dos_files.h"
#include "platform/dos/replacement_registry.h"
#include "platform/base/host_waits.h"
#include "platform/base/program_exit.h"

namespace {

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

}  // namespace

void CreateReplacement(DosFile& file, std::string_view name, uint16_t recordSize) {
  EnterFileService();
  if (TemporariesLeft()) RemoveLeftTemporaries();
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
  UnregisterReplacement(pending.Handle);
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
    LeaveTemporary(pending.DirFd, pending.TemporaryName);
  } else {
    close(pending.DirFd);
  }
  SetPendingError(error);
}
