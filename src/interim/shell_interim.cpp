#include "platform/program_exit.h"
#include "shell/drive_selection.h"
#include "shell/main_menu.h"
#include "shell/mirror_menu.h"
#include "shell/program_flags.h"
#include "shell/remove_menu.h"
#include "shell/start_up.h"

[[gnu::weak]] bool IncludeRoot = false;
[[gnu::weak]] bool SourceSelected = false;
[[gnu::weak]] bool TargetSelected = false;
[[gnu::weak]] std::string StartDir = "C:\\";
// The test keeps an empty StartDir from being indexed and yields 'C' for it, so a caller gets a
// drive letter and not a NUL.
[[gnu::weak]] char StartDrive() { return StartDir.empty() ? 'C' : StartDir[0]; }
[[gnu::weak]] void SetStartValues() {}
[[gnu::weak]] void ShowTitleScreen() {}
[[gnu::weak]] void RunKavrolin() { ExitProgram(0); }
[[gnu::weak]] void MainMenu() { ExitProgram(0); }
[[gnu::weak]] void ConfirmExit(PanelSpec&) {}
[[gnu::weak]] void ShowMenuPrompt() {}
[[gnu::weak]] void WriteMenuTitle(std::string_view) {}
[[gnu::weak]] void WriteMenuItems(const MenuItem*, int) {}
[[gnu::weak]] void SelectDrives() {}
[[gnu::weak]] void SelectSourceDrive() {}
[[gnu::weak]] void SelectTargetDrive() {}
[[gnu::weak]] void DriveLetterPanels() {}
[[gnu::weak]] void MirrorMenu() {}
[[gnu::weak]] void AdoptTargetList() {}
[[gnu::weak]] void ShowDirsMarkedLine() {}
[[gnu::weak]] void RemoveMenu() {}
