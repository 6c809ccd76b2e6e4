// SPDX-License-Identifier: MIT
// The PC's codes that the console and its backends share: the screen's
// size, a key as the BIOS gives it, the scan codes of the extended keys and
// the characters of the named keys.
#pragma once

#include <cstdint>

inline constexpr int ScreenColumns = 80;
inline constexpr int ScreenRows = 25;

// A key as the BIOS gives it: an ordinary key has its character and scan 0;
// an extended key has character 0 and its scan code. Ctrl-Break has Break set.
struct KeyEvent {
  uint8_t Char = 0;
  uint8_t Scan = 0;
  bool Break = false;
};

// BIOS scan codes of the extended keys.
inline constexpr uint8_t ScanHome = 71;
inline constexpr uint8_t ScanUp = 72;
inline constexpr uint8_t ScanPageUp = 73;
inline constexpr uint8_t ScanLeft = 75;
inline constexpr uint8_t ScanRight = 77;
inline constexpr uint8_t ScanEnd = 79;
inline constexpr uint8_t ScanDown = 80;
inline constexpr uint8_t ScanPageDown = 81;
inline constexpr uint8_t ScanInsert = 82;
inline constexpr uint8_t ScanDelete = 83;
inline constexpr uint8_t ScanF1 = 59;  // F1 to F10 are 59 to 68

inline constexpr uint8_t KeyEsc = 27;
inline constexpr uint8_t KeyEnter = 13;
inline constexpr uint8_t KeyBackspace = 8;
inline constexpr uint8_t KeyTab = 9;
