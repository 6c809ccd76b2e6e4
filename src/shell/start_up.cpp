// SPDX-License-Identifier: MIT
// The program's entry: start values, the title screen, the start-up
// directory and the main menu.
#include "shell/start_up.h"

#include <string_view>

#include "dirtables/dir_tables.h"
#include "mirror/dir_grafting.h"
#include "platform/console/console.h"
#include "platform/dos/basics/dos_services.h"
#include "remove/dir_removal.h"
#include "screen/key_prompt.h"
#include "screen/message_line.h"
#include "screen/panels.h"
#include "screen/popup_windows.h"
#include "shell/main_menu.h"
#include "dirtables/program_flags.h"
#include "shell/title_screen.h"

namespace {

constexpr uint8_t HiddenCursorStart = 0x4F;
constexpr uint8_t HiddenCursorEnd = 0x00;
constexpr size_t MaxStartDirLength = 70;

// The full path of the current directory of the current drive; on failure
// the drive letter, colon and backslash alone.
void RecordStartDir() {
  std::string directory = GetCurrentDirectory(0);
  if (ReadPendingError() != 0 || directory.empty()) {
    directory = std::string(1, CurrentDriveLetter()) + ":\\";
  }
  StartDir = NoLimits ? directory : directory.substr(0, MaxStartDirLength);
}

}  // namespace

void SetStartValues(bool noLimits) {
  IncludeRoot = false;
  ResetDirTables(noLimits);
  TargetSelected = false;
  SourceSelected = false;
  StartDir.clear();
  Panel = {0, 0, 0, 0, 0, 0, 0};
  ResetWindowStack();
  ResetKeyPrompt();
  ResetGrafting();
  ResetDirRemoval();
}

void RunKavrolin(bool noLimits) {
  SetStartValues(noLimits);
  SetCursorShape(HiddenCursorStart, HiddenCursorEnd);
  ShowTitleScreen();
  RecordStartDir();
  MainMenu();
}
