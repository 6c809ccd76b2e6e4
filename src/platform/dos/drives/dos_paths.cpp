// SPDX-License-Identifier: MIT
#include "platform/dos/drives/dos_paths.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <iterator>
#include <utility>

#include "platform/base/host_calls.h"
#include "platform/dos/basics/dos_names.h"
#include "platform/dos/basics/dos_services.h"

bool UseComponentWalk = false;

namespace {

// Set once the host has said it has no openat2 for this process.
bool Openat2Missing = false;

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char UpperLetter(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

int WalkComponents(int rootFd, const std::vector<std::string>& hostParts, size_t count, int flags) {
  int current = rootFd;
  for (size_t index = 0; index < count; ++index) {
    bool last = index + 1 == count;
    int openFlags = (last ? flags : O_PATH) | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int next = openat(current, hostParts[index].c_str(), openFlags);
    int openError = errno;
    if (current != rootFd) close(current);
    if (next < 0) {
      errno = openError;
      return -1;
    }
    // O_PATH with O_NOFOLLOW gives the link itself rather than failing.
    struct stat status {};
    if (fstat(next, &status) != 0 || !S_ISDIR(status.st_mode)) {
      int statError = S_ISLNK(status.st_mode) ? ELOOP : ENOTDIR;
      close(next);
      errno = statError;
      return -1;
    }
    current = next;
  }
  return current;
}

// The directories of the last absolute paths resolved (the text between
// the leading backslash and the final name, and its host names): a pass
// resolves the same directory for every file, on the source and the target
// drive alike. The most recently used of the two comes first.
struct ResolvedDirectories {
  bool Known = false;
  std::string Text;
  std::vector<std::string> Parts;
};
ResolvedDirectories Resolved[2];

}  // namespace

void ResetDosPaths() {
  UseComponentWalk = false;
  Openat2Missing = false;
  for (ResolvedDirectories& resolved : Resolved) resolved = ResolvedDirectories{};
}

void SplitDrive(std::string_view path, char currentDrive, char& drive, std::string_view& rest) {
  if (path.size() >= 2 && path[1] == ':' && IsDriveLetter(path[0])) {
    drive = UpperLetter(path[0]);
    rest = path.substr(2);
  } else {
    drive = currentDrive;
    rest = path;
  }
}

uint16_t ResolveBelowRoot(std::string_view rest, const std::vector<std::string>& currentDir,
                          FinalName role, std::vector<std::string>& hostParts,
                          std::string& pattern) {
  pattern.clear();
  // The directories are the parts before the final one (all of them for a
  // Directory path), taken in place from the text.
  std::string_view directories = rest;
  bool anyDirectory = true;
  std::string_view final;
  if (role != FinalName::Directory) {
    size_t last = rest.rfind('\\');
    if (last == std::string_view::npos) {
      final = rest;
      directories = {};
      anyDirectory = false;
    } else {
      final = rest.substr(last + 1);
      directories = rest.substr(0, last);
    }
    if (role == FinalName::Pattern) {
      pattern = final;
    } else if (final.empty()) {
      return DosPathNotFound;
    } else if (final == "." || final == "..") {
      return DosAccessDenied;
    }
  }

  const bool relative = rest.empty() || rest.front() != '\\';
  std::vector<std::string> parts;
  // Room for every part the text can add, so that the names never move.
  size_t partCount = 1;
  for (char c : rest) partCount += c == '\\' ? 1 : 0;
  parts.reserve((relative ? currentDir.size() : 0) + partCount);
  if (relative) parts.assign(currentDir.begin(), currentDir.end());

  // An absolute path's directories as resolved before, when they were.
  const bool remembered = !relative && anyDirectory;
  if (remembered) {
    for (size_t index = 0; index < std::size(Resolved); ++index) {
      if (!Resolved[index].Known || Resolved[index].Text != directories) continue;
      if (index != 0) std::swap(Resolved[0], Resolved[index]);
      parts.assign(Resolved[0].Parts.begin(), Resolved[0].Parts.end());
      anyDirectory = false;
      break;
    }
  }
  const bool resolveDirectories = anyDirectory;

  size_t start = 0;
  while (anyDirectory) {
    size_t end = directories.find('\\', start);
    std::string_view text =
        end == std::string_view::npos ? directories.substr(start) : directories.substr(start, end - start);
    if (end == std::string_view::npos) anyDirectory = false;
    start = end + 1;
    if (text.empty() || text == ".") continue;
    if (text == "..") {
      if (parts.empty()) return DosPathNotFound;
      parts.pop_back();
      continue;
    }
    std::string hostName;
    if (!DosNameToHost(text, hostName)) return DosPathNotFound;
    parts.push_back(std::move(hostName));
  }
  if (remembered && resolveDirectories) {
    std::swap(Resolved[0], Resolved[1]);
    Resolved[0].Known = true;
    Resolved[0].Text.assign(directories);
    Resolved[0].Parts.assign(parts.begin(), parts.end());
  }

  if (role == FinalName::File) {
    std::string hostName;
    if (!DosNameToHost(final, hostName)) return DosFileNotFound;
    parts.push_back(std::move(hostName));
  }
  hostParts = std::move(parts);
  return 0;
}

namespace {

// One openat2 call: the name (shorter than PATH_MAX) beneath dirFd, no
// link followed. The descriptor, or -1 with errno (ENOSYS when openat2 is
// not to be had: not in the kernel, or refused by a filter).
int OpenTextBeneath(int dirFd, const std::string& text, uint64_t openFlags) {
  struct open_how how {};
  how.flags = openFlags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  for (int attempt = 0; attempt < 4; ++attempt) {
    long fd = syscall(SYS_openat2, dirFd, text.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    // EAGAIN: the kernel saw a rename race and asks for another try.
    if (errno == EAGAIN) continue;
    // No openat2 here (none in the kernel, or refused by a filter of the
    // process): the walk does the same. An EPERM of the open itself stays.
    if (errno == ENOSYS || errno == E2BIG || (errno == EPERM && CallRefused(SYS_openat2))) {
      Openat2Missing = true;
      errno = ENOSYS;
    }
    return -1;
  }
  errno = EAGAIN;
  return -1;
}

// hostParts[0, count) opened with the open flags by openat2: in one call
// when the joined names are shorter than PATH_MAX, else in runs of names
// that are, each run beneath the directory the run before it opened, so
// that no run leaves the root or passes a link. The descriptor, or -1 with
// errno (ENOSYS when openat2 is not to be used).
int OpenInRuns(int rootFd, const std::vector<std::string>& hostParts, size_t count,
               uint64_t openFlags) {
  if (UseComponentWalk || Openat2Missing) {
    errno = ENOSYS;
    return -1;
  }
  // One name is its own text: one call, nothing joined.
  if (count == 1) return OpenTextBeneath(rootFd, hostParts[0], openFlags);
  int current = rootFd;
  size_t index = 0;
  std::string joined;
  while (index < count) {
    joined.clear();
    size_t end = index;
    while (end < count) {
      size_t grown = joined.size() + (joined.empty() ? 0 : 1) + hostParts[end].size();
      if (grown >= PATH_MAX && end > index) break;
      if (!joined.empty()) joined += '/';
      joined += hostParts[end];
      ++end;
    }
    bool last = end == count;
    uint64_t flags = last ? openFlags : static_cast<uint64_t>(O_PATH | O_DIRECTORY | O_CLOEXEC);
    int fd = OpenTextBeneath(current, joined, flags);
    int openError = errno;
    if (current != rootFd) close(current);
    if (fd < 0) {
      errno = openError;
      return -1;
    }
    current = fd;
    index = end;
  }
  return current;
}

}  // namespace

int OpenBeneath(int rootFd, const std::vector<std::string>& hostParts, size_t count, int flags) {
  if (count == 0) return openat(rootFd, ".", flags | O_DIRECTORY | O_CLOEXEC);
  int fd = OpenInRuns(rootFd, hostParts, count,
                      static_cast<uint64_t>(flags | O_DIRECTORY | O_CLOEXEC));
  if (fd >= 0 || errno != ENOSYS) return fd;
  return WalkComponents(rootFd, hostParts, count, flags);
}

int OpenEntryBeneath(int rootFd, const std::vector<std::string>& hostParts) {
  if (hostParts.empty()) {
    errno = ENOSYS;
    return -1;
  }
  return OpenInRuns(rootFd, hostParts, hostParts.size(),
                    static_cast<uint64_t>(O_PATH | O_NOFOLLOW | O_CLOEXEC));
}

int OpenEntryNamed(int dirFd, const std::string& name) {
  if (UseComponentWalk || Openat2Missing) {
    errno = ENOSYS;
    return -1;
  }
  return OpenTextBeneath(dirFd, name, static_cast<uint64_t>(O_PATH | O_NOFOLLOW | O_CLOEXEC));
}

std::vector<std::string> HostPathNames(std::string_view absolutePath) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= absolutePath.size()) {
    size_t end = absolutePath.find('/', start);
    if (end == std::string_view::npos) end = absolutePath.size();
    std::string_view name = absolutePath.substr(start, end - start);
    if (name == "..") {
      if (!names.empty()) names.pop_back();
    } else if (!name.empty() && name != ".") {
      names.emplace_back(name);
    }
    start = end + 1;
  }
  return names;
}
