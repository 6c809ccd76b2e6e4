// SPDX-License-Identifier: MIT
// Direct writes to the text screen memory, relative to the current text
// window and clipped to it; no write moves the cursor.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// The text state that a pop-up saves and restores.
struct TextState {
  uint8_t Left;    // window corners, screen coordinates
  uint8_t Top;
  uint8_t Right;
  uint8_t Bottom;
  uint8_t CursorColumn;  // relative to that window, from 1
  uint8_t CursorRow;
  uint8_t Attribute;
};

// Top-left, top edge, top-right, left edge, right edge, bottom-left,
// bottom edge, bottom-right.
using FrameChars = std::array<uint8_t, 8>;
extern const FrameChars SingleFrame;
extern const FrameChars DoubleFrame;

void PutString(int column, int row, std::string_view text, uint8_t attribute);
void PutChars(int column, int row, uint8_t count, uint8_t character, uint8_t attribute);
void SaveWindowImage(uint8_t* buffer);
void RestoreWindowImage(const uint8_t* buffer);
uint16_t WindowImageSize();
// Draws the frame on the outermost cells of the text window and shrinks the
// window to its inside. A title longer than 63 is cut to 63, then to w - 2.
void FrameWindow(std::string_view title, const FrameChars& frame, uint8_t titleAttribute,
                 uint8_t frameAttribute);
void UnframeWindow();
void SaveTextState(TextState& state);
void RestoreTextState(const TextState& state);
