// SPDX-License-Identifier: MIT
// The order in which a search hands out a directory's names: by the names
// as DOS shows them (code page 437, letters without case, ties by the host
// bytes), or as the host file system lists them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// True: searches keep the host file system's order (--host-order).
extern bool HostListingOrder;
// The start value: name order.
void ResetListingOrder();

// Puts the names from `first` on, with their listing types alongside, in
// name order; the names before `first` stay where they are.
void SortListing(std::vector<std::string>& names, std::vector<uint8_t>& types, size_t first);
// The sort key of a DOS name: its code page 437 bytes with every letter
// that has an upper-case form in the code page in that form.
std::string NameOrderKey(const std::string& dosName);
