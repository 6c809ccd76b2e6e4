// The main menu, the exit confirmation, the idle prompt and the drawing
// rule of menu items.
#pragma once

#include <string_view>

#include "screen/panels.h"

// The panel of the main menu, also drawn by the drive submenu.
extern const PanelSpec MainMenuPanel;

[[noreturn]] void MainMenu();
// The main menu's panel and items, with the target list and its line
// cleared away.
void DrawMainMenu();
// Returns only when the user declines.
void ConfirmExit(PanelSpec& panel);
// "Select a menu option." on the message line.
void ShowMenuPrompt();

// A menu's title on row 1 of the panel's text window, white on cyan.
void WriteMenuTitle(std::string_view title);
struct MenuItem {
  std::string_view HotKey;  // yellow
  std::string_view Rest;    // red
};
// The items from row 2 on light grey bands, one every second row.
void WriteMenuItems(const MenuItem* items, int count);
