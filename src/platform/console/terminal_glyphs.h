// How a code page 437 character is drawn on a terminal that has no UTF-8
// locale: a line-drawing (ACS) character or a plain ASCII look-alike.
#pragma once

#include <cstdint>

struct FallbackGlyph {
  char Acs;    // the letter of the ACS character (NCURSES_ACS), or 0
  char Ascii;  // a printable ASCII look-alike, used when Acs is 0
};

FallbackGlyph FallbackGlyphOf(uint8_t character);
