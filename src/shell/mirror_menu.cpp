// The mirror menu (a stand-in: a pop-up naming the menu, left with Esc).
#include "shell/mirror_menu.h"

#include "platform/console.h"
#include "screen/key_prompt.h"
#include "screen/message_line.h"
#include "screen/popup_windows.h"

void MirrorMenu() {
  PopupTitle = " MIRROR DIRS MENU ";
  PopupSmall();
  CentreText("Press ESC to return");
  KeyPrompt("\x1b", KeyChar, KeyExt);
  ClosePopup();
}
