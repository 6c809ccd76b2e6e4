#include "platform/dos/dos_attributes.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "platform/base/host_waits.h"
#include "platform/base/program_exit.h"
#include "platform/dos/dos_errors.h"
#include "platform/dos/dos_services.h"
#include "platform/dos/drive_map.h"

namespace {

constexpr uint8_t StoredBits = AttrHidden | AttrSystem | AttrArchive;
constexpr mode_t WriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

bool IsDotName(const std::string& name) { return !name.empty() && name.front() == '.'; }

// The stored bits of an open entry: true when it has a readable value.
bool ReadStoredBits(int fd, uint8_t& bits) {
  char value[256];
  ssize_t length = fgetxattr(fd, DosAttributeName, value, sizeof value);
  if (length < 0) return false;
  return ParseDosAttributeValue(std::string_view(value, static_cast<size_t>(length)), bits);
}

bool RefusesExtendedAttributes(int error) {
  return error == EOPNOTSUPP || error == ENOTSUP || error == ENOSYS;
}

// How a read of the stored bits by the entry's name ended.
enum class NameRead { Value, NoValue, Unsure };

// getxattrat (Linux 6.13 and later) reads an extended attribute of a name
// in a directory without opening the entry. Its number is the same in the
// common table of these architectures; elsewhere it is not used.
#if defined(SYS_getxattrat)
constexpr long GetXattrAtCall = SYS_getxattrat;
#elif (defined(__x86_64__) && !defined(__ILP32__)) || defined(__aarch64__)
constexpr long GetXattrAtCall = 464;
#else
constexpr long GetXattrAtCall = -1;
#endif

struct XattrArgs {
  uint64_t Value;
  uint32_t Size;
  uint32_t Flags;
};

// Set once the kernel has said it has no getxattrat.
bool XattrAtMissing = false;

// The stored bits of `name` in dirFd, read without opening it and without
// following a link. Unsure when that does not tell (no getxattrat, the name
// gone, and the like): the caller then opens the entry.
NameRead ReadStoredBitsByName(int dirFd, const std::string& name, uint8_t& bits) {
  if (!UseXattrAt || XattrAtMissing || GetXattrAtCall < 0) return NameRead::Unsure;
  char value[256];
  XattrArgs args{reinterpret_cast<uintptr_t>(value), sizeof value, 0};
  long length = syscall(GetXattrAtCall, dirFd, name.c_str(), AT_SYMLINK_NOFOLLOW, DosAttributeName,
                        &args, sizeof args);
  if (length >= 0) {
    bool parsed = ParseDosAttributeValue(std::string_view(value, static_cast<size_t>(length)), bits);
    return parsed ? NameRead::Value : NameRead::NoValue;
  }
  if (errno == ENOSYS) {
    XattrAtMissing = true;
    return NameRead::Unsure;
  }
  // No value, one too long to be ours, or a file system without them: as
  // a read through the open entry would say.
  if (errno == ENODATA || errno == ERANGE || RefusesExtendedAttributes(errno)) return NameRead::NoValue;
  return NameRead::Unsure;
}

}  // namespace

bool UseXattrAt = true;

bool IsReadOnlyMode(mode_t mode) { return (mode & S_IWUSR) == 0; }

bool ParseDosAttributeValue(std::string_view value, uint8_t& bits) {
  if (value.size() < 3 || value[0] != '0' || (value[1] != 'x' && value[1] != 'X')) return false;
  unsigned number = 0;
  size_t at = 2;
  for (; at < value.size(); ++at) {
    char c = value[at];
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      break;
    }
    number = (number << 4 | digit) & 0xFFFFFFu;
  }
  if (at == 2) return false;
  bits = static_cast<uint8_t>(number & StoredBits);
  return true;
}

uint8_t EntryAttributes(int dirFd, const std::string& name, const DosEntry& entry) {
  uint8_t attributes = 0;
  if (IsDotName(name)) attributes |= AttrHidden;
  if (entry.Kind == EntryKind::FileLink) return attributes | AttrArchive;
  bool directory = entry.Kind == EntryKind::Directory;
  if (directory) attributes |= AttrDirectory;
  if (IsReadOnlyMode(entry.Own.st_mode)) attributes |= AttrReadOnly;
  uint8_t stored = 0;
  bool haveStored = false;
  NameRead byName = ReadStoredBitsByName(dirFd, name, stored);
  if (byName == NameRead::Unsure) {
    int fd = OpenEntryItself(dirFd, name, entry);
    if (fd >= 0) {
      haveStored = ReadStoredBits(fd, stored);
      close(fd);
    }
  } else {
    haveStored = byName == NameRead::Value;
  }
  if (haveStored) return attributes | stored;
  return directory ? attributes : static_cast<uint8_t>(attributes | AttrArchive);
}

uint16_t SetEntryAttributes(int dirFd, const std::string& name, const DosEntry& entry,
                            uint8_t attributes) {
  if (entry.Kind == EntryKind::FileLink) return 0;
  bool directory = entry.Kind == EntryKind::Directory;
  int fd = OpenEntryItself(dirFd, name, entry);
  if (fd < 0) return DosErrorOf(errno, NamePlace::File);

  uint16_t error = 0;
  struct stat status {};
  if (fstat(fd, &status) != 0) error = DosErrorOf(errno, NamePlace::File);
  mode_t mode = status.st_mode & 07777;
  bool readOnly = (attributes & AttrReadOnly) != 0;

  // Write permission comes back first, so that the extended attribute can
  // be written; it goes last.
  if (error == 0 && !readOnly && IsReadOnlyMode(mode)) {
    if (fchmod(fd, mode | S_IWUSR) != 0) error = DosErrorOf(errno, NamePlace::File);
  }

  if (error == 0) {
    uint8_t wanted = attributes & StoredBits;
    uint8_t stored = 0;
    bool haveStored = ReadStoredBits(fd, stored);
    // Without a value the entry reads as archive (a file) or nothing (a
    // directory), hidden too for a dot name, which is hidden whatever is
    // stored. A value is written only when that reading would be wrong, so
    // that a file keeps no value it does not need.
    uint8_t dotHidden = IsDotName(name) ? AttrHidden : 0;
    uint8_t implied = static_cast<uint8_t>((directory ? 0 : AttrArchive) | dotHidden);
    bool needed = haveStored ? stored != wanted : (wanted | dotHidden) != implied;
    if (needed) {
      char value[8];
      int length = std::snprintf(value, sizeof value, "0x%x", static_cast<unsigned>(wanted));
      if (fsetxattr(fd, DosAttributeName, value, static_cast<size_t>(length), 0) != 0 &&
          !RefusesExtendedAttributes(errno)) {
        error = DosErrorOf(errno, NamePlace::File);
      }
    }
  }

  if (error == 0 && readOnly && (mode & WriteBits) != 0) {
    if (fchmod(fd, mode & ~WriteBits) != 0) error = DosErrorOf(errno, NamePlace::File);
  }
  close(fd);
  return error;
}

namespace {

// Finds the entry a DOS name stands for. 0 or the DOS code (2 for a name DOS
// never sees).
uint16_t FindEntry(std::string_view name, PathAtHand& at, DosEntry& entry) {
  uint16_t error = OpenPathParent(name, FinalName::File, at);
  if (error != 0) return error;
  std::vector<std::string> dirParts(at.HostParts.begin(), at.HostParts.end() - 1);
  int hostError = ExamineEntry(at.Drive, at.RootFd, at.DirFd, dirParts, FinalHostName(at), entry);
  if (hostError != 0) return DosErrorOf(hostError, NamePlace::File);
  if (!IsDosEntry(entry)) return DosFileNotFound;
  return 0;
}

}  // namespace

uint8_t GetFileAttributes(std::string_view name) {
  EnterFileService();
  PathAtHand at;
  DosEntry entry;
  uint8_t attributes = 0;
  FindStatus = FindEntry(name, at, entry);
  if (FindStatus == 0) attributes = EntryAttributes(at.DirFd, FinalHostName(at), entry);
  ClosePath(at);
  return attributes;
}

void SetFileAttributes(std::string_view name, uint8_t attributes) {
  EnterFileService();
  PathAtHand at;
  DosEntry entry;
  FindStatus = FindEntry(name, at, entry);
  if (FindStatus == 0) FindStatus = SetEntryAttributes(at.DirFd, FinalHostName(at), entry, attributes);
  ClosePath(at);
}
