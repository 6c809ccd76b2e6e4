// SPDX-License-Identifier: MIT
// What a directory entry is to DOS. Regular files and directories are
// themselves; a symbolic link that leads, inside the same drive and through
// real directories only, to a regular file is that file (read through the
// link); everything else (links to directories, dangling links, links out
// of the drive, FIFOs, sockets, devices, and the files and directories of a
// kernel pseudo file system mounted inside the drive) is never reported,
// opened or followed.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

enum class EntryKind {
  Missing,    // no such name
  File,       // a regular file
  Directory,  // a directory
  FileLink,   // a symbolic link to a regular file of the drive
  Other,      // anything DOS never sees
};

struct DosEntry {
  EntryKind Kind = EntryKind::Missing;
  struct stat Own {};     // the entry itself, not followed
  struct stat Target {};  // the file it leads to (FileLink), else as Own
  std::vector<std::string> TargetParts;  // FileLink: the file below the root
  // The host's coarse clock just before the entry was looked at: any change
  // of the entry after that gets a change time from then on.
  struct timespec ExaminedAt {};
};

// Whether DOS sees the entry: a file, a link to a file or a directory.
bool IsDosEntry(const DosEntry& entry);

// Looks at `name` in the directory dirFd, which lies at dirParts below the
// root of `drive` (open as rootFd). Gives 0, or the errno of a failure other
// than a missing name.
int ExamineEntry(char drive, int rootFd, int dirFd, const std::vector<std::string>& dirParts,
                 const std::string& name, DosEntry& entry);

// Opens the regular file of an examined File or FileLink entry with the
// access in `flags` (O_RDONLY or O_RDWR, and O_NOATIME), never following a
// link and never blocking on the open. Nothing but that very file is ever
// opened: the name is taken as a place first (O_PATH), found to be the
// regular file examined, and only then opened, through /proc/self/fd (where
// that is missing, by its name, and checked after). Gives the descriptor
// (blocking again), or -1 with errno set (ENOENT when the name holds
// anything else now); `opened` gets the file's status.
int OpenEntryFile(int rootFd, int dirFd, const std::string& name, const DosEntry& entry,
                  int flags, struct stat* opened = nullptr);

// Opens the entry itself (a File or Directory) for reading its attributes,
// under the same rule: nothing else at its name is opened.
int OpenEntryItself(int dirFd, const std::string& name, const DosEntry& entry);

bool SameFile(const struct stat& first, const struct stat& second);

// The host's names of open descriptors (/proc/self/fd) let the layer open
// the regular file that an O_PATH descriptor holds. Where that tree is
// missing the layer opens files by name instead; tests switch it off with
// UseProcDescriptors.
extern bool UseProcDescriptors;
// Switches it on again and forgets that it was found missing.
void ResetProcDescriptors();
// Whether to try /proc/self/fd: switched on, and not found missing.
bool ProcDescriptorsUsable();
// Called when a /proc/self/fd name failed where the entry itself was
// there: when the descriptor `fd` has no name there either, /proc/self/fd
// is missing and the layer stops trying it for the rest of the run.
void CheckProcDescriptors(int fd);
// "/proc/self/fd/<fd>".
std::string DescriptorPath(int fd);
// Opens what the descriptor holds afresh, with `flags`, through its name in
// /proc/self/fd (a descriptor of that directory is kept for it, opened
// again in a child after a fork). -1 with errno.
int OpenDescriptorAgain(int fd, int flags);
