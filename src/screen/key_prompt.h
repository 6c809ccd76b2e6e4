// SPDX-License-Identifier: MIT
// Waiting for one key of a given set.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

extern std::string KeySet;  // at most 25 characters
extern uint8_t KeyChar;     // character of the last key; 0 for an extended key
extern uint8_t KeyExt;      // scan code of the last extended key; 0 otherwise

// Start values: empty set, no key.
void ResetKeyPrompt();
// Reads keys until one whose character is in the set (the empty set takes
// any key; a 0 in the set takes every extended key).
void KeyPrompt(std::string_view keys, uint8_t& key, uint8_t& ext);
// KeyChar with a to z in upper case and every other byte as it is,
// whatever the user's locale would make of it (code page 437 bytes are no
// characters of the locale).
uint8_t UpperKeyChar();
