/*
 * Judges a file system from one fstatfs call and a file from two stat results already taken,
 * keeping no state between calls.
 */
#include "platform/dos/file_system_kinds.h"

#include <linux/magic.h>
#include <sys/vfs.h>

namespace {

bool SameMoment(const struct timespec& first, const struct timespec& second) {
  return first.tv_sec == second.tv_sec && first.tv_nsec == second.tv_nsec;
}

}  // namespace

bool KernelKeepsTimesAndSizes(int fd) {
  struct statfs status {};
  // A failed call counts as an unlisted kind, so StartFilesAhead then starts no run.
  if (fstatfs(fd, &status) != 0) return false;
  switch (status.f_type) {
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
  // The change time catches a same-size rewrite whose modification time was set back afterwards,
  // since setting it moves st_ctim.
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino &&
         first.st_size == second.st_size && first.st_mode == second.st_mode &&
         SameMoment(first.st_mtim, second.st_mtim) && SameMoment(first.st_ctim, second.st_ctim);
}
