// Fixed double-line panels, drawn with the console's text output; nothing
// beneath a panel is saved.
#include "screen/panels.h"

#include <string>

#include "platform/console.h"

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
void WriteBorderRow(const PanelSpec& spec, uint8_t leftCorner, uint8_t rightCorner, int row) {
  MoveCursor(spec.Left, row);
  std::string border(1, static_cast<char>(leftCorner));
  if (spec.Right > spec.Left) border.append(spec.Right - spec.Left, static_cast<char>(PanelHorizontal));
  border += static_cast<char>(rightCorner);
  WriteText(border);
  WriteLineEnd();
}

}  // namespace

void DrawPanel(PanelSpec spec) {
  SetWholeScreenWindow();
  SetTextWindow(spec.Left, spec.Top, spec.Right, spec.Bottom);
  SetBackground(spec.Fill);
  ClearWindow();

  SetWholeScreenWindow();
  SetForeground(spec.Frame);
  WriteBorderRow(spec, PanelTopLeft, PanelTopRight, spec.Top);
  for (int row = spec.Top + 1; row <= spec.Bottom - 1; ++row) {
    MoveCursor(spec.Left, row);
    WriteChar(PanelVertical);
    MoveCursor(spec.Right + 1, row);
    WriteChar(PanelVertical);
  }
  WriteBorderRow(spec, PanelBottomLeft, PanelBottomRight, spec.Bottom);

  SetTextWindow(spec.Left + 1, spec.Top + 1, spec.Right, spec.Bottom - 1);
  SetForeground(spec.Text);
}
