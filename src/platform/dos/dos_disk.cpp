// SPDX-License-Identifier: MIT
// The disk free space and size services: the file system that holds the
// drive's directory, counting the space that copies made ahead hold as free.
#include "platform/dos/dos_disk.h"

#include <sys/statvfs.h>
#include <time.h>

#include <cstdint>

#include "platform/base/host_waits.h"
#include "platform/dos/basics/dos_services.h"
#include "platform/dos/drives/drive_map.h"
#include "platform/dos/ahead/files_ahead.h"

namespace {

// The last reading of a drive's free space: the drive, the bytes, the tick
// of the coarse clock it was read at and the drive changes noted then. It
// stands for the drive while nothing of this process changed a drive since
// (NoteDriveChange) and within the same tick, so that another process's
// change shows at the next tick; never while copies made ahead hold space.
struct SpaceReading {
  char Letter = 0;
  int64_t Bytes = 0;
  int64_t Tick = -1;
  uint64_t Changes = 0;
};
SpaceReading LastFree;

int64_t CoarseTick() {
  struct timespec clock {};
  clock_gettime(CLOCK_REALTIME_COARSE, &clock);
  return static_cast<int64_t>(clock.tv_sec) * 1000000000 + clock.tv_nsec;
}

int64_t DriveBytes(uint8_t drive, bool freeBytes) {
  EnterFileService();
  char letter = DriveLetterOf(drive);
  if (letter == 0) return -1;
  uint16_t error = 0;
  int root = DriveRootFd(letter, error);
  if (root < 0) return -1;
  int64_t tick = freeBytes ? CoarseTick() : -1;
  bool held = freeBytes && SpaceHeldAhead();
  if (freeBytes && !held && LastFree.Letter == letter && LastFree.Tick == tick &&
      LastFree.Changes == DriveChanges()) {
    return LastFree.Bytes;
  }
  struct statvfs status {};
  if (fstatvfs(root, &status) != 0) return -1;
  auto blocks = freeBytes ? status.f_bavail : status.f_blocks;
  int64_t bytes = static_cast<int64_t>(blocks) * static_cast<int64_t>(status.f_frsize);
  // The copies run ahead hold space that is the program's while it has
  // not reached them.
  if (freeBytes) bytes += static_cast<int64_t>(BytesHeldAhead(DriveOf(letter).RootDevice));
  if (freeBytes) LastFree = held ? SpaceReading{} : SpaceReading{letter, bytes, tick, DriveChanges()};
  return bytes;
}

}  // namespace

int64_t DiskFree(uint8_t drive) { return DriveBytes(drive, true); }

int64_t DiskSize(uint8_t drive) { return DriveBytes(drive, false); }

void ResetDiskReadings() { LastFree = SpaceReading{}; }
