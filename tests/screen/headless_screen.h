// SPDX-License-Identifier: MIT
// A headless console for the screen and shell tests, and a copy of the
// whole screen to compare against.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console/console.h"
#include "platform/console/console_start.h"
#include "shell/start_up.h"

// Starts a headless console with the key script and gives every program
// variable its start value.
inline void StartHeadlessScreen(std::string_view keys = "", bool colour = true) {
  ConsoleOptions options;
  options.Headless = true;
  options.Colour = colour;
  options.Keys = std::string(keys);
  StartConsole(options);
  SetStartValues();
}

struct ScreenCells {
  std::vector<uint8_t> Chars;
  std::vector<uint8_t> Attrs;
  bool operator==(const ScreenCells&) const = default;
};

inline ScreenCells CopyScreen() {
  ScreenCells cells;
  for (int row = 1; row <= ScreenRows; ++row) {
    for (int column = 1; column <= ScreenColumns; ++column) {
      cells.Chars.push_back(ScreenCharAt(column, row));
      cells.Attrs.push_back(ScreenAttrAt(column, row));
    }
  }
  return cells;
}

// Fills the screen with a pattern of distinct characters and attributes, so
// that a cell put back in the wrong place shows.
inline void PaintPattern() {
  uint8_t* memory = VideoSegment(BiosVideoMode() == MonochromeTextMode ? MonochromeVideoSegment
                                                                       : ColourVideoSegment);
  for (int cell = 0; cell < ScreenColumns * ScreenRows; ++cell) {
    memory[cell * 2] = static_cast<uint8_t>('A' + cell % 26);
    memory[cell * 2 + 1] = static_cast<uint8_t>(cell % 127 + 1);
  }
}

// The characters of screen row `row` from `column`, `count` cells, as code
// page 437 bytes.
inline std::string CellsAt(int column, int row, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += static_cast<char>(ScreenCharAt(column + i, row));
  return text;
}

inline void ExpectWindow(int left, int top, int right, int bottom) {
  EXPECT_EQ(TextWindow.Left, left);
  EXPECT_EQ(TextWindow.Top, top);
  EXPECT_EQ(TextWindow.Right, right);
  EXPECT_EQ(TextWindow.Bottom, bottom);
}
