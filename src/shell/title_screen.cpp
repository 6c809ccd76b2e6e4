// SPDX-License-Identifier: MIT
// The title screen with the product information box.
#include "shell/title_screen.h"

#include <string_view>

#include "platform/console/console.h"
#include "screen/message_line.h"
#include "screen/popup_windows.h"
#include "dirtables/program_flags.h"

namespace {

constexpr uint8_t BlackOnLightGrey = 112;

constexpr std::string_view CreditLine =
    "KAVROLIN - Directory Tree Mirroring and Removal - files, dates and attributes";
static_assert(CreditLine.size() == 77);

// The product information box: columns 14-64, rows 5-18; its lines from
// the window's row 2 (screen row 6).
constexpr int BoxLeft = 14;
constexpr int BoxTop = 5;
constexpr int BoxRight = 64;
constexpr int BoxBottom = 18;
constexpr int BoxFirstRow = 2;
constexpr std::string_view BoxLines[] = {
    "     Kavrolin, by the Kavrolin developers.",
    "     Questions, Comments, Udates call or write",
    "",
    "     Kavrolin: mirrors and removes directory trees",
    "     Help on the command line:  kavrol --help",
    "     Manual page:  kavrol(1)",
    "",
    "    For MAXIMUM performance use a CACHE program",
    "   set for 256K with a WRITE AHEAD option set ON.",
    "     CALL For Documentation or Enhanced Version.",
    "",
};
constexpr std::string_view PressAnyKey = "             Press Any Key to Continue";

// Modes 2, 3 and 7 with 80 columns and 25 rows are kept.
bool AcceptedTextMode() {
  uint8_t mode = BiosVideoMode();
  bool textMode = mode == 2 || mode == ColourTextMode || mode == MonochromeTextMode;
  return textMode && BiosScreenColumns() == ScreenColumns && BiosScreenRows() == ScreenRows;
}

}  // namespace

void PaintProductBox() {
  ShowMessage("Product Information.");
  SetTextWindow(BoxLeft, BoxTop, BoxRight, BoxBottom);
  SetBackground(LightGrey);
  ClearWindow();
  SetForeground(Black);
  int row = BoxFirstRow;
  for (std::string_view line : BoxLines) {
    MoveCursor(1, row++);
    WriteText(line);
  }
  MoveCursor(1, row);
  SetForeground(BlinkingYellow);
  WriteText(PressAnyKey);
}

void ShowTitleScreen() {
  if (!AcceptedTextMode()) SetTextMode(ColourTextMode);

  SetTextWindow(1, 1, ScreenColumns, ScreenRows);
  SetBackground(Blue);
  ClearWindow();

  SetBackground(Cyan);
  SetForeground(White);
  MoveCursor(1, 1);
  ClearToLineEnd();
  CentreText(CreditLine);

  MoveCursor(1, ScreenRows);
  SetForeground(Yellow);
  WriteText(" STATUS");
  ClearToLineEnd();

  TextAttribute = BlackOnLightGrey;
  DropWindowStack();

  if (SourceSelected) return;
  PaintProductBox();
  // One key read: of an extended key only its 0 is taken here, and its
  // scan code is the next key read.
  ReadKey();
  // The window stays on the box.
  SetBackground(Blue);
  ClearWindow();
}
