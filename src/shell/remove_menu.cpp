// The remove menu (a stand-in: a pop-up naming the menu, left with Esc).
#include "shell/remove_menu.h"

#include "platform/console.h"
#include "screen/key_prompt.h"
#include "screen/message_line.h"
#include "screen/popup_windows.h"

void RemoveMenu() {
  PopupTitle = " REMOVE DIRS MENU ";
  PopupSmall();
  CentreText("Press ESC to return");
  KeyPrompt("\x1b", KeyChar, KeyExt);
  ClosePopup();
}
