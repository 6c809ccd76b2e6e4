// SPDX-License-Identifier: MIT
#include "platform/base/host_calls.h"

#include <unistd.h>

#include <cerrno>

bool CallUnavailable(int error) { return error == ENOSYS || error == EPERM; }

bool CallRefused(long number) {
  int saved = errno;
  // openat2: a size of 0, below its first version, EINVAL; splice and
  // copy_file_range: descriptors of -1, EBADF; getxattrat: a size of 0,
  // EINVAL; listxattrat: flags it does not know, EINVAL.
  long result = syscall(number, -1L, 0L, -1L, 0L, 1L, 0L);
  bool refused = result < 0 && CallUnavailable(errno);
  errno = saved;
  return refused;
}
