// SPDX-License-Identifier: MIT
#include "screen/popup_windows.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/console/console.h"
#include "platform/base/program_exit.h"
#include "platform/console/console_start.h"
#include "screen/headless_screen.h"

namespace {

// Opens, stacks and closes pop-up windows and checks that closing puts back the covered cells, the
// text window, the cursor and the attribute. The fixture paints a pattern and sets an unusual text
// state first, so that a missed restore differs from the expected result. WindowStack and
// WindowDepth are shared by the whole program, so TearDown drops whatever a test leaves open. The
// tests outside the fixture limit the allocations and look at the count a pop-up needs.
class PopupWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartHeadlessScreen();
    PaintPattern();
    SetTextWindow(4, 3, 70, 20);
    MoveCursor(5, 6);
    TextAttribute = 0x2B;
  }
  // TheTitleCopyIsCutTo63 ends with its pop-up open; without this the next test would start at
  // depth 1.
  void TearDown() override { DropWindowStack(); }
};

// Checks the frame of screen columns left-right, rows top-bottom: double
// or single, and the attribute of its title's first character.
void ExpectFrame(int left, int top, int right, int bottom, bool active, const std::string& title,
                 uint8_t titleAttribute, uint8_t frameAttribute) {
  // Code page 437 line characters: the active window has a double frame, one lower in the stack a
  // single frame.
  const uint8_t corner = active ? 201 : 218;
  const uint8_t edge = active ? 205 : 196;
  const uint8_t side = active ? 186 : 179;
  EXPECT_EQ(ScreenCharAt(left, top), corner);
  EXPECT_EQ(ScreenAttrAt(left, top), frameAttribute);
  EXPECT_EQ(ScreenCharAt(left + 1, top), edge);
  EXPECT_EQ(ScreenCharAt(right, top), active ? 187 : 191);
  EXPECT_EQ(ScreenCharAt(left, top + 1), side);
  EXPECT_EQ(ScreenCharAt(right, bottom - 1), side);
  EXPECT_EQ(ScreenCharAt(left, bottom), active ? 200 : 192);
  EXPECT_EQ(ScreenCharAt(right - 1, bottom), edge);
  EXPECT_EQ(ScreenCharAt(right, bottom), active ? 188 : 217);
  int width = right - left + 1;
  // The title is centred over the full frame width. " FIRST " on columns 10 to 50 has 7 characters
  // in 41, so it starts at 10 + 34 / 2 = 27.
  int column = left + (width - static_cast<int>(title.size())) / 2;
  EXPECT_EQ(CellsAt(column, top, static_cast<int>(title.size())), title);
  EXPECT_EQ(ScreenAttrAt(column, top), titleAttribute);
}

TEST_F(PopupWindowsTest, TwoPopupsRestoreTheScreenCellForCell) {
  ScreenCells original = CopyScreen();

  OpenPopup(10, 5, 50, 15, " FIRST ", 0x0F, 0x0C);
  EXPECT_EQ(WindowDepth, 1);
  ExpectWindow(11, 6, 49, 14);
  // The interior is not cleared, and the cursor is on the frame's corner.
  EXPECT_EQ(ScreenCharAt(11, 6), original.Chars[5 * 80 + 10]);
  EXPECT_EQ(CursorScreenColumn(), 10);
  EXPECT_EQ(CursorScreenRow(), 5);
  ExpectFrame(10, 5, 50, 15, true, " FIRST ", 0x0F, 0x0C);
  ClearWindow();
  // Taken while the first pop-up is active, so the later comparison also proves that closing the
  // second gives the first its double frame and title colour back.
  ScreenCells withFirst = CopyScreen();

  OpenPopup(30, 10, 70, 20, " SECOND ", 0x1E, 0x1A);
  EXPECT_EQ(WindowDepth, 2);
  ExpectFrame(30, 10, 70, 20, true, " SECOND ", 0x1E, 0x1A);
  // The first one now has a single frame, its title in the frame colour.
  ExpectFrame(10, 5, 50, 15, false, " FIRST ", 0x0C, 0x0C);
  // Clearing and writing spoil the cells under the second pop-up, which ClosePopup then has to
  // restore from its saved image.
  ClearWindow();
  WriteText("inside the second");

  ClosePopup();
  EXPECT_EQ(WindowDepth, 1);
  EXPECT_EQ(WindowStack->Next, nullptr);
  ExpectFrame(10, 5, 50, 15, true, " FIRST ", 0x0F, 0x0C);
  EXPECT_EQ(CopyScreen(), withFirst);
  ExpectWindow(11, 6, 49, 14);

  ClosePopup();
  EXPECT_EQ(WindowDepth, 0);
  EXPECT_EQ(WindowStack, nullptr);
  EXPECT_EQ(CopyScreen(), original);
}

TEST_F(PopupWindowsTest, ClosingBringsBackTheTextState) {
  OpenPopup(10, 5, 50, 15, "T", 0x0F, 0x0C);
  // Changed after the first pop-up opened, so these values can only come back if opening the
  // second one records the state of that moment. The 0x11 set later belongs to the second and is
  // lost with it.
  TextAttribute = 0x47;
  MoveCursor(7, 3);
  OpenPopup(20, 8, 40, 12, "U", 0x0F, 0x0C);
  TextAttribute = 0x11;
  ClosePopup();
  ExpectWindow(11, 6, 49, 14);
  EXPECT_EQ(CursorColumn(), 7);
  EXPECT_EQ(CursorRow(), 3);
  EXPECT_EQ(TextAttribute, 0x47);
  ClosePopup();
  ExpectWindow(4, 3, 70, 20);
  EXPECT_EQ(CursorColumn(), 5);
  EXPECT_EQ(CursorRow(), 6);
  EXPECT_EQ(TextAttribute, 0x2B);
}

TEST_F(PopupWindowsTest, ClosingWithNoneOpenChangesNothing) {
  ScreenCells before = CopyScreen();
  ClosePopup();
  EXPECT_EQ(WindowDepth, 0);
  EXPECT_EQ(CopyScreen(), before);
  ExpectWindow(4, 3, 70, 20);
  EXPECT_EQ(CursorColumn(), 5);
  EXPECT_EQ(TextAttribute, 0x2B);
}

TEST_F(PopupWindowsTest, TheTitleCopyIsCutTo63) {
  std::string title(80, 'a');
  OpenPopup(1, 1, 80, 5, title, 0x0F, 0x0C);
  ASSERT_NE(WindowStack, nullptr);
  // Title[0] holds the length, as in a counted string. The shown title is the cut copy: (80 - 63)
  // / 2 is 8, so it starts in column 9 and column 8 still shows the frame.
  EXPECT_EQ(WindowStack->Title[0], 63);
  EXPECT_EQ(CellsAt(9, 1, 63), std::string(63, 'a'));
  EXPECT_EQ(ScreenCharAt(8, 1), 205);
}

TEST_F(PopupWindowsTest, ClosingAfterTheWindowWasMovedRestoresTheFrameRectangle) {
  // A caller that sets another text window while its pop-up is open: the
  // image still goes back where it came from.
  ScreenCells original = CopyScreen();
  OpenPopup(10, 5, 20, 8, "", 0x0F, 0x0C);
  SetTextWindow(1, 1, 80, 25);
  ClosePopup();
  EXPECT_EQ(CopyScreen(), original);
}

// One standard pop-up: the function that opens it and the screen rectangle of its frame. The
// interior is one cell smaller on each side.
struct Geometry {
  const char* Name;
  void (*Open)();
  int Left, Top, Right, Bottom;
};

const Geometry Geometries[] = {
    {"PopupWide", PopupWide, 2, 7, 78, 9},
    {"PopupTwoLine", PopupTwoLine, 3, 10, 77, 13},
    {"PopupSmall", PopupSmall, 20, 10, 59, 12},
    {"PopupMedium", PopupMedium, 13, 9, 67, 11},
};

TEST_F(PopupWindowsTest, StandardPopupsOpenAtTheirGeometry) {
  for (const Geometry& g : Geometries) {
    SCOPED_TRACE(g.Name);
    // The standard pop-ups take no arguments; their title comes from this variable, which has to
    // be set before the call.
    PopupTitle = " TITLE ";
    g.Open();
    EXPECT_EQ(WindowDepth, 1);
    ExpectFrame(g.Left, g.Top, g.Right, g.Bottom, true, " TITLE ", 15, 12);
    ExpectWindow(g.Left + 1, g.Top + 1, g.Right - 1, g.Bottom - 1);
    EXPECT_EQ(TextAttribute, 14);
    // Cleared in yellow on black, the cursor at the interior's top-left.
    for (int row = g.Top + 1; row < g.Bottom; ++row) {
      EXPECT_EQ(CellsAt(g.Left + 1, row, g.Right - g.Left - 1), std::string(g.Right - g.Left - 1, ' '));
      EXPECT_EQ(ScreenAttrAt(g.Right - 1, row), 14);
    }
    EXPECT_EQ(CursorColumn(), 1);
    EXPECT_EQ(CursorRow(), 1);
    // Closed within the loop, so that the next pop-up is again the only one and the depth check of
    // 1 holds.
    ClosePopup();
  }
}

TEST_F(PopupWindowsTest, AStandardTitleIsCutToTheWidth) {
  // The frame is 40 columns wide, and its two corners leave room for 38 characters. The checks at
  // columns 20 and 59 show that the corners survive.
  PopupTitle = std::string(45, 'S');
  PopupSmall();
  // 38 of them, from column 21 to 58.
  EXPECT_EQ(CellsAt(21, 10, 38), std::string(38, 'S'));
  EXPECT_EQ(ScreenCharAt(20, 10), 201);
  EXPECT_EQ(ScreenCharAt(59, 10), 187);
}

TEST_F(PopupWindowsTest, DroppingTheStackRestoresNothing) {
  PopupWide();
  PopupSmall();
  ScreenCells withPopups = CopyScreen();
  DropWindowStack();
  EXPECT_EQ(WindowDepth, 0);
  EXPECT_EQ(WindowStack, nullptr);
  EXPECT_EQ(CopyScreen(), withPopups);
}

// Runs as the exit hook and writes to stderr, where EXPECT_EXIT looks for the depth.
void ReportDepth() { std::fprintf(stderr, "depth=%d\n", WindowDepth); }

// The heap refusing the record, the title copy or the image ends the run
// through the strict check with code 8, before the pop-up is on the stack.
TEST(PopupWindowsDeathTest, AnExhaustedHeapEndsTheRunWithCode8) {
  for (int allocation = 0; allocation < 3; ++allocation) {
    SCOPED_TRACE(allocation);
    // The statement runs in a child process, so the limit and the hook do not reach other tests.
    // PopupWide opens before the limit is set; a depth of 1 at exit therefore means that
    // PopupSmall was never counted.
    EXPECT_EXIT(
        {
          StartHeadlessScreen();
          PopupWide();
          SetPopupAllocationLimit(allocation);
          SetExitHook(ReportDepth);
          PopupSmall();
        },
        ::testing::ExitedWithCode(8), "depth=1");
  }
}

// Three is the exact need: the test above shows that with 0, 1 or 2 allocations the run ends.
TEST(PopupWindowsAllocation, ThreeAllocationsOpenOnePopup) {
  StartHeadlessScreen();
  SetPopupAllocationLimit(3);
  PopupWide();
  EXPECT_EQ(WindowDepth, 1);
  ClosePopup();
  SetPopupAllocationLimit(-1);
}

}  // namespace
