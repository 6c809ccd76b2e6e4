// SPDX-License-Identifier: MIT
// The drawing every menu shares: its panel, title and items, and the idle
// prompt.
#include "shell/menu_drawing.h"

#include "platform/console/console.h"
#include "screen/message_line.h"

const PanelSpec MainMenuPanel = {57, 6, 77, 14, Cyan, Yellow, White};

void ShowMenuPrompt() { ShowMessage("Select a menu option."); }

void WriteMenuTitle(std::string_view title) {
  SetBackground(Cyan);
  SetForeground(White);
  MoveCursor(1, 1);
  WriteText(title);
}

void WriteMenuItems(const MenuItem* items, int count) {
  SetBackground(LightGrey);
  MoveCursor(1, 2);
  for (int i = 0; i < count; ++i) {
    if (i > 0) BlankLines(2);
    SetForeground(Yellow);
    WriteText(items[i].HotKey);
    SetForeground(Red);
    WriteText(items[i].Rest);
    ClearToLineEnd();
  }
}
