// SPDX-License-Identifier: MIT
// How a code page 437 character is drawn where the locale has no glyph for
// it (or, without UTF-8, for the frames and lines): a character of the
// terminal's line set (ACS) or a plain ASCII look-alike.
#pragma once

#include <cstdint>

struct FallbackGlyph {
  char Acs;    // the letter of the ACS character (NCURSES_ACS), or 0
  char Ascii;  // a printable ASCII look-alike, used when Acs is 0
};

FallbackGlyph FallbackGlyphOf(uint8_t character);
// Whether the character is one of the frames' and lines' pieces (B3h-DAh):
// without a UTF-8 locale these always come from the terminal's line set.
bool IsLineGlyph(uint8_t character);
