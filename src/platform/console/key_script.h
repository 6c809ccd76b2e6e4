// SPDX-License-Identifier: MIT
// Key scripts: keys typed ahead of the keyboard, as by a fast typist.
//
// Printable characters stand for themselves (UTF-8, taken as their code page
// 437 characters). Named keys: <Esc> <Enter> <Tab> <Bksp> <Up> <Down> <Left>
// <Right> <Home> <End> <PgUp> <PgDn> <Ins> <Del> <F1> to <F10> <Break>.
// "<<" is "<". <Idle> holds the rest of the script until the program next
// waits for a key.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/console/bios_codes.h"

struct ScriptKey {
  bool Idle = false;  // the <Idle> mark; Key is unused then
  KeyEvent Key;
};

// Appends the keys of the script. False, with a one-line message, when the
// script holds a control character, a character without a code page 437
// glyph, or an unknown or unclosed <name>; nothing is appended then.
bool ParseKeyScript(std::string_view script, std::vector<ScriptKey>& keys, std::string& error);
