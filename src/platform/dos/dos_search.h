// SPDX-License-Identifier: MIT
// Find first and find next: DOS wildcards on the DOS name and the DOS
// attribute mask, in name order or host directory order (listing_order.h).
#pragma once

#include <cstdint>
#include <string_view>

// DOS wildcard matching. Pattern and name split at their last dot into a
// name part and an extension (a name without a dot has an empty
// extension); each part matches on its own: "?" matches any one character,
// or nothing once the name's part has ended; "*" matches the rest of the
// part (what follows it in that part of the pattern is ignored); any other
// character matches itself (case counts). So "*.*" matches every name,
// dotted or not, while a pattern without a dot matches only names without
// an extension.
bool MatchesDosPattern(std::string_view pattern, std::string_view name);
// A find-first mask: an entry with none of hidden, system, directory and
// volume label always matches; each of those bits only when the mask has it.
bool MatchesAttributeMask(uint8_t attributes, uint8_t mask);
