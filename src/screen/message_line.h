// SPDX-License-Identifier: MIT
// The message line (row 25 from column 9), centred text and blank lines.
#pragma once

#include <cstdint>
#include <string_view>

inline constexpr int MessageLineRow = 25;
inline constexpr int MessageLineColumn = 9;

// White on cyan from column 9 of row 25, the rest of the row cleared; leaves
// the whole screen as the text window.
void ShowMessage(std::string_view text);
// On row 1 of the current window at column (w - 1 - length) div 2 + 2.
void CentreText(std::string_view text);
// Writes count line ends.
void BlankLines(uint8_t count);
