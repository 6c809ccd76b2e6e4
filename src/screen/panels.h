// SPDX-License-Identifier: MIT
// Fixed double-line panels drawn with console text output.
#pragma once

#include <cstdint>

struct PanelSpec {
  uint8_t Left;    // column of the left border
  uint8_t Top;     // row of the top border
  uint8_t Right;   // last column of the interior; the right border is at Right + 1
  uint8_t Bottom;  // row of the bottom border
  uint8_t Fill;    // background; low three bits
  uint8_t Frame;   // border foreground
  uint8_t Text;    // foreground left in force inside
};

// The program's one working panel description, filled by each menu.
extern PanelSpec Panel;

// Leaves the interior as the text window, cursor at its top-left, text
// colour on fill colour.
void DrawPanel(PanelSpec preset);
