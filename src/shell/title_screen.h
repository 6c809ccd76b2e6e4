// SPDX-License-Identifier: MIT
// The title screen with the product information box.
#pragma once

// Rows 1 and 25 on a blue screen, and the product box while no source drive
// has been selected (with its wait for one key).
void ShowTitleScreen();
// The product information box on "Product Information.", as the title
// screen shows it before its wait for a key.
void PaintProductBox();
