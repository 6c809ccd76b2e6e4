// SPDX-License-Identifier: MIT
// DOS paths: the drive prefix, the lexical resolution of a path below a
// drive's root, and the walk that opens a directory beneath the root without
// passing through any symbolic link.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// What the last part of a path names.
enum class FinalName {
  File,       // a file (or any entry, for attributes): a missing one is 2
  Directory,  // a directory: resolved like the rest; "", "." and ".." allowed
  Pattern,    // a search pattern: kept as DOS text, not resolved
};

// Splits an "X:" prefix (either case) off the path: `drive` becomes the
// upper-case letter, or currentDrive without a prefix; `rest` what follows.
void SplitDrive(std::string_view path, char currentDrive, char& drive, std::string_view& rest);

// Resolves `rest` (a path without its drive prefix: backslash separators, a
// leading backslash for the root) against the drive's current directory
// (host names below the root). "." and empty parts ("\\") are skipped; ".."
// drops the last name, and a ".." at the root is refused (3), so the result
// never leaves the drive. Every other part is a DOS name that must map to a
// host name (dos_names.h): a refused one gives 3, or 2 as the final name of
// a File path. A File path must end in a name: a trailing backslash gives 3,
// a final "." or ".." 5 (it names a directory).
//
// `hostParts` gets the host names from the root down, the final name last
// (for a Pattern path only the directories; `pattern` gets the final part).
// None is empty, ".", "..", or holds "/" or NUL. Gives 0 or the DOS code.
uint16_t ResolveBelowRoot(std::string_view rest, const std::vector<std::string>& currentDir,
                          FinalName role, std::vector<std::string>& hostParts,
                          std::string& pattern);

// Opens the directory hostParts[0, count) beneath the root descriptor
// (O_PATH or O_RDONLY in `flags`; O_DIRECTORY and O_CLOEXEC are added). Every
// component must be a real directory: a symbolic link anywhere is refused
// (ELOOP), and nothing outside the root is reached (openat2 with
// RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS, a path of PATH_MAX or more in runs
// of names shorter than that, each beneath the directory the run before
// opened; without openat2 an equivalent walk with O_NOFOLLOW, one component
// at a time). Gives the descriptor, or -1 with errno set.
int OpenBeneath(int rootFd, const std::vector<std::string>& hostParts, size_t count, int flags);

// Opens the entry that all of hostParts name as an O_PATH descriptor of the
// entry itself (a final link is not followed but opened as the link), in one
// openat2 call, or in runs for a long path, under the same rules as
// OpenBeneath. Gives the descriptor, or -1 with errno set; ENOSYS when that
// cannot be done by openat2 (no openat2, the component walk).
int OpenEntryBeneath(int rootFd, const std::vector<std::string>& hostParts);
// The same for one name in dirFd.
int OpenEntryNamed(int dirFd, const std::string& name);

// For tests: walk component by component, as on a kernel without openat2.
extern bool UseComponentWalk;

// The start values: openat2 used where the host has it, the walk where it
// is found missing.
void ResetDosPaths();

// The names of an absolute host path, "." and ".." resolved lexically (".."
// stops at "/").
std::vector<std::string> HostPathNames(std::string_view absolutePath);
