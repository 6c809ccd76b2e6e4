/*
 * Carries extended attributes, ownership and permission bits between open descriptors, and marks a
 * file read-only in its stored DOS attribute value. Failures are passed over quietly: only the
 * owner step reports a result, which the mode step takes as ownerKept. The attribute copy replaces
 * values of the same name on the target, so a read-only bit stored before it can be overwritten.
 */
#include "platform/dos/metadata_copy.h"

#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/dos_attribute_value.h"

namespace {

constexpr char DosAttributeKey[] = "user.DOSATTRIB";
constexpr uint32_t DosReadOnlyBit = 0x01;
constexpr uint32_t DosArchiveBit = 0x20;
constexpr uint32_t StoredBits = 0x01 | 0x02 | 0x04 | 0x20;
// A value longer than this is none of the forms the layer reads.
constexpr size_t ValueRoom = 256;

bool CopiedAttributeName(const char* name) {
  if (std::strncmp(name, "system.", 7) == 0) {
    return std::strcmp(name, "system.posix_acl_access") == 0 ||
           std::strcmp(name, "system.posix_acl_default") == 0;
  }
  return std::strcmp(name, "security.selinux") != 0;
}

}  // namespace

void CopyExtendedAttributes(int source, int target) {
  std::vector<char> names(1024);
  ssize_t length = -1;
  // The list can grow between the size query and the next read, hence the 64 spare bytes and the
  // retries; after four ERANGE results nothing is copied.
  for (int attempt = 0; attempt < 4; ++attempt) {
    length = flistxattr(source, names.data(), names.size());
    if (length >= 0 || errno != ERANGE) break;
    ssize_t needed = flistxattr(source, nullptr, 0);
    if (needed < 0) return;
    names.resize(static_cast<size_t>(needed) + 64);
  }
  if (length <= 0) return;
  std::vector<char> value(256);
  for (size_t at = 0; at < static_cast<size_t>(length);) {
    const char* name = names.data() + at;
    // Names lie end to end, each closed by a NUL; stepping on before the filter keeps a skipped
    // name from looping forever.
    at += std::strlen(name) + 1;
    if (!CopiedAttributeName(name)) continue;
    ssize_t size = -1;
    for (int attempt = 0; attempt < 4; ++attempt) {
      size = fgetxattr(source, name, value.data(), value.size());
      if (size >= 0 || errno != ERANGE) break;
      ssize_t needed = fgetxattr(source, name, nullptr, 0);
      if (needed < 0) break;
      value.resize(static_cast<size_t>(needed) + 64);
    }
    if (size < 0) continue;
    // A file system that keeps no such attribute keeps the copy without it.
    fsetxattr(target, name, value.data(), static_cast<size_t>(size), 0);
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
  // Stored 0x22 becomes 0x23; with no readable word the archive bit is assumed, giving 0x21.
  auto bits = static_cast<uint8_t>((haveStored ? stored : DosArchiveBit) | DosReadOnlyBit);
  std::string value = ComposeDosAttributeValue(old, bits);
  fsetxattr(fd, DosAttributeKey, value.data(), value.size(), 0);
}
