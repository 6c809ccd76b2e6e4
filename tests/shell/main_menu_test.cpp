// SPDX-License-Identifier: MIT
#include "shell/main_menu.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/console/console.h"
#include "platform/console/console_start.h"
#include "platform/base/program_exit.h"
#include "screen/headless_screen.h"
#include "screen/key_prompt.h"
#include "screen/message_line.h"
#include "screen/panels.h"
#include "screen/popup_windows.h"
#include "dirtables/program_flags.h"
#include "shell/start_up.h"
#include "shell/title_screen.h"

namespace {

// Checks the main menu's panel, the exit box and the whole key loop on a headless screen whose
// cells, attributes and sounds can be read back. Paths that return to the caller are inspected in
// this process. Paths that end the program run in a child under EXPECT_EXIT, where an exit hook
// writes the final screen to stderr for the parent to match. Keys are scripted in advance, and a
// read past the last one ends the run with ExitKeysRanOut, so a short script stops the program at
// a chosen prompt.
constexpr uint8_t YellowOnCyan = 0x3E;
constexpr uint8_t WhiteOnCyan = 0x3F;
constexpr uint8_t YellowOnGrey = 0x7E;
constexpr uint8_t RedOnGrey = 0x74;

// The title screen after a source drive was chosen, with something in the
// target list's place and on its line.
void StartAtTitleScreen(const char* keys) {
  StartHeadlessScreen(keys);
  SourceSelected = true;
  ShowTitleScreen();
  SetTextWindow(29, 3, 54, 24);
  // Background 2 differs from the 1 that the menu must leave behind, so a cell that was not
  // repainted fails the attribute check even where its text is blank.
  SetBackground(2);
  ClearWindow();
  SetTextWindow(1, 1, 80, 25);
  MoveCursor(30, 24);
  WriteText("Target: \\BACKUP");
}

std::string MessageLineText() {
  std::string text = CellsAt(9, 25, 72);
  // On a blank line find_last_not_of gives npos, and npos + 1 wraps to 0, so the result is an
  // empty string.
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

TEST(MainMenu, DrawsItsPanelAndItems) {
  StartAtTitleScreen("");
  DrawMainMenu();
  EXPECT_EQ(CellsAt(57, 6, 22), "\xC9" + std::string(20, '\xCD') + "\xBB");
  EXPECT_EQ(CellsAt(57, 14, 22), "\xC8" + std::string(20, '\xCD') + "\xBC");
  for (int row = 7; row <= 13; ++row) {
    EXPECT_EQ(ScreenCharAt(57, row), 186);
    EXPECT_EQ(ScreenCharAt(78, row), 186);
    EXPECT_EQ(ScreenAttrAt(78, row), YellowOnCyan);
  }
  EXPECT_EQ(CellsAt(58, 7, 20), "   * MAIN MENU *    ");
  EXPECT_EQ(ScreenAttrAt(61, 7), WhiteOnCyan);
  struct {
    int Row;
    std::string HotKey;
    std::string Rest;
  } items[] = {{8, " M", "irror DIRS Menu"}, {10, " R", "emove DIRS Menu"}, {12, " ESC", " to EXIT!"}};
  for (const auto& item : items) {
    SCOPED_TRACE(item.Row);
    std::string text = item.HotKey + item.Rest;
    EXPECT_EQ(CellsAt(58, item.Row, 20), text + std::string(20 - text.size(), ' '));
    EXPECT_EQ(ScreenAttrAt(58 + 1, item.Row), YellowOnGrey);
    // The extra 1 steps over the blank that opens the rest of the Esc item: 58 + 4 + 1 is column
    // 63, the t of "to". For M it lands on column 61, the first r of "irror".
    EXPECT_EQ(ScreenAttrAt(58 + static_cast<int>(item.HotKey.size()) + 1, item.Row), RedOnGrey);
    // The band reaches the panel's right side.
    EXPECT_EQ(ScreenAttrAt(77, item.Row) >> 4, 7);
    // The row below keeps the cyan fill.
    EXPECT_EQ(ScreenAttrAt(60, item.Row + 1) >> 4, 3);
  }
  // The target list and its line are gone.
  for (int row = 3; row <= 24; ++row) {
    EXPECT_EQ(CellsAt(29, row, 26), std::string(26, ' '));
    EXPECT_EQ(ScreenAttrAt(40, row) >> 4, 1);
  }
  EXPECT_EQ(CellsAt(29, 24, 52), std::string(52, ' '));
  ExpectWindow(58, 7, 77, 13);
}

TEST(ConfirmExit, AnyKeyButYErasesTheBox) {
  for (const char* keys : {"n", "N", "<Esc>", "<Up>", "<Enter>", "x", "<F1>"}) {
    SCOPED_TRACE(keys);
    StartAtTitleScreen(keys);
    DrawMainMenu();
    ShowMessage("something else");
    // Drops the events of the setup, so the single one counted below can only be the exit box's
    // own.
    ClearConsoleEvents();
    ConfirmExit(Panel);
    EXPECT_EQ(Panel.Left, 58);
    EXPECT_EQ(Panel.Top, 18);
    EXPECT_EQ(Panel.Right, 76);
    EXPECT_EQ(Panel.Bottom, 20);
    for (int row = 17; row <= 24; ++row) {
      EXPECT_EQ(CellsAt(57, row, 21), std::string(21, ' '));
      for (int column = 57; column <= 77; ++column) EXPECT_EQ(ScreenAttrAt(column, row) >> 4, 1);
    }
    EXPECT_EQ(ScreenCharAt(78, 18), ' ');
    EXPECT_EQ(MessageLineText(), "Select a menu option.");
    EXPECT_FALSE(KeyPressed());
    ASSERT_EQ(ConsoleEvents().size(), 1u);
    EXPECT_EQ(ConsoleEvents()[0].What, ConsoleEvent::Tone);
    EXPECT_EQ(ConsoleEvents()[0].Hertz, 1500u);
    EXPECT_EQ(ConsoleEvents()[0].Milliseconds, 40u);
    // The main menu above is untouched.
    EXPECT_EQ(CellsAt(58, 12, 4), " ESC");
  }
}

// What a death test's child shows on its way out.
void DumpScreen() {
  // Goes to stderr, since that is the stream a death test matches its pattern against. Depth and
  // cursor come first, so a pattern can start with them and run on into the screen text.
  std::fprintf(stderr, "depth=%d cursor=%s\n%s", WindowDepth, CursorVisible() ? "visible" : "hidden",
               ScreenText().c_str());
}

// The screen on the way out is the one the mode set cleared: every cell a
// blank in the start-up attribute.
void ReportClearedScreen() {
  bool cleared = true;
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      cleared = cleared && ScreenCharAt(column, row) == ' ' && ScreenAttrAt(column, row) == 7;
    }
  }
  std::fprintf(stderr, "mode=%d cleared=%d cursor=%s\n", BiosVideoMode(), cleared ? 1 : 0,
               CursorVisible() ? "visible" : "hidden");
}

// With no key scripted, the first read ends the child, and the dump holds what was drawn by then.
// Finding the question in it proves that the box is drawn before the key is read.
TEST(ConfirmExitDeathTest, TheBoxAsksBeforeTheKey) {
  EXPECT_EXIT(
      {
        StartAtTitleScreen("");
        DrawMainMenu();
        SetExitHook(DumpScreen);
        ConfirmExit(Panel);
      },
      ::testing::ExitedWithCode(ExitKeysRanOut), "EXIT \\(Y\\)/\\(N\\)");
}

TEST(ConfirmExitDeathTest, YEndsTheRunInModeThree) {
  for (const char* keys : {"Y", "y"}) {
    SCOPED_TRACE(keys);
    EXPECT_EXIT(
        {
          StartHeadlessScreen(keys, false);
          SetCursorShape(0x4F, 0);
          StartDir = "C:\\";
          SetExitHook(ReportClearedScreen);
          ConfirmExit(Panel);
        },
        ::testing::ExitedWithCode(0), "mode=3 cleared=1 cursor=visible");
  }
}

// One scripted run of the whole program. ExitCode also picks the exit hook: 0 takes the
// cleared-screen report, another value the dump of the screen.
struct RunCase {
  const char* Name;
  const char* Keys;
  int ExitCode;
  const char* Shows;  // a regular expression over the dump
};

// A leading x only dismisses the opening box. In "x<Esc>N<Esc>y" the first Esc opens the exit box,
// N returns to the menu, the second Esc opens the box again and y ends the run with 0.
const RunCase RunCases[] = {
    {"the box waits for a key", "", ExitKeysRanOut, "depth=0 cursor=hidden.*Press Any Key to Continue"},
    {"other keys do nothing", "xqZ1<Up><F2><Enter>", ExitKeysRanOut, "depth=0 .*MAIN MENU.*Select a menu option"},
    {"Right arrow on the box opens the mirror menu", "<Right>", ExitKeysRanOut, "depth=0 .*Select Source Drive"},
    {"Ins on the box opens the remove menu", "<Ins>", ExitKeysRanOut, "depth=0 .*Select Source Drive"},
    {"M", "xM", ExitKeysRanOut, "depth=0 .*Select Source Drive"},
    {"r", "xr", ExitKeysRanOut, "depth=0 .*Select Source Drive"},
    {"a right arrow at the menu is not M", "x<Right>", ExitKeysRanOut, "depth=0 .*MAIN MENU"},
    {"Esc cannot leave the first source prompt", "xm<Esc>", ExitKeysRanOut, "depth=0 .*Select Source Drive"},
    {"the exit box", "x<Esc>", ExitKeysRanOut, "EXIT \\(Y\\)/\\(N\\)"},
    {"N at the exit box", "x<Esc>n", ExitKeysRanOut, "depth=0 .*MAIN MENU.*Select a menu option"},
    {"Y at the exit box", "x<Esc>Y", 0, "mode=3 cleared=1 cursor=visible"},
    {"the long way out", "x<Esc>N<Esc>y", 0, "mode=3 cleared=1 cursor=visible"},
};

// Each case runs in a child process, so the state that one run leaves in the program's globals
// cannot reach the next.
TEST(RunKavrolinDeathTest, TheMainMenuRuns) {
  for (const RunCase& c : RunCases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EXIT(
        {
          StartHeadlessScreen(c.Keys);
          SetExitHook(c.ExitCode == 0 ? ReportClearedScreen : DumpScreen);
          RunKavrolin();
        },
        ::testing::ExitedWithCode(c.ExitCode), c.Shows);
  }
}

}  // namespace
