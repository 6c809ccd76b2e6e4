// SPDX-License-Identifier: MIT
#include "screen/message_line.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/console/console.h"
#include "screen/headless_screen.h"

namespace {

// Checks the message line on row 25, the centring of a text in a window, and the moving down over
// blank lines. The tests first set up a window, cursor or pattern that differs from the expected
// result, then read the cells back from screen memory. ShowMessage is expected to switch to the
// full-screen window and stay there, while CentreText must leave the caller's window and attribute
// alone.
constexpr uint8_t WhiteOnCyan = 0x3F;

TEST(MessageLine, TheEmptyTextClearsTheLineFromColumn9) {
  StartHeadlessScreen();
  PaintPattern();
  ScreenCells before = CopyScreen();
  SetTextWindow(10, 10, 20, 12);
  ShowMessage("");
  for (int column = 1; column <= 8; ++column) {
    // The copy is stored row by row from index 0, so column 1 of row 25 is Chars[24 * 80], which
    // is 1920.
    EXPECT_EQ(ScreenCharAt(column, 25), before.Chars[24 * 80 + column - 1]);
  }
  EXPECT_EQ(CellsAt(9, 25, 72), std::string(72, ' '));
  for (int column = 9; column <= 80; ++column) EXPECT_EQ(ScreenAttrAt(column, 25), WhiteOnCyan);
  ExpectWindow(1, 1, 80, 25);
  EXPECT_EQ(TextAttribute, WhiteOnCyan);
  EXPECT_EQ(CursorScreenColumn(), 9);
  EXPECT_EQ(CursorScreenRow(), 25);
}

TEST(MessageLine, LongTextsStopShortOfTheLastColumn) {
  // From column 9, 71 characters end in column 79 and just fit; 80 must be cut to the same 71. The
  // cursor then rests on column 80, whose cell stays blank.
  for (size_t length : {size_t{71}, size_t{80}}) {
    SCOPED_TRACE(length);
    StartHeadlessScreen();
    PaintPattern();
    std::string row1 = CellsAt(1, 1, 80);
    ShowMessage(std::string(length, 'm'));
    EXPECT_EQ(CellsAt(9, 25, 72), std::string(71, 'm') + " ");
    EXPECT_EQ(ScreenAttrAt(80, 25), WhiteOnCyan);
    // No scroll.
    EXPECT_EQ(CellsAt(1, 1, 80), row1);
    EXPECT_EQ(CursorScreenColumn(), 80);
    EXPECT_EQ(CursorScreenRow(), 25);
  }
}

TEST(MessageLine, ShowMessageReplacesTheWholeLine) {
  StartHeadlessScreen();
  ShowMessage("Select a menu option.");
  ShowMessage("Product Information.");
  EXPECT_EQ(CellsAt(9, 25, 72), "Product Information." + std::string(52, ' '));
  EXPECT_EQ(CursorScreenColumn(), 9 + 20);
}

// Half the spare room, rounded up, stays free on the left. Width 38 and length 11 leave 27, so 14
// cells are free and the text starts in column 15.
struct CentreCase {
  int Width;
  int Length;
  int Column;  // window column of its first character
};

// The three worked examples, a text of w - 2 characters, and one too long
// to centre.
const CentreCase CentreCases[] = {
    {75, 53, 12}, {38, 11, 15}, {80, 77, 3}, {20, 18, 2}, {10, 1, 6}, {20, 20, 1},
};

TEST(CentreText, StartsAtHalfTheSpareRoomOnRowOne) {
  for (const CentreCase& c : CentreCases) {
    SCOPED_TRACE(testing::Message() << c.Width << " " << c.Length);
    StartHeadlessScreen();
    SetTextWindow(1, 5, c.Width, 9);
    MoveCursor(1, 3);
    TextAttribute = 0x1E;
    std::string text(static_cast<size_t>(c.Length), 'c');
    CentreText(text);
    // The window's last column stays free here too: 20 characters in a width of 20 show 19, and
    // the cursor ends in column 20.
    int shown = std::min(c.Length, c.Width - 1);
    int first = c.Column;
    EXPECT_EQ(CellsAt(first, 5, shown), std::string(static_cast<size_t>(shown), 'c'));
    EXPECT_EQ(ScreenAttrAt(first, 5), 0x1E);
    if (c.Column > 1) {
      EXPECT_EQ(ScreenCharAt(first - 1, 5), ' ');
    }
    EXPECT_EQ(ScreenCharAt(first + shown, 5), ' ');
    EXPECT_EQ(CursorRow(), 1);
    EXPECT_EQ(CursorColumn(), c.Column + shown);
    ExpectWindow(1, 5, c.Width, 9);
    EXPECT_EQ(TextAttribute, 0x1E);
  }
}

TEST(BlankLines, MovesDownAndScrollsAtTheBottom) {
  StartHeadlessScreen();
  SetTextWindow(5, 5, 20, 8);
  MoveCursor(4, 1);
  BlankLines(0);
  EXPECT_EQ(CursorColumn(), 4);
  EXPECT_EQ(CursorRow(), 1);
  BlankLines(2);
  EXPECT_EQ(CursorColumn(), 1);
  EXPECT_EQ(CursorRow(), 3);
  WriteText("top?");
  MoveCursor(1, 1);
  WriteText("first");
  MoveCursor(1, 4);
  // The window has four rows, so from row 4 both steps have to scroll.
  BlankLines(2);
  // Two rows up: the row written on 3 is now on row 1.
  EXPECT_EQ(CellsAt(5, 5, 4), "top?");
  EXPECT_EQ(CursorRow(), 4);
  EXPECT_EQ(CellsAt(5, 8, 4), "    ");
}

}  // namespace
