// SPDX-License-Identifier: MIT
#include "screen/direct_video.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console/console.h"
#include "platform/console/console_start.h"
#include "screen/headless_screen.h"

namespace {

// A window of 20 x 5 cells at screen columns 11-30, rows 6-10.
constexpr int Left = 11;
// The bounds are inclusive, hence the + 1 in the sizes: 30 - 11 + 1 = 20 columns and 10 - 6 + 1 =
// 5 rows.
constexpr int Top = 6;
constexpr int Right = 30;
constexpr int Bottom = 10;
constexpr int Width = Right - Left + 1;
constexpr int Height = Bottom - Top + 1;

// Each test starts with the cursor at window position (3, 2), which is screen column 13, row 7,
// and must end with it there. A test that restarts the screen or changes the window has to put
// both back.
class DirectVideoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartHeadlessScreen();
    SetTextWindow(Left, Top, Right, Bottom);
    MoveCursor(3, 2);
  }
  // The cursor never moves with a direct write.
  void TearDown() override {
    EXPECT_EQ(CursorScreenColumn(), Left + 2);
    EXPECT_EQ(CursorScreenRow(), Top + 1);
  }
};

struct RunCase {
  const char* Name;
  int Column;
  int Row;
  int Count;
  int FirstScreenColumn;  // 0: nothing is written
  // The number of cells that must change, counted over the whole screen.
  int Cells;
};

// Columns and rows are relative to the window and start at 1. In the cut case column 17 leaves
// room for 17 to 20, so 4 of the 10 characters land, at screen columns 27 to 30.
const RunCase RunCases[] = {
    {"column 0", 0, 1, 5, 0, 0},
    {"past the width", Width + 1, 1, 5, 0, 0},
    {"row 0", 1, 0, 5, 0, 0},
    {"past the height", 1, Height + 1, 5, 0, 0},
    {"count 0", 1, 1, 0, 0, 0},
    {"inside", 2, 3, 5, Left + 1, 5},
    {"last column", Width, Height, 5, Right, 1},
    {"cut at the right edge", Width - 3, 2, 10, Right - 3, 4},
    {"whole row", 1, 1, Width, Left, Width},
};

TEST_F(DirectVideoTest, PutCharsIsClippedToTheWindow) {
  for (const RunCase& run : RunCases) {
    SCOPED_TRACE(run.Name);
    // Written cells are found by difference, so every case needs a fresh screen; a '#' left by an
    // earlier case would look unchanged and not be counted.
    StartHeadlessScreen();
    SetTextWindow(Left, Top, Right, Bottom);
    MoveCursor(3, 2);
    ScreenCells before = CopyScreen();
    PutChars(run.Column, run.Row, static_cast<uint8_t>(run.Count), '#', 0x1E);
    ScreenCells after = CopyScreen();
    int written = 0;
    for (size_t i = 0; i < after.Chars.size(); ++i) {
      if (after.Chars[i] == before.Chars[i] && after.Attrs[i] == before.Attrs[i]) continue;
      ++written;
      // Turns the index into screen positions from 1: with 80 columns, index 410 is column 11, row
      // 6, the window's first cell.
      int column = static_cast<int>(i) % ScreenColumns + 1;
      int row = static_cast<int>(i) / ScreenColumns + 1;
      EXPECT_EQ(row, Top + run.Row - 1);
      EXPECT_GE(column, run.FirstScreenColumn);
      EXPECT_LE(column, Right);
      EXPECT_EQ(after.Chars[i], '#');
      EXPECT_EQ(after.Attrs[i], 0x1E);
    }
    // For the cases that write nothing this is the check that counts, as the loop then skips every
    // cell.
    EXPECT_EQ(written, run.Cells);
  }
}

TEST_F(DirectVideoTest, PutStringNearTheRightEdgeWritesWhatFits) {
  // Column 17 of 20 leaves four cells, so the string stops after "0123" and does not wrap.
  PutString(Width - 3, 2, "0123456789", 0x4F);
  EXPECT_EQ(CellsAt(Right - 3, Top + 1, 4), "0123");
  for (int column = Right - 3; column <= Right; ++column) EXPECT_EQ(ScreenAttrAt(column, Top + 1), 0x4F);
  // Nothing beyond the edge, and nothing on the next row.
  EXPECT_EQ(ScreenCharAt(Right + 1, Top + 1), ' ');
  EXPECT_EQ(ScreenAttrAt(Right + 1, Top + 1), 7);
  EXPECT_EQ(ScreenCharAt(Left, Top + 2), ' ');
}

// One start just beyond each of the four sides, then an empty string at a valid position.
TEST_F(DirectVideoTest, PutStringOutsideTheWindowWritesNothing) {
  ScreenCells before = CopyScreen();
  PutString(0, 1, "abc", 0x4F);
  PutString(Width + 1, 1, "abc", 0x4F);
  PutString(1, 0, "abc", 0x4F);
  PutString(1, Height + 1, "abc", 0x4F);
  PutString(1, 1, "", 0x4F);
  EXPECT_EQ(CopyScreen(), before);
}

TEST_F(DirectVideoTest, WritesUseTheColumnsPerRowOfTheBiosDataArea) {
  // With 40 columns per row, row 2 starts 80 bytes into the segment.
  SetBiosVideoState(ColourTextMode, 40, 25);
  SetTextWindow(1, 1, 40, 25);
  PutString(1, 2, "Q", 0x21);
  uint8_t* memory = VideoSegment(ColourVideoSegment);
  EXPECT_EQ(memory[80], 'Q');
  EXPECT_EQ(memory[81], 0x21);
  // The cursor check in TearDown expects the fixture's window and cursor position.
  SetTextWindow(Left, Top, Right, Bottom);
  MoveCursor(3, 2);
}

// Without the fixture, as each case starts its own screen in colour or monochrome.
TEST(DirectVideoSegment, TheVideoModeChoosesTheSegment) {
  struct {
    bool Colour;
    uint16_t Written;
    uint16_t Untouched;
  } cases[] = {
      {true, ColourVideoSegment, MonochromeVideoSegment},
      {false, MonochromeVideoSegment, ColourVideoSegment},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Colour ? "mode 3" : "mode 7");
    StartHeadlessScreen("", c.Colour);
    ASSERT_EQ(BiosVideoMode(), c.Colour ? ColourTextMode : MonochromeTextMode);
    // Window column 2 and row 3 become screen column 5 + 2 - 1 = 6 and row 3 + 3 - 1 = 5.
    SetTextWindow(5, 3, 20, 8);
    PutString(2, 3, "Hi", 0x70);
    // Screen column 6, row 5: offset (4 * 80 + 5) * 2.
    const int offset = (4 * 80 + 5) * 2;
    // Each cell takes two bytes, the character first and its attribute after it, so the next
    // character is at offset + 2.
    EXPECT_EQ(VideoSegment(c.Written)[offset], 'H');
    EXPECT_EQ(VideoSegment(c.Written)[offset + 1], 0x70);
    EXPECT_EQ(VideoSegment(c.Written)[offset + 2], 'i');
    EXPECT_EQ(VideoSegment(c.Untouched)[offset], ' ');
    EXPECT_EQ(CellsAt(6, 5, 2), "Hi");
  }
}

TEST_F(DirectVideoTest, WindowImageRoundTripsRowAfterRow) {
  PaintPattern();
  // Set again after painting, so that the image covers the fixture's window.
  SetTextWindow(Left, Top, Right, Bottom);
  MoveCursor(3, 2);
  ScreenCells painted = CopyScreen();
  // 20 * 5 cells of two bytes make 200 bytes, which is also the buffer size both calls below rely
  // on.
  ASSERT_EQ(WindowImageSize(), Width * Height * 2);
  std::vector<uint8_t> image(WindowImageSize());
  SaveWindowImage(image.data());
  // Row 2, column 3 of the window lies at cell (1 * Width + 2) of the image.
  EXPECT_EQ(image[(1 * Width + 2) * 2], ScreenCharAt(Left + 2, Top + 1));
  EXPECT_EQ(image[(1 * Width + 2) * 2 + 1], ScreenAttrAt(Left + 2, Top + 1));
  // The window is blanked first and seen to differ, otherwise a restore that did nothing would
  // pass.
  for (int row = 1; row <= Height; ++row) PutChars(1, row, Width, ' ', 0);
  EXPECT_NE(CopyScreen(), painted);
  RestoreWindowImage(image.data());
  // The whole screen is compared, so a restore that wrote outside the window would show as well.
  EXPECT_EQ(CopyScreen(), painted);
}

TEST_F(DirectVideoTest, FrameWindowDrawsTheEdgesAndShrinksTheWindow) {
  FrameWindow("", DoubleFrame, 0x0F, 0x0C);
  // The four corners have codes of their own; the horizontal edge is 0xCD (205) and the vertical
  // one 186.
  EXPECT_EQ(ScreenCharAt(Left, Top), 201);
  EXPECT_EQ(ScreenCharAt(Right, Top), 187);
  EXPECT_EQ(ScreenCharAt(Left, Bottom), 200);
  EXPECT_EQ(ScreenCharAt(Right, Bottom), 188);
  // An empty title leaves the top edge unbroken.
  EXPECT_EQ(CellsAt(Left + 1, Top, Width - 2), std::string(Width - 2, '\xCD'));
  EXPECT_EQ(CellsAt(Left + 1, Bottom, Width - 2), std::string(Width - 2, '\xCD'));
  for (int row = Top + 1; row < Bottom; ++row) {
    EXPECT_EQ(ScreenCharAt(Left, row), 186);
    EXPECT_EQ(ScreenCharAt(Right, row), 186);
    EXPECT_EQ(ScreenAttrAt(Left, row), 0x0C);
    EXPECT_EQ(ScreenCharAt(Left + 1, row), ' ');
  }
  // The frame takes one cell on each side, leaving columns 12 to 29 and rows 7 to 9; UnframeWindow
  // gives that border back.
  ExpectWindow(Left + 1, Top + 1, Right - 1, Bottom - 1);
  UnframeWindow();
  ExpectWindow(Left, Top, Right, Bottom);
}

// Integer division puts the odd blank on the right: with width 20, titles of 4 and of 3 characters
// both start at column 9. At most 18 characters fit between the corners, so the 24-character title
// is cut and starts at column 2.
TEST_F(DirectVideoTest, FrameTitlesAreCentredAndCut) {
  struct {
    std::string Title;
    std::string Shown;
    int Column;  // window column of its first character
  } cases[] = {
      {"ABCD", "ABCD", (Width - 4) / 2 + 1},
      {"ABC", "ABC", (Width - 3) / 2 + 1},
      {std::string(Width - 2, 'T'), std::string(Width - 2, 'T'), 2},
      {"0123456789abcdefghijKLMN", "0123456789abcdefgh", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Title);
    StartHeadlessScreen();
    SetTextWindow(Left, Top, Right, Bottom);
    MoveCursor(3, 2);
    FrameWindow(c.Title, SingleFrame, 0x0F, 0x0C);
    int first = Left + c.Column - 1;
    EXPECT_EQ(CellsAt(first, Top, static_cast<int>(c.Shown.size())), c.Shown);
    // The title has the first attribute passed to FrameWindow, the border the second.
    EXPECT_EQ(ScreenAttrAt(first, Top), 0x0F);
    EXPECT_EQ(ScreenCharAt(Left, Top), 218);
    EXPECT_EQ(ScreenCharAt(Right, Top), 191);
    EXPECT_EQ(ScreenAttrAt(Right, Top), 0x0C);
    // A title that fills the edge has the corner right before it, so there is no line character to
    // look for.
    if (first > Left + 1) {
      EXPECT_EQ(ScreenCharAt(first - 1, Top), 196);
    }
  }
}

TEST(DirectVideoFrame, AWideWindowShowsAtMost63TitleCharacters) {
  StartHeadlessScreen();
  // The full 80 columns would have room for all 70 characters, so it is the limit of 63 that cuts
  // here, not the width.
  std::string title(70, 'x');
  title[62] = 'L';  // the 63rd character
  FrameWindow(title, DoubleFrame, 0x0F, 0x0C);
  // (80 - 63) div 2 + 1 = 9.
  EXPECT_EQ(CellsAt(9, 1, 63), title.substr(0, 63));
  // The title covers columns 9 to 71, so 8 and 72 must still show the edge.
  EXPECT_EQ(ScreenCharAt(8, 1), 205);
  EXPECT_EQ(ScreenCharAt(72, 1), 205);
}

TEST_F(DirectVideoTest, TextStateRoundTrips) {
  TextAttribute = 0x5A;
  TextState saved{};
  SaveTextState(saved);
  EXPECT_EQ(saved.Left, Left);
  EXPECT_EQ(saved.Top, Top);
  EXPECT_EQ(saved.Right, Right);
  EXPECT_EQ(saved.Bottom, Bottom);
  // The cursor is saved relative to the window, not as screen column 13 and row 7.
  EXPECT_EQ(saved.CursorColumn, 3);
  EXPECT_EQ(saved.CursorRow, 2);
  EXPECT_EQ(saved.Attribute, 0x5A);
  // Window and attribute are changed so that the restore has something to undo. The cursor is not
  // moved back by hand; TearDown checks that the restore did it.
  SetTextWindow(1, 1, 80, 25);
  TextAttribute = 7;
  RestoreTextState(saved);
  ExpectWindow(Left, Top, Right, Bottom);
  EXPECT_EQ(TextAttribute, 0x5A);
}

}  // namespace
