// SPDX-License-Identifier: MIT
// The drive letters: which host directory each stands for, the current
// drive and each drive's current directory, and the opening of a DOS path
// for one operation.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/drives/dos_paths.h"

// A drive is the directory that stood at the mapped path when the program
// started (or, for a path that named no directory then, the first directory
// found there). Its real path is resolved once, at the mapping; every later
// operation reaches it from "/" with no symbolic link on the way and checks
// that it is still that directory (device and inode). Anything else at the
// path (a link, another directory, the bare mount point left by an unmount)
// is a drive that is not ready until the same directory is back. One
// exception, the change of a disk: when the drive's directory was the root
// of a mounted file system, the root of whatever file system is mounted at
// the path later becomes the drive (a kernel pseudo file system never does).
struct DriveState {
  bool Mapped = false;
  std::string HostRoot;                 // the real path of the root (see above)
  std::vector<std::string> RootNames;   // its names from "/"
  std::vector<std::string> CurrentDir;  // host names below the root
  // The directory that is the drive, once known.
  bool Identified = false;
  dev_t RootDevice = 0;
  ino_t RootInode = 0;
  bool MountRoot = false;  // it was the root of a mounted file system
  // The root kept open between operations (-1: none): it always holds the
  // identified directory; its change time when last looked at.
  int RootFd = -1;
  struct timespec RootChanged {};
  // The watch generation (tree_watch.h) in which the root and every
  // directory above it were last found and watched; 0: not watched.
  uint64_t WatchGeneration = 0;
};

inline constexpr int DriveCount = 26;
extern DriveState Drives[DriveCount];
// The current drive's letter, 'A' to 'Z'.
extern char CurrentDrive;

DriveState& DriveOf(char letter);
// The letter of a drive number (0 current, 1 A, ...), or 0 when there is none.
char DriveLetterOf(uint8_t drive);
// The drive's root for one operation (an O_RDONLY directory descriptor that
// the drive map owns: never close it). Gives the descriptor, or -1 and the
// code: 15 for a letter that is not mapped, 152 for a drive that is not
// ready (nothing at the path, something other than the drive's directory
// there, a directory that cannot be read), 4 or 8 when the host is out of
// descriptors or memory.
//
// While the watch (tree_watch.h) has reported nothing since the root was
// last looked at, the kept descriptor is given at once. Otherwise the call
// opens the path afresh from "/" without following any link (O_PATH) and
// compares what it found with the drive's directory (one status call); the
// kept descriptor is given while they are the same. When the directory's
// change time moved, it must still be readable. A root found again is
// watched, with every directory above it, and looked up once more, so that
// nothing that happened in between goes unseen.
int DriveRootFd(char letter, uint16_t& error);
// Closes the kept root of a drive (its identity stays).
void ForgetDriveRoot(DriveState& drive);
// Forgets every mapping and kept root; C: is current again.
void ResetDriveMap();

// Whether the entry, with the device `device`, lies on a kernel pseudo file
// system (proc, sysfs, tracefs, debugfs, cgroup, securityfs and the like),
// which DOS never sees. The entry is `name` in dirFd (opened without
// following a link), or dirFd itself for an empty name. Free for entries on
// the drive root's own device; otherwise decided once per device.
bool OnKernelFileSystem(char drive, dev_t device, int dirFd, const char* name);
// The type name of the kernel pseudo file system of the open descriptor
// ("proc", "sysfs", ...), or nullptr when it is none.
const char* KernelFileSystemName(int fd);

// For the start: the kernel pseudo file system that the drive's path names
// now ("proc", ...), or nullptr.
const char* DriveKernelFileSystem(char letter);

// A DOS path opened for one operation. Release it with ClosePath.
struct PathAtHand {
  char Drive = 0;
  std::vector<std::string> HostParts;  // below the root, the final name last
  std::string Pattern;                 // the final part of a Pattern path
  int RootFd = -1;                     // the drive map's (DriveRootFd), not closed
  int DirFd = -1;                      // the directory opened (see below)
  bool DirKept = false;                // DirFd is a kept directory's (see below)
};

// The directories that operations open O_PATH are kept open between them,
// the most recently used ones of each drive, while the watch reports
// nothing about them or any directory above them: a later operation in the
// same directory needs no lookup, and a directory below a kept one is
// opened from it. A kept descriptor is lent (DirKept) and given back by
// ClosePath or ReleaseDirectory; one that the watch no longer vouches for
// is closed when the last borrower gives it back.

// Resolves the path (FinalName File: a final name in a directory) and opens
// the root and the directory that holds the final name (O_PATH). A path
// that is the root itself gives 5. 0 or the DOS code.
uint16_t OpenPathParent(std::string_view path, FinalName role, PathAtHand& at);
// Resolves the path and opens the directory that all of HostParts name, with
// `flags` (O_PATH or O_RDONLY). 0 or the DOS code.
uint16_t OpenPathDirectory(std::string_view path, FinalName role, int flags, PathAtHand& at);
// Resolves a File path and opens its final name itself, not followed
// (O_PATH), in one call (OpenEntryBeneath): DirFd then holds the entry, not
// its directory. 0, or a code when that could not be done (the caller then
// takes the general way, which gives the exact code).
uint16_t OpenPathEntry(std::string_view path, PathAtHand& at);
void ClosePath(PathAtHand& at);
// The directory hostParts[0, count) of the drive, opened O_PATH beneath its
// root (as OpenBeneath does): a kept one lent (`kept` true) or one of the
// caller's own. -1 with errno.
int OpenDriveDirectory(char letter, int rootFd, const std::vector<std::string>& hostParts,
                       size_t count, bool& kept);
// The number of a kept directory's descriptor, the same while it is kept
// and never that of another kept one; 0 for a descriptor not kept.
uint64_t KeptDirectorySerial(int fd);
// Gives back a descriptor that OpenDriveDirectory gave.
void ReleaseDirectory(int fd, bool kept);
// The final name of an opened path.
const std::string& FinalHostName(const PathAtHand& at);

// The removal of the directory that all of at.HostParts name, by this
// process, from the directory at.DirFd (a path opened by OpenPathParent).
// Quiet when the directory is kept, lent to nobody, held by no other kept
// descriptor, and watched in the Kept role alone (tree_watch.h): then
// nothing kept depends on it but its own descriptor, and its removal need
// not start the watch anew.
struct DirectoryRemoval {
  bool Quiet = false;
  dev_t ParentDevice = 0;
  ino_t ParentInode = 0;
  dev_t Device = 0;
  ino_t Inode = 0;
};
// Before the removal: whether it is quiet (a status call for the directory,
// its parent and each other kept descriptor).
void PrepareDirectoryRemoval(const PathAtHand& at, DirectoryRemoval& removal);
// After a removal that succeeded: a quiet one closes the directory's kept
// descriptor and lets the watch forget the directory.
void FinishDirectoryRemoval(const PathAtHand& at, const DirectoryRemoval& removal);
