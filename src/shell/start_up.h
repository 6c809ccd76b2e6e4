// SPDX-License-Identifier: MIT
// The program's entry: start values, the title screen and the main menu.
#pragma once

// Gives every program-wide variable its start value, with the limits of
// the directory tables lifted when noLimits is true. Tests call it too.
void SetStartValues(bool noLimits = false);
// Start-up: start values, hidden cursor, title screen, StartDir, main menu.
// Does not return; the run ends through the program's exits.
[[noreturn]] void RunKavrolin(bool noLimits = false);
