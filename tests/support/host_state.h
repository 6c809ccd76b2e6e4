// SPDX-License-Identifier: MIT
// The whole host state of a tree, entry by entry, as text that a test
// compares: type, permission bits, owner, group, size, blocks allocated,
// times to the nanosecond, every extended attribute (ACLs included) and a
// digest of the content, read without changing the access time.
#pragma once

#include <map>
#include <string>

struct StateFields {
  bool ChangeTime = false;      // the inode's change time too
  bool DirectoryTimes = true;   // the access and modification times of directories
  bool Blocks = true;           // the blocks allocated to files
};

// One entry (not followed).
std::string HostStateOf(const std::string& path, const StateFields& fields = {});
// Every entry below root (root itself as "."), by its relative path.
std::map<std::string, std::string> TreeStateOf(const std::string& root, const StateFields& fields = {});
