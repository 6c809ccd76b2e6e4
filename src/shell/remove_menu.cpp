// SPDX-License-Identifier: MIT
// The remove menu: the source drive, subtree tagging, untagging and the
// removal. Every tag is dropped when the menu is entered and when it is
// left, so that no tag passes between this menu and the mirror menu.
#include "shell/remove_menu.h"

#include "dirtables/dir_tables.h"
#include "dirtables/list_browser.h"
#include "dirtables/tag_all.h"
#include "platform/console/console.h"
#include "remove/dir_removal.h"
#include "screen/key_prompt.h"
#include "screen/message_line.h"
#include "screen/panels.h"
#include "screen/popup_windows.h"
#include "shell/drive_selection.h"
#include "shell/menu_drawing.h"
#include "dirtables/program_flags.h"

namespace {

constexpr PanelSpec RemoveMenuPanel = {57, 3, 77, 15, Cyan, Yellow, White};

constexpr MenuItem RemoveMenuItems[] = {
    {" S", "elect Drive"},
    {" T", "ag Dirs"},
    {" U", "ntag All Dirs"},
    {" R", "emove Dirs"},
    {" ESC", " to Main Menu!"},
};
constexpr int RemoveMenuItemCount = sizeof(RemoveMenuItems) / sizeof(RemoveMenuItems[0]);

uint8_t UpperKey(uint8_t key) {
  return key >= 'a' && key <= 'z' ? static_cast<uint8_t>(key - 'a' + 'A') : key;
}

// The tone comes first here, then the notice.
void RefuseEmptyList() {
  PlayTone(1000, 100);
  PopupTitle.clear();
  PopupSmall();
  CentreText("NO DIRECTORIES TO TAG!");
  Delay(2000);
  ClosePopup();
}

}  // namespace

void DrawRemoveMenu() {
  SetBackground(Blue);
  // The target side is not shown in this menu.
  SetTextWindow(29, 3, 54, 24);
  ClearWindow();
  SetTextWindow(56, 2, 78, 23);
  ClearWindow();
  Panel = RemoveMenuPanel;
  DrawPanel(Panel);
  WriteMenuTitle("  * Remove Menu *");
  ClearToLineEnd();
  WriteMenuItems(RemoveMenuItems, RemoveMenuItemCount);
}

void RemoveMenu() {
  UntagAll();
  if (!SourceSelected) SelectSourceDrive();
  bool redraw = true;
  for (;;) {
    if (redraw) DrawRemoveMenu();
    redraw = false;
    KeySet = "RrTtSsUu\x1b";
    ShowMenuPrompt();
    KeyPrompt(KeySet, KeyChar, KeyExt);
    switch (UpperKey(KeyChar)) {
      case 'S':
        SelectSourceDrive();
        redraw = true;
        break;
      case 'T':
        if (SourceNext >= 2) {
          BrowseSource(BrowseMode::Remove);
          redraw = true;
        } else {
          RefuseEmptyList();
        }
        break;
      case 'U':
        UntagAll();
        break;
      case 'R':
        RemoveTaggedDirs();
        break;
      case KeyEsc:
        UntagAll();
        return;
      default:
        break;
    }
  }
}
