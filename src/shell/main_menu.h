// SPDX-License-Identifier: MIT
// The main menu and the exit confirmation.
#pragma once

#include "screen/panels.h"

[[noreturn]] void MainMenu();
// The main menu's panel and items, with the target list and its line
// cleared away.
void DrawMainMenu();
// Returns only when the user declines.
void ConfirmExit(PanelSpec& panel);
