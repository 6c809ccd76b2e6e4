/*
 * Makes two Linux system calls by number, so that it also builds where the system headers do not
 * name them. Both functions hand back the call's own result and act on a link itself.
 */
#include "platform/dos/xattr_at.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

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

// The kernel reads this layout: a 64-bit address, then two 32-bit fields, 16 bytes in all.
struct XattrArgs {
  uint64_t Value;
  uint32_t Size;
  uint32_t Flags;
};

}  // namespace

long ListAttributeNamesAt(int dirFd, const char* name, char* list, size_t size) {
  // A negative number marks an architecture without the call; an older kernel also answers ENOSYS,
  // so callers need one check.
  if (ListXattrAtCall < 0) {
    errno = ENOSYS;
    return -1;
  }
  return syscall(ListXattrAtCall, dirFd, name, AT_SYMLINK_NOFOLLOW, list, size);
}

long GetAttributeAt(int dirFd, const char* name, const char* attribute, char* value, size_t size) {
  if (GetXattrAtCall < 0) {
    errno = ENOSYS;
    return -1;
  }
  XattrArgs args{reinterpret_cast<uintptr_t>(value), static_cast<uint32_t>(size), 0};
  return syscall(GetXattrAtCall, dirFd, name, AT_SYMLINK_NOFOLLOW, attribute, &args, sizeof args);
}
