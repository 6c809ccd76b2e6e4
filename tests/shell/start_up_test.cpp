// SPDX-License-Identifier: MIT
#include "shell/start_up.h"
#include "shell/title_screen.h"

#include <gtest/gtest.h>

#include <string>

#include "dirtables/dir_tables.h"
#include "mirror/dir_grafting.h"
#include "platform/console/console.h"
#include "platform/console/console_start.h"
#include "screen/headless_screen.h"
#include "screen/key_prompt.h"
#include "screen/panels.h"
#include "screen/popup_windows.h"
#include "dirtables/program_flags.h"

namespace {

// Checks the start of the program on a headless screen: SetStartValues against variables changed
// beforehand, and the title screen cell by cell. SourceSelected decides how ShowTitleScreen
// behaves: when it is set, only rows 1 and 25 are painted and no key is awaited, which the layout
// and video mode tests use. The key test does not set it, and there the product box has come and
// gone by the time the call returns. ExpectTitleRows holds the checks common to these cases.
constexpr uint8_t WhiteOnCyan = 0x3F;
constexpr uint8_t YellowOnCyan = 0x3E;
constexpr uint8_t BlackOnGrey = 0x70;
// The blink bit 0x80 on top of 0x7E. Background checks therefore mask it out after the shift: 0xFE
// >> 4 is 15, and 15 & 7 is 7, grey.
constexpr uint8_t BlinkingYellowOnGrey = 0xFE;

TEST(SetStartValues, EveryProgramVariableStartsAfresh) {
  StartHeadlessScreen();
  // These values differ from the start values, so a variable that was not reset would keep them
  // and fail below.
  IncludeRoot = true;
  SourceSelected = true;
  TargetSelected = true;
  StartDir = "D:\\OLD";
  ScanDepth = 4;
  TagsPresent = true;
  TargetDirPicked = true;
  SourcePage = 3;
  TargetPage = 5;
  SourcePath = "D:";
  TargetDir = "\\X";
  SourceNext = 9;
  MarkedCount = 2;
  SourceList.Entry[1] = "*D:\\A";
  DirsCreated = true;
  CreateList.push_back("\\A");
  KeySet = "Yy";
  KeyChar = 'y';
  KeyExt = 3;
  PopupTitle = "T";
  // Leaves a window open, so that the emptied window stack is a real change.
  PopupWide();

  SetStartValues();

  EXPECT_FALSE(IncludeRoot);
  EXPECT_FALSE(SourceSelected);
  EXPECT_FALSE(TargetSelected);
  EXPECT_EQ(StartDir, "");
  EXPECT_EQ(ScanDepth, 0);
  EXPECT_FALSE(TagsPresent);
  EXPECT_FALSE(TargetDirPicked);
  // Pages count from 1, unlike the other numbers here, which go back to 0.
  EXPECT_EQ(SourcePage, 1);
  EXPECT_EQ(TargetPage, 1);
  EXPECT_EQ(SourcePath, "");
  EXPECT_EQ(TargetPath, "");
  EXPECT_EQ(TargetDir, "");
  EXPECT_EQ(SourceNext, 0);
  EXPECT_EQ(TargetNext, 0);
  EXPECT_EQ(MarkedCount, 0);
  EXPECT_EQ(SourceList.Entry[1], FreeMark);
  EXPECT_FALSE(DirsCreated);
  EXPECT_TRUE(CreateList.empty());
  EXPECT_EQ(KeySet, "");
  EXPECT_EQ(KeyChar, 0);
  EXPECT_EQ(KeyExt, 0);
  EXPECT_EQ(PopupTitle, "");
  EXPECT_EQ(WindowStack, nullptr);
  EXPECT_EQ(WindowDepth, 0);
}

// Rows 1 and 25 of the title screen and the blue between them.
void ExpectTitleRows(const std::string& message = "") {
  std::string row1 = CellsAt(1, 1, 80);
  EXPECT_EQ(row1.substr(0, 2), "  ");
  // The string counts from 0: the text must begin in column 3 and end in column 79. Its wording is
  // not compared.
  EXPECT_NE(row1[2], ' ');
  EXPECT_NE(row1[78], ' ');
  EXPECT_EQ(row1[79], ' ');
  for (int column = 1; column <= 80; ++column) EXPECT_EQ(ScreenAttrAt(column, 1), WhiteOnCyan);
  // 8 cells of label and 72 for the message fill the row, so a message may have at most 72
  // characters; "Product Information." has 20 and is followed by 52 blanks.
  EXPECT_EQ(CellsAt(1, 25, 80), " STATUS " + message + std::string(72 - message.size(), ' '));
  for (int column = 1; column <= 8; ++column) EXPECT_EQ(ScreenAttrAt(column, 25), YellowOnCyan);
  for (int column = 9; column <= 80; ++column) {
    EXPECT_EQ(ScreenAttrAt(column, 25), message.empty() ? YellowOnCyan : WhiteOnCyan);
  }
  for (int row = 2; row <= 24; ++row) {
    // Looks only at the outermost columns, so it holds with or without the box in the middle.
    EXPECT_EQ(ScreenAttrAt(1, row) >> 4 & 7, 1);
    EXPECT_EQ(ScreenAttrAt(80, row) >> 4 & 7, 1);
  }
}

TEST(TitleScreen, WithASourceDriveOnlyRowsOneAndTwentyFive) {
  StartHeadlessScreen("z");
  // The pattern and the two open pop-ups are leftovers that the title screen has to clear away.
  PaintPattern();
  PopupWide();
  PopupSmall();
  SourceSelected = true;
  ShowTitleScreen();
  ExpectTitleRows();
  EXPECT_EQ(CellsAt(14, 6, 51), std::string(51, ' '));
  EXPECT_EQ(WindowDepth, 0);
  EXPECT_EQ(WindowStack, nullptr);
  ExpectWindow(1, 1, 80, 25);
  // 112 is 0x70, black on grey: the colour that later writes start with.
  EXPECT_EQ(TextAttribute, 112);
  // No wait for a key.
  EXPECT_TRUE(KeyPressed());
}

struct BoxRow {
  int Row;
  std::string Text;
};

// Rows compared word for word, without their trailing blanks, which the test adds up to the box's
// width of 51.
const BoxRow QuotedRows[] = {
    {7, "     Questions, Comments, Udates call or write"},
    {8, ""},
    {12, ""},
    {13, "    For MAXIMUM performance use a CACHE program"},
    {14, "   set for 256K with a WRITE AHEAD option set ON."},
    {15, "     CALL For Documentation or Enhanced Version."},
    {16, ""},
    {17, "             Press Any Key to Continue"},
};

TEST(TitleScreen, TheProductBox) {
  StartHeadlessScreen();
  SourceSelected = true;
  ShowTitleScreen();
  // Painted directly, because ShowTitleScreen does not leave the box on the screen when it
  // returns.
  PaintProductBox();
  ExpectTitleRows("Product Information.");
  for (const BoxRow& line : QuotedRows) {
    SCOPED_TRACE(line.Row);
    EXPECT_EQ(CellsAt(14, line.Row, 51), line.Text + std::string(51 - line.Text.size(), ' '));
  }
  // Our own lines: the author line and the three lines about Kavrolin,
  // each within the box.
  for (int row : {6, 9, 10, 11}) {
    SCOPED_TRACE(row);
    EXPECT_NE(CellsAt(14, row, 51), std::string(51, ' '));
    // Column 64 is the last one of the box; a line that is too long would fill it.
    EXPECT_EQ(ScreenCharAt(64, row), ' ');
  }
  for (int row = 5; row <= 18; ++row) {
    EXPECT_EQ(ScreenAttrAt(13, row) >> 4 & 7, 1);
    EXPECT_EQ(ScreenAttrAt(65, row) >> 4 & 7, 1);
    // Row 17 holds 13 blanks and 25 characters, so its 38 cells from column 14 to column 51 blink.
    // Elsewhere the full colour is checked only where a character stands, as a blank shows no
    // foreground.
    for (int column = 14; column <= 64; ++column) {
      // Row 17 is written in blinking yellow, its leading blanks included.
      if (row == 17 && column < 14 + 38) {
        EXPECT_EQ(ScreenAttrAt(column, row), BlinkingYellowOnGrey) << column;
      } else if (ScreenCharAt(column, row) != ' ') {
        EXPECT_EQ(ScreenAttrAt(column, row), BlackOnGrey) << column << "," << row;
      }
    }
    EXPECT_EQ(ScreenAttrAt(14, row) >> 4 & 7, 7);
    EXPECT_EQ(ScreenAttrAt(64, row) >> 4 & 7, 7);
  }
  EXPECT_EQ(CellsAt(27, 17, 25), "Press Any Key to Continue");
}

// The box takes one code, not one key press: a key such as Right delivers two, and its scan code
// stays pending for the next reader.
TEST(TitleScreen, OneKeyDismissesTheBox) {
  struct {
    const char* Keys;
    bool Pending;
    uint8_t Next;
  } cases[] = {
      {"a", false, 0},
      {"<Right>", true, ScanRight},
      {"<Ins>", true, ScanInsert},
      {"ab", true, 'b'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Keys);
    StartHeadlessScreen(c.Keys);
    ShowTitleScreen();
    ExpectTitleRows("Product Information.");
    ExpectWindow(14, 5, 64, 18);
    for (int row = 5; row <= 18; ++row) {
      EXPECT_EQ(CellsAt(14, row, 51), std::string(51, ' '));
      EXPECT_EQ(ScreenAttrAt(14, row) >> 4 & 7, 1);
      EXPECT_EQ(ScreenAttrAt(64, row) >> 4 & 7, 1);
    }
    EXPECT_EQ(KeyPressed(), c.Pending);
    // Reads only when something is pending, since otherwise the queued keys are used up.
    if (c.Pending) {
      EXPECT_EQ(ReadKey(), c.Next);
    }
  }
}

TEST(TitleScreen, OnlyEightyByTwentyFiveTextModesAreKept) {
  struct {
    uint8_t Mode;
    uint16_t Columns;
    uint8_t Rows;
    uint8_t ModeAfter;
  } cases[] = {
      {3, 80, 25, 3}, {2, 80, 25, 2}, {7, 80, 25, 7},
      {3, 80, 50, 3}, {3, 80, 43, 3}, {1, 40, 25, 3}, {0, 40, 25, 3}, {4, 80, 25, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.Mode} << " " << c.Columns << "x" << int{c.Rows});
    StartHeadlessScreen("", c.Mode != 7);
    SetBiosVideoState(c.Mode, c.Columns, c.Rows);
    // Hides the cursor first, so that a visible one afterwards reveals a mode set even where the
    // mode number stays 3.
    SetCursorShape(0x4F, 0);
    SourceSelected = true;
    ShowTitleScreen();
    // Size and mode must both fit: mode 3 with 50 rows keeps its number but is set again to get 25
    // rows.
    bool kept = c.Columns == 80 && c.Rows == 25 && c.ModeAfter == c.Mode;
    EXPECT_EQ(BiosVideoMode(), c.ModeAfter);
    EXPECT_EQ(BiosScreenColumns(), 80);
    EXPECT_EQ(BiosScreenRows(), 25);
    // A mode set brings the standard cursor back.
    EXPECT_EQ(CursorVisible(), !kept);
    ExpectTitleRows();
  }
}

}  // namespace
