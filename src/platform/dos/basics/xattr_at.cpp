// SPDX-License-Identifier: MIT
#include "platform/dos/basics/xattr_at.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string_view>

#include "platform/dos/basics/dos_attribute_value.h"

namespace {

// The calls' numbers are the same in the common table of these
// architectures; elsewhere they are not used.
#if defined(SYS_getxattrat) && defined(SYS_listxattrat)
constexpr long GetXattrAtCall = SYS_getxattrat;
constexpr long ListXattrAtCall = SYS_listxattrat;
#elif (defined(__x86_64__) && !defined(__ILP32__)) || defined(__aarch64__)
constexpr long GetXattrAtCall = 464;
constexpr long ListXattrAtCall = 465;
#else
constexpr long GetXattrAtCall = -1;
constexpr long ListXattrAtCall = -1;
#endif

struct XattrArgs {
  uint64_t Value;
  uint32_t Size;
  uint32_t Flags;
};

constexpr char StoredName[] = "user.DOSATTRIB";
constexpr uint8_t StoredBits = 0x01 | 0x02 | 0x04 | 0x20;
constexpr size_t ListRoom = 1024;
// A value longer than this is none of the forms this layer reads.
constexpr size_t ValueRoom = 256;

bool CallsRefused = false;

// The result of an *at call: a refusal (ENOSYS, or EPERM from a filter)
// is noted and told as ENOSYS.
long Answered(long result) {
  if (result < 0 && (errno == ENOSYS || errno == EPERM)) {
    CallsRefused = true;
    errno = ENOSYS;
  }
  return result;
}

// The file system (or, through a descriptor, the kernel) keeps no
// extended attributes; a missing *at call is no such answer.
bool RefusesExtendedAttributes(const AttributePlace& place, int error) {
  return error == EOPNOTSUPP || error == ENOTSUP ||
         (error == ENOSYS && place.Kind != AttributesOf::NameAt);
}

long ListOf(const AttributePlace& place, char* list, size_t size) {
  switch (place.Kind) {
    case AttributesOf::NameAt:
      return ListAttributeNamesAt(place.Fd, place.Name, list, size);
    case AttributesOf::Descriptor:
      return flistxattr(place.Fd, list, size);
    case AttributesOf::Path:
      return listxattr(place.Name, list, size);
  }
  return -1;
}

long ValueOf(const AttributePlace& place, char* value, size_t size) {
  switch (place.Kind) {
    case AttributesOf::NameAt:
      return GetAttributeAt(place.Fd, place.Name, StoredName, value, size);
    case AttributesOf::Descriptor:
      return fgetxattr(place.Fd, StoredName, value, size);
    case AttributesOf::Path:
      return getxattr(place.Name, StoredName, value, size);
  }
  return -1;
}

}  // namespace

long ListAttributeNamesAt(int dirFd, const char* name, char* list, size_t size) {
  if (ListXattrAtCall < 0 || CallsRefused) {
    errno = ENOSYS;
    return -1;
  }
  return Answered(syscall(ListXattrAtCall, dirFd, name, AT_SYMLINK_NOFOLLOW, list, size));
}

long GetAttributeAt(int dirFd, const char* name, const char* attribute, char* value, size_t size) {
  if (GetXattrAtCall < 0 || CallsRefused) {
    errno = ENOSYS;
    return -1;
  }
  XattrArgs args{reinterpret_cast<uintptr_t>(value), static_cast<uint32_t>(size), 0};
  return Answered(
      syscall(GetXattrAtCall, dirFd, name, AT_SYMLINK_NOFOLLOW, attribute, &args, sizeof args));
}

bool AttributeCallsAtWork() { return GetXattrAtCall >= 0 && !CallsRefused; }

void ResetAttributeCalls() { CallsRefused = false; }

StoredReading ReadStoredAttributes(const AttributePlace& place, uint8_t& bits, bool& bare) {
  bare = false;
  char list[ListRoom];
  long length = ListOf(place, list, sizeof list);
  if (length == 0 || (length < 0 && RefusesExtendedAttributes(place, errno))) {
    bare = true;
    return StoredReading::NoValue;
  }
  if (length > 0 && !ListHoldsName(list, static_cast<size_t>(length), StoredName)) {
    return StoredReading::NoValue;
  }
  // A long list leaves it to the value's own read; any other failure to
  // list is no answer.
  if (length < 0 && errno != ERANGE) return StoredReading::Unsure;
  char value[ValueRoom];
  long size = ValueOf(place, value, sizeof value);
  if (size >= 0) {
    uint32_t word = 0;
    if (!ParseDosAttributeWord(std::string_view(value, static_cast<size_t>(size)), word)) {
      return StoredReading::NoValue;
    }
    bits = static_cast<uint8_t>(word & StoredBits);
    return StoredReading::Value;
  }
  // No value, one too long to be ours, or a file system without them.
  if (errno == ENODATA || errno == ERANGE || RefusesExtendedAttributes(place, errno)) {
    return StoredReading::NoValue;
  }
  return StoredReading::Unsure;
}
