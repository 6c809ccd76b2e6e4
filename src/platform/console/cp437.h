// SPDX-License-Identifier: MIT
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
// Printable ASCII maps to itself; the glyphs of 1-31 and 127 map to those
// bytes.
int UnicodeToCp437(char32_t codePoint);
// Appends the code point as UTF-8.
void AppendUtf8(std::string& out, char32_t codePoint);
// Decodes one well-formed UTF-8 character at `at` (no overlong form, no
// surrogate, nothing above U+10FFFF). Gives its length, or 0 when the bytes
// there are not such a character.
size_t DecodeUtf8(std::string_view text, size_t at, char32_t& codePoint);
// Code page 437 text as UTF-8 glyphs.
std::string Cp437ToUtf8(std::string_view text);
// UTF-8 text as code page 437; a code point without a glyph becomes '?'.
std::string Utf8ToCp437(std::string_view text);
