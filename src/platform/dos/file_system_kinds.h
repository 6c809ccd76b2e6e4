// What the layer relies on of a file system, by its kind, and of two looks
// at one file.
#pragma once

#include <sys/stat.h>

// Whether the file system of the open descriptor is a local one whose every
// change passes through this kernel, whose change times the kernel gives
// from its own clock to the nanosecond, and whose sizes are the kernel's
// own, growing with every write: ext4, XFS, btrfs, tmpfs and f2fs.
bool KernelKeepsTimesAndSizes(int fd);
// Whether two looks at a file saw it unchanged: the same file, with the same
// size, mode, modification and change time.
bool UnchangedFile(const struct stat& first, const struct stat& second);
