// SPDX-License-Identifier: MIT
#include "platform/console/cp437.h"

#include <gtest/gtest.h>

namespace {

struct GlyphCase {
  uint8_t Byte;
  char32_t Glyph;
};

// Spot checks of every block of the code page.
constexpr GlyphCase Glyphs[] = {
    {0x00, U' '},      {0x01, U'\u263A'}, {0x02, U'\u263B'}, {0x03, U'\u2665'},
    {0x07, U'\u2022'}, {0x0D, U'\u266A'}, {0x10, U'\u25BA'}, {0x11, U'\u25C4'},
    {0x18, U'\u2191'}, {0x1B, U'\u2190'}, {0x1F, U'\u25BC'},  // control glyphs
    {0x20, U' '},      {0x41, U'A'},      {0x5C, U'\\'},     {0x7E, U'~'},
    {0x7F, U'\u2302'},                                         // ASCII and house
    {0x80, U'\u00C7'}, {0x82, U'\u00E9'}, {0x8E, U'\u00C4'}, {0x9C, U'\u00A3'},
    {0x9E, U'\u20A7'}, {0xA5, U'\u00D1'}, {0xAE, U'\u00AB'}, {0xAF, U'\u00BB'},
    {0xB0, U'\u2591'}, {0xB3, U'\u2502'}, {0xBA, U'\u2551'}, {0xBF, U'\u2510'},
    {0xC4, U'\u2500'}, {0xC9, U'\u2554'}, {0xCD, U'\u2550'}, {0xD9, U'\u2518'},
    {0xDA, U'\u250C'}, {0xDB, U'\u2588'}, {0xDF, U'\u2580'},  // box drawing
    {0xE0, U'\u03B1'}, {0xE1, U'\u00DF'}, {0xE3, U'\u03C0'}, {0xEA, U'\u03A9'},
    {0xEC, U'\u221E'}, {0xF1, U'\u00B1'}, {0xF8, U'\u00B0'}, {0xFB, U'\u221A'},
    {0xFD, U'\u00B2'}, {0xFE, U'\u25A0'}, {0xFF, U'\u00A0'},  // Greek, maths
};

TEST(Cp437, GlyphsOfEveryBlock) {
  for (const GlyphCase& c : Glyphs) {
    EXPECT_EQ(Cp437ToUnicode(c.Byte), c.Glyph) << "byte " << int{c.Byte};
  }
}

// Every byte but 0 has a glyph of its own, so a glyph typed or read back
// gives the byte again.
TEST(Cp437, EveryGlyphLeadsBackToItsByte) {
  for (int byte = 1; byte < 256; ++byte) {
    EXPECT_EQ(UnicodeToCp437(Cp437ToUnicode(static_cast<uint8_t>(byte))), byte) << byte;
  }
  EXPECT_EQ(UnicodeToCp437(U'\u20AC'), -1);
  EXPECT_EQ(UnicodeToCp437(U'\u0001'), -1);
}

TEST(Cp437, TextConversions) {
  EXPECT_EQ(Cp437ToUtf8(std::string("\x01 \xC9\xCD\xBB \xFB", 7)), "\u263A \u2554\u2550\u2557 \u221A");
  EXPECT_EQ(Utf8ToCp437("\u00E9t\u00E9 \u20AC"), "\x82t\x82 ?");
  EXPECT_EQ(Utf8ToCp437("bad \xFF end \xC3"), "bad ? end ?");
}

}  // namespace
