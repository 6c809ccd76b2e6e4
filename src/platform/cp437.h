// Code page 437: the character set of the screen and of DOS names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The glyph of a code page 437 byte as a Unicode code point (0 shows as a
// blank, 1 as a smiling face, 16 as a right-pointing triangle, 251 as a
// check mark, 255 as a no-break space).
char32_t Cp437ToUnicode(uint8_t character);
// The byte whose glyph is the code point, or -1 when code page 437 has none.
// ASCII maps to itself; the glyphs of 1-31 and 127 map to those bytes.
int UnicodeToCp437(char32_t codePoint);
// Code page 437 text as UTF-8 glyphs.
std::string Cp437ToUtf8(std::string_view text);
// UTF-8 text as code page 437; a code point without a glyph becomes '?'.
std::string Utf8ToCp437(std::string_view text);
