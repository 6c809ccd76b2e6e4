// SPDX-License-Identifier: MIT
// Fixed double-line panels, drawn with the console's text output; nothing
// beneath a panel is saved.
#include "screen/panels.h"

#include <string>

#include "platform/console/console.h"

PanelSpec Panel = {0, 0, 0, 0, 0, 0, 0};

namespace {

constexpr uint8_t PanelTopLeft = 201;
constexpr uint8_t PanelHorizontal = 205;
constexpr uint8_t PanelTopRight = 187;
constexpr uint8_t PanelVertical = 186;
constexpr uint8_t PanelBottomLeft = 200;
constexpr uint8_t PanelBottomRight = 188;

void SetWholeScreenWindow() { SetTextWindow(1, 1, ScreenColumns, ScreenRows); }

// A border row: the corner, right - left edge characters, the other corner
// and a line end.
void WriteBorderRow(const PanelSpec& preset, uint8_t leftCorner, uint8_t rightCorner, int row) {
  MoveCursor(preset.Left, row);
  std::string border(1, static_cast<char>(leftCorner));
  if (preset.Right > preset.Left) border.append(preset.Right - preset.Left, static_cast<char>(PanelHorizontal));
  border += static_cast<char>(rightCorner);
  WriteText(border);
  WriteLineEnd();
}

}  // namespace

void DrawPanel(PanelSpec preset) {
  SetWholeScreenWindow();
  SetTextWindow(preset.Left, preset.Top, preset.Right, preset.Bottom);
  SetBackground(preset.Fill);
  ClearWindow();

  SetWholeScreenWindow();
  SetForeground(preset.Frame);
  WriteBorderRow(preset, PanelTopLeft, PanelTopRight, preset.Top);
  for (int row = preset.Top + 1; row <= preset.Bottom - 1; ++row) {
    MoveCursor(preset.Left, row);
    WriteChar(PanelVertical);
    MoveCursor(preset.Right + 1, row);
    WriteChar(PanelVertical);
  }
  WriteBorderRow(preset, PanelBottomLeft, PanelBottomRight, preset.Bottom);

  SetTextWindow(preset.Left + 1, preset.Top + 1, preset.Right, preset.Bottom - 1);
  SetForeground(preset.Text);
}
