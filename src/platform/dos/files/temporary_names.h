// SPDX-License-Identifier: MIT
// The names of the safe replace's named temporaries (where a file system
// has no unnamed ones), as a search and the replace both know them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// ".kavrol-" + 6 letters or digits drawn from `bits` + ".tmp": 18 bytes,
// far inside any host name limit whatever the target's name.
std::string MakeTemporaryName(uint64_t bits);
// Whether a host name is one of a named temporary.
bool IsTemporaryName(std::string_view name);
// Removes the named temporary `name` in dirFd when it is a regular file of
// this user (root: of any user) that no writer holds (its lock is free).
void RemoveStaleTemporary(int dirFd, const std::string& name);
