// SPDX-License-Identifier: MIT
// The main menu and the exit confirmation.
#include "shell/main_menu.h"

#include <string>

#include "platform/console/console.h"
#include "platform/dos/basics/dos_services.h"
#include "platform/base/program_exit.h"
#include "screen/key_prompt.h"
#include "shell/menu_drawing.h"
#include "shell/mirror_menu.h"
#include "dirtables/program_flags.h"
#include "shell/remove_menu.h"

namespace {

// Runs the top-level loop: it draws the menu, waits for a key and hands control to the mirror or
// remove menu until that returns. The submenus paint over this menu, so it is redrawn after them.
// ConfirmExit wipes its own box and needs no redraw. The loop has no exit of its own: Esc followed
// by Y leads through EndRun, which ends the program.
constexpr PanelSpec ExitPanel = {58, 18, 76, 20, Cyan, White, Yellow};

constexpr MenuItem MainMenuItems[] = {
    {" M", "irror DIRS Menu"},
    {" R", "emove DIRS Menu"},
    {" ESC", " to EXIT!"},
};
constexpr int MainMenuItemCount = sizeof(MainMenuItems) / sizeof(MainMenuItems[0]);

constexpr unsigned ExitToneHertz = 1500;
constexpr unsigned ExitToneMs = 40;

// Text mode 3, the screen cleared in the start-up colours, the start-up
// drive current again, exit code 0.
[[noreturn]] void EndRun() {
  SetTextMode(ColourTextMode);
  ClearWindow();
  if (StartDrive() != '\0') {
    ChangeDirectory(std::string(1, StartDrive()) + ":");
    // The result is dropped on purpose of the exit: a failed return to the start-up drive does not
    // stop the program from ending with code 0.
    ReadPendingError();
  }
  ExitProgram(0);
}

}  // namespace

void DrawMainMenu() {
  SetBackground(Blue);
  SetTextWindow(1, 1, ScreenColumns, ScreenRows);
  MoveCursor(29, 24);
  ClearToLineEnd();
  SetTextWindow(29, 3, 54, 24);
  ClearWindow();
  SetTextWindow(56, 2, 78, 24);
  ClearWindow();
  Panel = MainMenuPanel;
  DrawPanel(Panel);
  WriteMenuTitle("   * MAIN MENU *");
  WriteMenuItems(MainMenuItems, MainMenuItemCount);
}

void ConfirmExit(PanelSpec& panel) {
  panel = ExitPanel;
  DrawPanel(panel);
  WriteText("   EXIT (Y)/(N)");
  PlayTone(ExitToneHertz, ExitToneMs);
  KeySet.clear();
  KeyPrompt(KeySet, KeyChar, KeyExt);
  // Any key other than Y or y counts as No and falls through to the clean-up.
  if (KeyChar == 'Y' || KeyChar == 'y') EndRun();
  // One column and one row wider than ExitPanel on its left and top, so the frame goes too, while
  // the menu panel ending at row 14 stays untouched.
  SetTextWindow(57, 17, 77, 24);
  SetBackground(Blue);
  ClearWindow();
  ShowMenuPrompt();
}

void MainMenu() {
  bool redraw = true;
  for (;;) {
    if (redraw) DrawMainMenu();
    redraw = false;
    ShowMenuPrompt();
    KeySet = "MmRr\x1b";
    KeyPrompt(KeySet, KeyChar, KeyExt);
    switch (UpperKeyChar()) {
      case 'M':
        MirrorMenu();
        redraw = true;
        break;
      case 'R':
        RemoveMenu();
        redraw = true;
        break;
      case KeyEsc:
        ConfirmExit(Panel);
        break;
      default:
        break;
    }
  }
}
