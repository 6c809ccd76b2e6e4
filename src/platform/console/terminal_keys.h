// SPDX-License-Identifier: MIT
// How a key read from the terminal (ncurses get_wch) becomes a BIOS key.
#pragma once

#include "platform/console/bios_codes.h"

// Turns what get_wch gave (a key code when isKeyCode, else a Unicode code
// point) into the BIOS key. The cursor and editing keys and F1-F10 give
// character 0 and their scan code; Enter gives 13, Backspace 8, Tab 9, Esc 27;
// Ctrl-C gives character 3 with Break set; a typed character gives its code
// page 437 byte. False for a key that has no BIOS form (it is dropped).
bool TranslateTerminalKey(int code, bool isKeyCode, KeyEvent& key);
