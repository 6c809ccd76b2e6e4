// The drive letters: which host directory each stands for, the current
// drive and each drive's current directory, and the opening of a DOS path
// for one operation.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/dos_paths.h"

struct DriveState {
  bool Mapped = false;
  std::string HostRoot;                 // absolute host path of the root
  std::vector<std::string> CurrentDir;  // host names below the root
  // The root kept open between operations (-1: none), and what the host
  // showed of it when it was opened: it serves only while the host path
  // still names that very directory, unchanged since (see DriveRootFd).
  int RootFd = -1;
  dev_t RootDevice = 0;
  ino_t RootInode = 0;
  struct timespec RootChanged {};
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
// code: 15 for a letter that is not mapped, 152 for a directory that is
// missing or cannot be read (4 or 8 when the host is out of descriptors or
// memory).
//
// The descriptor is kept open from one operation to the next, and every
// call first looks at the host path afresh (one stat): the kept descriptor
// serves only while the path leads to the same directory (device and inode)
// with the same change time, so that a directory that was replaced, moved
// away, or had its permissions, owner or ACL changed, is opened again (and
// is not ready when that fails); a path that names no directory forgets it.
int DriveRootFd(char letter, uint16_t& error);
// Closes the kept root of a drive.
void ForgetDriveRoot(DriveState& drive);
// Forgets every mapping and kept root; C: is current again.
void ResetDriveMap();

// A DOS path opened for one operation. Release it with ClosePath.
struct PathAtHand {
  char Drive = 0;
  std::vector<std::string> HostParts;  // below the root, the final name last
  std::string Pattern;                 // the final part of a Pattern path
  int RootFd = -1;                     // the drive map's (DriveRootFd), not closed
  int DirFd = -1;                      // the directory opened (see below)
};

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
// The final name of an opened path.
const std::string& FinalHostName(const PathAtHand& at);
