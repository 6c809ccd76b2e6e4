// SPDX-License-Identifier: MIT
#include "platform/dos/basics/sparse_copy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

uint64_t SkipSourceHole(int source, int target, uint64_t most) {
  off_t at = lseek(source, 0, SEEK_CUR);
  if (at < 0 || most == 0) return 0;
  off_t data = lseek(source, at, SEEK_DATA);
  if (data < 0) {
    int error = errno;
    lseek(source, at, SEEK_SET);
    if (error != ENXIO) return 0;
    // No data after the offset: a hole up to the end, or the end itself.
    struct stat status {};
    if (fstat(source, &status) != 0) return 0;
    data = status.st_size;
  }
  if (data <= at) {
    lseek(source, at, SEEK_SET);
    return 0;
  }
  uint64_t skip = static_cast<uint64_t>(data - at);
  if (skip > most) skip = most;
  lseek(source, at + static_cast<off_t>(skip), SEEK_SET);
  off_t targetAt = lseek(target, static_cast<off_t>(skip), SEEK_CUR);
  struct stat status {};
  if (targetAt >= 0 && fstat(target, &status) == 0 && status.st_size < targetAt) {
    // Should this fail, the data that follows makes the file long enough,
    // and only a hole at the very end would be missing.
    [[maybe_unused]] int grown = ftruncate(target, targetAt);
  }
  return skip;
}

uint64_t DataBeforeHole(int source, uint64_t most) {
  off_t at = lseek(source, 0, SEEK_CUR);
  if (at < 0) return most;
  off_t hole = lseek(source, at, SEEK_HOLE);
  lseek(source, at, SEEK_SET);
  if (hole <= at) return most;
  auto data = static_cast<uint64_t>(hole - at);
  return data < most ? data : most;
}
