// SPDX-License-Identifier: MIT
// The drawing every menu shares: the main menu's panel, a menu's title and
// items, and the idle prompt.
#pragma once

#include <string_view>

#include "screen/panels.h"

// The panel of the main menu, also drawn by the drive submenu.
extern const PanelSpec MainMenuPanel;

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
