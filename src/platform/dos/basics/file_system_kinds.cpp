// SPDX-License-Identifier: MIT
#include "platform/dos/basics/file_system_kinds.h"

#include <linux/magic.h>
#include <sys/vfs.h>

#include <cstdint>

namespace {

bool SameMoment(const struct timespec& first, const struct timespec& second) {
  return first.tv_sec == second.tv_sec && first.tv_nsec == second.tv_nsec;
}

int64_t Nanoseconds(const struct timespec& time) {
  return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// The coarsest step of a local file system's times (FAT's two seconds).
constexpr time_t CoarsestStep = 2;

// One tick of the coarse clock in nanoseconds (asked of the host once).
int64_t CoarseTick() {
  static const int64_t tick = [] {
    struct timespec resolution {};
    // A failed query counts as a whole second, so LaterChangesShow then asks for a wider gap, not
    // a narrower one.
    if (clock_getres(CLOCK_REALTIME_COARSE, &resolution) != 0) return int64_t{1000000000};
    int64_t nanoseconds = Nanoseconds(resolution);
    return nanoseconds < 1 ? int64_t{1} : nanoseconds;
  }();
  return tick;
}

}  // namespace

bool KernelKeepsTimesAndSizes(int fd) {
  struct statfs status {};
  if (fstatfs(fd, &status) != 0) return false;
  switch (status.f_type) {
    // ext2 and ext3 report this same number, so they are accepted here too.
    case EXT4_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}

bool UnchangedFile(const struct stat& first, const struct stat& second) {
  // The change time also catches a rewrite of equal size whose modification time was set back
  // afterwards.
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino &&
         first.st_size == second.st_size && first.st_mode == second.st_mode &&
         SameMoment(first.st_mtim, second.st_mtim) && SameMoment(first.st_ctim, second.st_ctim);
}

bool LaterChangesShow(const struct timespec& changed, const struct timespec& clock,
                      bool kernelClock) {
  // Only whole seconds are compared, strictly: a change at 10.9 passes from clock 13.0 on, not at
  // 12.9.
  if (changed.tv_sec + CoarsestStep < clock.tv_sec) return true;
  if (!kernelClock) return false;
  // A fine time that falls exactly on a full second lands here too and merely waits longer.
  if (changed.tv_nsec == 0) return changed.tv_sec < clock.tv_sec;
  // With a 4 ms tick, a change at 10.001 fails at clock 10.005 and passes at 10.006.
  return Nanoseconds(changed) + CoarseTick() < Nanoseconds(clock);
}
