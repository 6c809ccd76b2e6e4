// SPDX-License-Identifier: MIT
#include "screen/panels.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/console/console.h"
#include "screen/headless_screen.h"

namespace {

// Draws three panels with DrawPanel and checks the double border, the blank interior, the colours
// and the text window left behind. Each case holds a panel and the background its fill colour
// should give; the expected attributes are put together from that background and the panel's own
// colours. A fresh console for each case keeps the cells beyond the panel at attribute 7.
struct PanelCase {
  const char* Name;
  PanelSpec Preset;
  uint8_t FillBits;  // the background the fill colour gives
};

// The background has three bits here, so fill 15 keeps only its low ones: 15 & 7 is 7.
const PanelCase PanelCases[] = {
    {"main menu", {57, 6, 77, 14, 3, 14, 15}, 3},
    {"exit box", {58, 18, 76, 20, 3, 15, 14}, 3},
    {"fill 15 gives light grey", {5, 4, 20, 9, 15, 1, 0}, 7},
};

TEST(Panels, ABorderAroundTheInteriorWindow) {
  for (const PanelCase& c : PanelCases) {
    SCOPED_TRACE(c.Name);
    StartHeadlessScreen();
    const PanelSpec& s = c.Preset;
    DrawPanel(s);
    const auto frameAttr = static_cast<uint8_t>(c.FillBits << 4 | s.Frame);
    // The right border stands one column past Right. For the main menu, 77 - 57 gives 20 cells,
    // columns 58 to 77, with the border in 78.
    const int edge = s.Right - s.Left;
    EXPECT_EQ(ScreenCharAt(s.Left, s.Top), 201);
    EXPECT_EQ(CellsAt(s.Left + 1, s.Top, edge), std::string(edge, '\xCD'));
    EXPECT_EQ(ScreenCharAt(s.Right + 1, s.Top), 187);
    EXPECT_EQ(ScreenCharAt(s.Left, s.Bottom), 200);
    EXPECT_EQ(CellsAt(s.Left + 1, s.Bottom, edge), std::string(edge, '\xCD'));
    EXPECT_EQ(ScreenCharAt(s.Right + 1, s.Bottom), 188);
    for (int row = s.Top + 1; row < s.Bottom; ++row) {
      EXPECT_EQ(ScreenCharAt(s.Left, row), 186);
      EXPECT_EQ(ScreenCharAt(s.Right + 1, row), 186);
      // The right border lies outside the cleared rectangle but takes the
      // frame colour on the fill colour all the same.
      EXPECT_EQ(ScreenAttrAt(s.Right + 1, row), frameAttr);
      EXPECT_EQ(CellsAt(s.Left + 1, row, edge), std::string(edge, ' '));
      EXPECT_EQ(ScreenAttrAt(s.Left + 1, row) >> 4, c.FillBits);
      // Nothing beyond the panel.
      EXPECT_EQ(ScreenAttrAt(s.Right + 2, row), 7);
    }
    EXPECT_EQ(ScreenAttrAt(s.Left, s.Top), frameAttr);
    EXPECT_EQ(ScreenAttrAt(s.Right + 1, s.Bottom), frameAttr);
    ExpectWindow(s.Left + 1, s.Top + 1, s.Right, s.Bottom - 1);
    EXPECT_EQ(CursorColumn(), 1);
    EXPECT_EQ(CursorRow(), 1);
    EXPECT_EQ(TextAttribute, c.FillBits << 4 | s.Text);
  }
}

}  // namespace
