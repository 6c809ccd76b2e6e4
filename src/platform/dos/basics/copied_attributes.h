// SPDX-License-Identifier: MIT
// The extended attributes a copy takes of its source, as name and value
// pairs sorted by name: every one but the security label and the system
// names other than the two POSIX ACLs. Host calls on what they are given
// only, safe on any thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

using CopiedAttributes = std::vector<std::pair<std::string, std::string>>;

// Whether a copy takes the attribute `name`.
bool CopiedName(const char* name);
// The attributes of an open file; a path-only descriptor (which the
// descriptor calls refuse) through its name in /proc, which reaches the
// very file it holds. False when they cannot be read (a file system
// without them has none).
bool ReadOpenCopiedAttributes(int fd, CopiedAttributes& out);
// The attributes of `name` in dirFd, never through a link: by name
// (xattr_at.h) unless `callsAt` is false or the kernel refuses that, else
// through a path-only descriptor of the name.
bool ReadNamedCopiedAttributes(int dirFd, const std::string& name, CopiedAttributes& out, bool callsAt = true);
