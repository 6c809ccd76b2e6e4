// SPDX-License-Identifier: MIT
#include "platform/dos/basics/metadata_copy.h"

#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <mutex>
#include <vector>

#include <acl/libacl.h>
#include <attr/libattr.h>

#include "platform/dos/basics/dos_attribute_value.h"

namespace {

constexpr char DosAttributeKey[] = "user.DOSATTRIB";
constexpr uint32_t DosReadOnlyBit = 0x01;
constexpr uint32_t DosArchiveBit = 0x20;
constexpr uint32_t StoredBits = 0x01 | 0x02 | 0x04 | 0x20;
// A value longer than this is none of the forms the layer reads.
constexpr size_t ValueRoom = 256;

constexpr char AccessAclKey[] = "system.posix_acl_access";
constexpr char DefaultAclKey[] = "system.posix_acl_default";
constexpr char SecurityLabelKey[] = "security.selinux";

// libattr reads /etc/xattr.conf once, into state of its own that nothing
// guards: the threads ask it one at a time.
std::mutex XattrConfLock;

bool ConfSays(const char* name, int action) {
  std::lock_guard<std::mutex> hold(XattrConfLock);
  return attr_copy_action(name, nullptr) == action;
}

// The names that are the file's data: neither an ACL (copied as such), nor
// one /etc/xattr.conf says to skip (the kernel's own, such as
// security.evm), nor the security label, which belongs to where a file
// stands, nor the other system names.
int IsDataAttribute(const char* name, struct error_context*) {
  if (std::strncmp(name, "system.", 7) == 0) return 0;
  if (std::strcmp(name, SecurityLabelKey) == 0) return 0;
  return ConfSays(name, 0) ? 1 : 0;
}

// The names of an open file's extended attributes (NUL-separated), a list
// of any length; empty where it has none or the file system keeps none.
std::vector<char> ListNames(int fd) {
  std::vector<char> names(1024);
  for (int attempt = 0; attempt < 8; ++attempt) {
    ssize_t length = flistxattr(fd, names.data(), names.size());
    if (length >= 0) {
      names.resize(static_cast<size_t>(length));
      return names;
    }
    if (errno != ERANGE) break;
    ssize_t needed = flistxattr(fd, nullptr, 0);
    if (needed < 0) break;
    names.resize(static_cast<size_t>(needed) + 1024);
  }
  return {};
}

bool ListHolds(const std::vector<char>& names, const char* wanted) {
  for (size_t at = 0; at < names.size();) {
    const char* name = names.data() + at;
    if (std::strcmp(name, wanted) == 0) return true;
    at += std::strlen(name) + 1;
  }
  return false;
}

// The whole value of one attribute; false where it cannot be read.
bool ReadValue(int fd, const char* name, std::vector<char>& value) {
  value.resize(256);
  for (int attempt = 0; attempt < 8; ++attempt) {
    ssize_t size = fgetxattr(fd, name, value.data(), value.size());
    if (size >= 0) {
      value.resize(static_cast<size_t>(size));
      return true;
    }
    if (errno != ERANGE) return false;
    ssize_t needed = fgetxattr(fd, name, nullptr, 0);
    if (needed < 0) return false;
    value.resize(static_cast<size_t>(needed) + 256);
  }
  return false;
}

// Whether a name the target has may stay there although the source lacks
// it: its security label, the names the kernel writes and the other system
// names. Everything else (what it inherited from its directory's default
// ACL, what a file system added) goes.
bool StaysOnTarget(const char* name) {
  if (std::strcmp(name, AccessAclKey) == 0 || std::strcmp(name, DefaultAclKey) == 0) return false;
  if (std::strncmp(name, "system.", 7) == 0) return true;
  if (std::strcmp(name, SecurityLabelKey) == 0) return true;
  return ConfSays(name, ATTR_ACTION_SKIP);
}

}  // namespace

void CopyExtendedAttributes(int source, int target, bool sourceBare, bool targetBare) {
  std::vector<char> sourceNames;
  if (!sourceBare) sourceNames = ListNames(source);
  if (sourceBare && targetBare) return;
  // What the target has of its own and the source lacks goes first.
  std::vector<char> targetNames;
  if (!targetBare) targetNames = ListNames(target);
  for (size_t at = 0; at < targetNames.size();) {
    const char* name = targetNames.data() + at;
    at += std::strlen(name) + 1;
    if (StaysOnTarget(name) || ListHolds(sourceNames, name)) continue;
    fremovexattr(target, name);
  }
  if (sourceNames.empty()) return;
  // The data attributes, as /etc/xattr.conf has them copied; a file system
  // that keeps none keeps the copy without them.
  attr_copy_fd(nullptr, source, nullptr, target, IsDataAttribute, nullptr);
  // The access ACL (with the permission bits it holds), where the source
  // has one.
  if (ListHolds(sourceNames, AccessAclKey)) perm_copy_fd(nullptr, source, nullptr, target, nullptr);
  // A directory's default ACL: libacl reads and writes it by path only.
  std::vector<char> value;
  if (ListHolds(sourceNames, DefaultAclKey) && ReadValue(source, DefaultAclKey, value)) {
    fsetxattr(target, DefaultAclKey, value.data(), value.size(), 0);
  }
}

void RemoveExtendedAttributes(int fd) {
  std::vector<char> names = ListNames(fd);
  for (size_t at = 0; at < names.size();) {
    const char* name = names.data() + at;
    at += std::strlen(name) + 1;
    if (std::strcmp(name, SecurityLabelKey) != 0) fremovexattr(fd, name);
  }
}

bool CopyOwner(const struct stat& status, int target) {
  if (fchown(target, status.st_uid, status.st_gid) == 0) return true;
  // The group alone, where the user may give it.
  [[maybe_unused]] int grouped = fchown(target, static_cast<uid_t>(-1), status.st_gid);
  return false;
}

void CopyMode(const struct stat& status, bool ownerKept, int target) {
  mode_t mode = status.st_mode & 07777;
  if (!ownerKept) mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
  fchmod(target, mode);
}

void StoreReadOnlyBit(int fd) {
  char buffer[ValueRoom];
  ssize_t length = fgetxattr(fd, DosAttributeKey, buffer, sizeof buffer);
  bool haveValue = length >= 0;
  std::string_view old = haveValue ? std::string_view(buffer, static_cast<size_t>(length))
                                   : std::string_view();
  uint32_t word = 0;
  bool haveStored = haveValue && ParseDosAttributeWord(old, word);
  uint32_t stored = word & StoredBits;
  if (haveStored && (stored & DosReadOnlyBit) != 0) return;
  auto bits = static_cast<uint8_t>((haveStored ? stored : DosArchiveBit) | DosReadOnlyBit);
  std::string value = ComposeDosAttributeValue(old, bits);
  fsetxattr(fd, DosAttributeKey, value.data(), value.size(), 0);
}
