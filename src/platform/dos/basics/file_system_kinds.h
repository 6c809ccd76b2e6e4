// SPDX-License-Identifier: MIT
// What the layer relies on of a file system, by its kind, and of two looks
// at one file.
#pragma once

#include <sys/stat.h>
#include <time.h>

// Whether the file system of the open descriptor is a local one whose every
// change passes through this kernel, whose change times the kernel gives
// from its own clock (to the nanosecond, or in whole seconds on ext2, ext3
// and ext4 with small inodes), and whose sizes are the kernel's own,
// growing with every write: ext4, XFS, btrfs, tmpfs and f2fs.
bool KernelKeepsTimesAndSizes(int fd);
// Whether two looks at a file saw it unchanged: the same device and inode,
// with the same size, mode, modification time and change time.
bool UnchangedFile(const struct stat& first, const struct stat& second);
// The one rule of "unchanged since": whether a look that read the coarse
// clock (`clock`, CLOCK_REALTIME_COARSE) and then found the change time
// `changed` sees every later change of the file, because any later change
// gives the file a later change time. `kernelClock`: the file system is
// one of KernelKeepsTimesAndSizes.
//
// Every change of a file sets its change time from the kernel's coarse
// clock, cut to the file system's step, or from a finer reading after it:
// a change after the look gets a change time no earlier than `clock` cut
// to that step. So:
// - older than the clock by more than two seconds (the coarsest step of
//   the local file systems): any later change shows, on any of them;
// - otherwise only on the kernel-clocked ones: a change time with
//   nanoseconds shows a fine step, and must be older than the clock by a
//   tick of it; one without (ext2, ext3, ext4 with 128-byte inodes keep
//   whole seconds) must lie in an earlier second than the clock, for a
//   change later in the clock's own second would get the same time.
bool LaterChangesShow(const struct timespec& changed, const struct timespec& clock,
                      bool kernelClock);
