// The program's entry: start values, the title screen and the main menu.
#pragma once

// Gives every program-wide variable its start value, with the limits of
// the directory tables lifted when noLimits is true. Tests call it too.
void SetStartValues(bool noLimits = false);
// Rows 1 and 25 on a blue screen, and the product box while no source drive
// has been selected (with its wait for one key).
void ShowTitleScreen();
// The product information box on "Product Information.", as the title
// screen shows it before its wait for a key.
void PaintProductBox();
// Start-up: start values, hidden cursor, title screen, StartDir, main menu.
// Does not return; the run ends through the program's exits.
[[noreturn]] void RunKavrolin(bool noLimits = false);
