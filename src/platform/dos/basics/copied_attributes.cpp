// SPDX-License-Identifier: MIT
#include "platform/dos/basics/copied_attributes.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/dos/basics/xattr_at.h"

// Gathers the extended attributes of one file for a copy, as pairs appended to the caller's
// vector. The entry points give one shared reader two host calls, one listing names and one
// getting a value, so its retry and error rules hold for each way of reaching the file. Access by
// name can fall back to a path-only descriptor, and a descriptor that refuses the calls to its
// /proc path; errno decides both.
bool CopiedName(const char* name) {
  if (std::strncmp(name, "system.", 7) == 0) {
    return std::strcmp(name, "system.posix_acl_access") == 0 ||
           std::strcmp(name, "system.posix_acl_default") == 0;
  }
  return std::strcmp(name, "security.selinux") != 0;
}

namespace {

// Reads the attributes that a copy takes, through `list` and `get` (the
// host's calls on one file), sorted by name. False when they cannot be read.
template <typename List, typename Get>
bool ReadAttributes(List list, Get get, CopiedAttributes& out) {
  // Most files have no attribute or a few short ones: a list on the stack.
  char shortList[512];
  std::vector<char> longList;
  char* names = shortList;
  long length = list(shortList, sizeof shortList);
  // The list can grow between the size query and the next read, so ERANGE is retried, with 64
  // spare bytes: 600 needed gives a buffer of 664.
  for (int attempt = 0; attempt < 4 && length < 0 && errno == ERANGE; ++attempt) {
    long needed = list(nullptr, 0);
    if (needed < 0) return false;
    longList.resize(static_cast<size_t>(needed) + 64);
    names = longList.data();
    length = list(names, longList.size());
  }
  if (length < 0) return errno == ENOTSUP;  // a file system without them has none
  if (length == 0) return true;
  std::vector<char> value(256);
  // Names lie end to end, each closed by a NUL: for "user.a" and "user.bc" the length is 15 and
  // `at` goes 0, 7, 15.
  for (size_t at = 0; at < static_cast<size_t>(length);) {
    const char* name = names + at;
    at += std::strlen(name) + 1;
    if (!CopiedName(name)) continue;
    long size = -1;
    for (int attempt = 0; attempt < 4; ++attempt) {
      size = get(name, value.data(), value.size());
      if (size >= 0 || errno != ERANGE) break;
      long needed = get(name, nullptr, 0);
      if (needed < 0) return false;
      value.resize(static_cast<size_t>(needed) + 64);
    }
    if (size < 0) {
      // An attribute removed since the listing is left out instead of failing the whole read.
      if (errno == ENODATA) continue;
      return false;
    }
    // The size is passed because a value may itself contain NUL bytes.
    out.emplace_back(name, std::string(value.data(), static_cast<size_t>(size)));
  }
  std::sort(out.begin(), out.end());
  return true;
}

}  // namespace

bool ReadOpenCopiedAttributes(int fd, CopiedAttributes& out) {
  bool read = ReadAttributes(
      [fd](char* list, size_t size) { return static_cast<long>(flistxattr(fd, list, size)); },
      [fd](const char* name, char* value, size_t size) {
        return static_cast<long>(fgetxattr(fd, name, value, size));
      },
      out);
  if (read || errno != EBADF) return read;
  // Drops whatever the first try appended, so no pair appears twice.
  out.clear();
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  return ReadAttributes(
      [&](char* list, size_t size) { return static_cast<long>(listxattr(path.c_str(), list, size)); },
      [&](const char* name, char* value, size_t size) {
        return static_cast<long>(getxattr(path.c_str(), name, value, size));
      },
      out);
}

bool ReadNamedCopiedAttributes(int dirFd, const std::string& name, CopiedAttributes& out, bool callsAt) {
  bool byName = callsAt && ReadAttributes(
      [&](char* list, size_t size) { return ListAttributeNamesAt(dirFd, name.c_str(), list, size); },
      [&](const char* attribute, char* value, size_t size) {
        return GetAttributeAt(dirFd, name.c_str(), attribute, value, size);
      },
      out);
  // Only ENOSYS leads on to the descriptor; with `callsAt` false no call was made, so errno is not
  // consulted.
  if (byName || (callsAt && errno != ENOSYS)) return byName;
  out.clear();
  // The name taken as a place only, which opens nothing.
  int fd = openat(dirFd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  bool read = ReadOpenCopiedAttributes(fd, out);
  close(fd);
  return read;
}
