// SPDX-License-Identifier: MIT
// The disk free space and size services: the file system that holds the
// drive's directory, counting the space that copies made ahead hold as free.
#include <sys/statvfs.h>

#include <cstdint>

#include "platform/base/host_waits.h"
#include "platform/dos/basics/dos_services.h"
#include "platform/dos/drives/drive_map.h"
#include "platform/dos/ahead/files_ahead.h"

namespace {

int64_t DriveBytes(uint8_t drive, bool freeBytes) {
  EnterLookingService();
  char letter = DriveLetterOf(drive);
  if (letter == 0) return -1;
  uint16_t error = 0;
  int root = DriveRootFd(letter, error);
  if (root < 0) return -1;
  struct statvfs status {};
  if (fstatvfs(root, &status) != 0) return -1;
  auto blocks = freeBytes ? status.f_bavail : status.f_blocks;
  int64_t bytes = static_cast<int64_t>(blocks) * static_cast<int64_t>(status.f_frsize);
  // The copies run ahead hold space that is the program's while it has
  // not reached them.
  if (freeBytes) bytes += static_cast<int64_t>(BytesHeldAhead(DriveOf(letter).RootDevice));
  return bytes;
}

}

int64_t DiskFree(uint8_t drive) { return DriveBytes(drive, true); }

int64_t DiskSize(uint8_t drive) { return DriveBytes(drive, false); }
