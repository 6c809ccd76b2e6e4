// SPDX-License-Identifier: MIT
#include "platform/dos/drives/dos_entries.h"

#include <fcntl.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "platform/dos/drives/dos_paths.h"
#include "platform/dos/drives/drive_map.h"

bool UseProcDescriptors = true;

namespace {

bool ProcDescriptorsMissing = false;

// Links to links are followed this many times at most.
constexpr int MaxLinkHops = 8;

// Applies a link's text to the directory that holds the link, by names: ""
// and "." are skipped, ".." drops a name and must not pass the root. The
// names on the way are real directories (checked when the result is
// opened), so this equals what the kernel would resolve.
bool ApplyLinkText(std::string_view text, std::vector<std::string>& parts) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view name = text.substr(start, end - start);
    if (name == "..") {
      if (parts.empty()) return false;
      parts.pop_back();
    } else if (!name.empty() && name != ".") {
      parts.emplace_back(name);
    }
    start = end + 1;
  }
  return true;
}

bool StripPrefix(const std::vector<std::string>& root, const std::vector<std::string>& path,
                 std::vector<std::string>& below) {
  if (root.size() > path.size()) return false;
  for (size_t index = 0; index < root.size(); ++index) {
    if (root[index] != path[index]) return false;
  }
  below.assign(path.begin() + static_cast<long>(root.size()), path.end());
  return true;
}

// An absolute link text that names a place under the drive's root, as
// mapped or as the host resolves it, gives the names below the root.
bool BelowDriveRoot(char drive, std::string_view text, std::vector<std::string>& below) {
  std::vector<std::string> path = HostPathNames(text);
  const std::string& hostRoot = DriveOf(drive).HostRoot;
  if (StripPrefix(HostPathNames(hostRoot), path, below)) return true;
  char* real = realpath(hostRoot.c_str(), nullptr);
  if (real == nullptr) return false;
  bool found = StripPrefix(HostPathNames(real), path, below);
  free(real);
  return found;
}

bool ReadLinkText(int dirFd, const std::string& name, std::string& text) {
  std::string buffer(256, '\0');
  while (true) {
    ssize_t length = readlinkat(dirFd, name.c_str(), buffer.data(), buffer.size());
    if (length < 0) return false;
    if (static_cast<size_t>(length) < buffer.size()) {
      text.assign(buffer.data(), static_cast<size_t>(length));
      return true;
    }
    if (buffer.size() > 65536) return false;
    buffer.resize(buffer.size() * 2);
  }
}

// Follows the link dirParts/name to a regular file of the drive.
bool FollowFileLink(char drive, int rootFd, int dirFd, std::vector<std::string> dirParts,
                    std::string name, DosEntry& entry) {
  int linkDir = dirFd;
  bool ownDir = false;
  bool found = false;
  for (int hop = 0; hop < MaxLinkHops; ++hop) {
    std::string text;
    bool haveText = ReadLinkText(linkDir, name, text);
    if (ownDir) close(linkDir);
    ownDir = false;
    if (!haveText || text.empty()) break;
    std::vector<std::string> parts;
    if (text.front() == '/') {
      if (!BelowDriveRoot(drive, text, parts)) break;
    } else {
      parts = dirParts;
      if (!ApplyLinkText(text, parts)) break;
    }
    if (parts.empty()) break;
    int parent = OpenBeneath(rootFd, parts, parts.size() - 1, O_PATH);
    if (parent < 0) break;
    struct stat status {};
    if (fstatat(parent, parts.back().c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      close(parent);
      break;
    }
    if (S_ISREG(status.st_mode)) {
      bool kernel = OnKernelFileSystem(drive, status.st_dev, parent, parts.back().c_str());
      close(parent);
      if (kernel) break;
      entry.Target = status;
      entry.TargetParts = parts;
      found = true;
      break;
    }
    if (!S_ISLNK(status.st_mode)) {
      close(parent);
      break;
    }
    name = parts.back();
    parts.pop_back();
    dirParts = parts;
    linkDir = parent;
    ownDir = true;
  }
  if (ownDir) close(linkDir);
  return found;
}

}  // namespace

namespace {

// /proc/self/fd, opened once. It names the process that opened it: a child
// of a fork must not reach its parent's descriptors through it, and drops
// it at once.
int ProcFdDirectory = -1;
bool ForkHandled = false;

void DropProcFdDirectory() {
  if (ProcFdDirectory >= 0) close(ProcFdDirectory);
  ProcFdDirectory = -1;
}

}  // namespace

void ResetProcDescriptors() {
  UseProcDescriptors = true;
  ProcDescriptorsMissing = false;
  DropProcFdDirectory();
}

int OpenDescriptorAgain(int fd, int flags) {
  if (ProcFdDirectory < 0) {
    if (!ForkHandled) ForkHandled = pthread_atfork(nullptr, nullptr, DropProcFdDirectory) == 0;
    if (ForkHandled) ProcFdDirectory = open("/proc/self/fd", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (ProcFdDirectory < 0) return open(DescriptorPath(fd).c_str(), flags);
  }
  return openat(ProcFdDirectory, std::to_string(fd).c_str(), flags);
}

bool ProcDescriptorsUsable() { return UseProcDescriptors && !ProcDescriptorsMissing; }

void CheckProcDescriptors(int fd) {
  struct stat status {};
  if (lstat(DescriptorPath(fd).c_str(), &status) != 0) ProcDescriptorsMissing = true;
}

std::string DescriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool SameFile(const struct stat& first, const struct stat& second) {
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool IsDosEntry(const DosEntry& entry) {
  return entry.Kind != EntryKind::Missing && entry.Kind != EntryKind::Other;
}

int ExamineEntry(char drive, int rootFd, int dirFd, const std::vector<std::string>& dirParts,
                 const std::string& name, DosEntry& entry) {
  entry = DosEntry{};
  clock_gettime(CLOCK_REALTIME_COARSE, &entry.ExaminedAt);
  if (fstatat(dirFd, name.c_str(), &entry.Own, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return 0;
    return errno;
  }
  entry.Target = entry.Own;
  mode_t mode = entry.Own.st_mode;
  // Files and directories of the kernel's pseudo file systems (a drive that
  // holds /proc, say) are the kernel's state, not data.
  if ((S_ISREG(mode) || S_ISDIR(mode)) &&
      OnKernelFileSystem(drive, entry.Own.st_dev, dirFd, name.c_str())) {
    entry.Kind = EntryKind::Other;
  } else if (S_ISREG(mode)) {
    entry.Kind = EntryKind::File;
  } else if (S_ISDIR(mode)) {
    entry.Kind = EntryKind::Directory;
  } else if (S_ISLNK(mode) && FollowFileLink(drive, rootFd, dirFd, dirParts, name, entry)) {
    entry.Kind = EntryKind::FileLink;
  } else {
    entry.Kind = EntryKind::Other;
  }
  return 0;
}

namespace {

// Opens `name` in dirFd, which must still be the regular file `expected`,
// with the access in `flags`, and never opens anything else. The name is
// first opened as a place only (O_PATH: no driver's open, no FIFO's other
// end, no lease is reached) and checked; then that very file, which no
// rename can replace any more, is opened through its /proc/self/fd name.
// A write open goes that way too: the name in /proc/self/fd opens the file
// afresh with any access its permissions allow (openat with an empty name
// cannot do that). Not blocking on the open (a lease another process holds
// fails it); blocking again after. Where /proc/self/fd is missing there is
// no such way: the name is opened itself, not blocking, never following a
// link and never becoming the controlling terminal, and checked after,
// the one place where something else swapped in at the name could be
// opened before it is refused. The descriptor, or -1 with errno;
// `status` gets the file's status as found before the open.
int OpenExaminedFile(int dirFd, const char* name, const struct stat& expected, int flags,
                    struct stat& status) {
  int openFlags = flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  if (ProcDescriptorsUsable()) {
    int place = openat(dirFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (place < 0) return -1;
    if (fstat(place, &status) != 0 || !S_ISREG(status.st_mode) || !SameFile(status, expected)) {
      close(place);
      errno = ENOENT;
      return -1;
    }
    int fd = OpenDescriptorAgain(place, openFlags);
    int openError = errno;
    // The file is held open, so a name that fails means /proc is missing.
    if (fd < 0 && (openError == ENOENT || openError == ENOTDIR)) CheckProcDescriptors(place);
    close(place);
    if (fd >= 0 || ProcDescriptorsUsable()) {
      if (fd >= 0) fcntl(fd, F_SETFL, openFlags & ~O_NONBLOCK);
      errno = openError;
      return fd;
    }
  }
  int fd = openat(dirFd, name, openFlags | O_NOFOLLOW);
  if (fd < 0) return -1;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || !SameFile(status, expected)) {
    close(fd);
    errno = ENOENT;
    return -1;
  }
  // Of the status flags the open set, only O_NONBLOCK changes.
  fcntl(fd, F_SETFL, openFlags & ~O_NONBLOCK);
  return fd;
}

}  // namespace

int OpenEntryFile(int rootFd, int dirFd, const std::string& name, const DosEntry& entry,
                  int flags, struct stat* opened) {
  struct stat status {};
  int fd = -1;
  if (entry.Kind == EntryKind::File) {
    fd = OpenExaminedFile(dirFd, name.c_str(), entry.Target, flags, status);
  } else if (entry.Kind == EntryKind::FileLink) {
    const std::vector<std::string>& parts = entry.TargetParts;
    int parent = OpenBeneath(rootFd, parts, parts.size() - 1, O_PATH);
    if (parent < 0) return -1;
    fd = OpenExaminedFile(parent, parts.back().c_str(), entry.Target, flags, status);
    int openError = errno;
    close(parent);
    errno = openError;
  } else {
    errno = ENOENT;
    return -1;
  }
  if (fd >= 0 && opened != nullptr) *opened = status;
  return fd;
}

int OpenEntryItself(int dirFd, const std::string& name, const DosEntry& entry) {
  if (entry.Kind == EntryKind::File) {
    struct stat status {};
    return OpenExaminedFile(dirFd, name.c_str(), entry.Own, O_RDONLY, status);
  }
  if (entry.Kind != EntryKind::Directory) {
    errno = ENOENT;
    return -1;
  }
  // O_DIRECTORY: the open fails before anything but a directory is opened.
  int fd = openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat status {};
  if (fstat(fd, &status) != 0 || !SameFile(status, entry.Own)) {
    close(fd);
    errno = ENOENT;
    return -1;
  }
  return fd;
}
