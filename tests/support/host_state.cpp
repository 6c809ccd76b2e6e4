// SPDX-License-Identifier: MIT
#include "support/host_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <vector>

namespace {

// Turns file system entries into text, so that two states can be compared as strings or maps.
// TreeStateOf walks a tree and has HostStateOf describe each entry it meets; links are described,
// not followed. The lstat comes before the content is read, so the reading cannot alter the times
// reported. What cannot be read becomes a word in the text, such as "missing" or "unreadable".
// Attribute values may hold any byte, so they go in as hex; the cast to unsigned char keeps 0xff
// at "ff" without sign extension.
std::string Hex(const char* data, size_t size) {
  std::string text;
  char pair[3];
  for (size_t at = 0; at < size; ++at) {
    std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(data[at]));
    text += pair;
  }
  return text;
}

// The nanoseconds are not padded: 5 s and 7 ns give "5.7", 5 s and 70 ns give "5.70". Fit for
// comparing, not for reading as a decimal fraction.
std::string Time(const struct timespec& time) {
  return std::to_string(time.tv_sec) + "." + std::to_string(time.tv_nsec);
}

std::string ExtendedAttributes(const std::string& path) {
  std::vector<char> names(65536);
  ssize_t length = llistxattr(path.c_str(), names.data(), names.size());
  if (length <= 0) return "";
  // Sorted, so that the order in which the system lists the names does not matter.
  std::set<std::string> sorted;
  for (ssize_t at = 0; at < length;) {
    std::string name(names.data() + at);
    // Names are separated by a zero byte: after "user.a" at 0 the next name starts at 7.
    at += static_cast<ssize_t>(name.size()) + 1;
    std::vector<char> value(65536);
    ssize_t size = lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
    sorted.insert(name + "=" + (size < 0 ? "?" : Hex(value.data(), static_cast<size_t>(size))));
  }
  std::string text;
  for (const std::string& item : sorted) text += " " + item;
  return text;
}

std::string ContentDigest(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NOATIME | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  // O_NOATIME is refused with EPERM to those who do not own the file; the second try does without
  // it.
  if (fd < 0 && errno == EPERM) fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return "unreadable";
  uint64_t hash = 1469598103934665603ull;
  char buffer[65536];
  ssize_t count = 0;
  while ((count = read(fd, buffer, sizeof buffer)) > 0) {
    for (ssize_t at = 0; at < count; ++at) {
      // Depends on the order of the bytes as well as their values; the unsigned product wraps at
      // 64 bits.
      hash = (hash ^ static_cast<unsigned char>(buffer[at])) * 1099511628211ull;
    }
  }
  close(fd);
  return std::to_string(hash);
}

}  // namespace

std::string HostStateOf(const std::string& path, const StateFields& fields) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) return "missing";
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
  std::string type = S_ISREG(status.st_mode) ? "file" : S_ISDIR(status.st_mode) ? "dir"
                     : S_ISLNK(status.st_mode) ? "link" : "other";
  std::string text = type + " mode " + mode + " owner " + std::to_string(status.st_uid) + ":" +
                     std::to_string(status.st_gid);
  bool directory = S_ISDIR(status.st_mode);
  if (!directory) text += " size " + std::to_string(status.st_size);
  if (S_ISREG(status.st_mode) && fields.Blocks) text += " blocks " + std::to_string(status.st_blocks);
  if (!directory || fields.DirectoryTimes) {
    text += " mtime " + Time(status.st_mtim) + " atime " + Time(status.st_atim);
  }
  if (fields.ChangeTime) text += " ctime " + Time(status.st_ctim);
  text += " xattrs" + ExtendedAttributes(path);
  if (S_ISREG(status.st_mode)) text += " data " + ContentDigest(path);
  if (S_ISLNK(status.st_mode)) {
    text += " to " + std::filesystem::read_symlink(path).string();
  }
  return text;
}

std::map<std::string, std::string> TreeStateOf(const std::string& root, const StateFields& fields) {
  std::map<std::string, std::string> tree;
  tree["."] = HostStateOf(root, fields);
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    std::string path = it->path().string();
    // The root must come without a trailing slash: below "/tmp/x" the path "/tmp/x/A/b" becomes
    // "A/b".
    tree[path.substr(root.size() + 1)] = HostStateOf(path, fields);
  }
  return tree;
}
