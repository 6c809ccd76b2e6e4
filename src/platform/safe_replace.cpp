// The safe replace: a copy is written into a hidden temporary file beside
// its target and renamed over the target only when complete, so a failed or
// halted copy leaves the target as it was, and a file copied onto itself
// stays intact.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <vector>

#include "platform/dos_attributes.h"
#include "platform/dos_errors.h"
#include "platform/dos_files.h"
#include "platform/dos_transfer.h"
#include "platform/program_exit.h"

namespace {

// An uncommitted temporary: its descriptor, the directory that holds it
// (kept open, so that it is renamed or removed exactly there) and its name.
struct PendingReplacement {
  int Handle;
  int DirFd;
  std::string TemporaryName;
};

std::vector<PendingReplacement> Replacements;

// ".kavrol-" + 6 letters or digits + ".tmp": 18 bytes, far inside any host
// name limit whatever the target's name.
std::string TemporaryName() {
  static const char Letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static unsigned counter = 0;
  unsigned char random[6];
  if (getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
    auto mix = static_cast<unsigned long>(getpid()) * 2654435761u +
               static_cast<unsigned long>(time(nullptr)) + ++counter * 40503u;
    for (unsigned char& byte : random) {
      byte = static_cast<unsigned char>(mix);
      mix = mix * 6364136223846793005ull + 1442695040888963407ull;
      byte = static_cast<unsigned char>(byte ^ (mix >> 33));
    }
  }
  std::string name = ".kavrol-";
  for (unsigned char byte : random) name += Letters[byte % (sizeof Letters - 1)];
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
  if (unlinkat(pending.DirFd, pending.TemporaryName.c_str(), 0) != 0 && errno != ENOENT &&
      error == 0) {
    error = DosErrorOf(errno, NamePlace::File);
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
  CheckSignals();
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
    Replacements.push_back({fd, at.DirFd, temporary});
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
  CheckSignals();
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
  if (error == 0) {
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
  if (error == 0 && renameat(pending.DirFd, pending.TemporaryName.c_str(), pending.DirFd,
                             file.HostName.c_str()) != 0) {
    error = DosErrorOf(errno, NamePlace::File);
  }
  if (error != 0) unlinkat(pending.DirFd, pending.TemporaryName.c_str(), 0);
  close(pending.DirFd);
  SetPendingError(error);
}

void DiscardReplacement(DosFile& file) {
  CheckSignals();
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
}
