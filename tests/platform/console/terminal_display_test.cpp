// SPDX-License-Identifier: MIT
#include "platform/console/terminal_display.h"

#include <curses.h>
#include <gtest/gtest.h>

#include "platform/console/terminal_glyphs.h"

namespace {

TEST(TerminalColours, PcPaletteInTerminalNumbers) {
  // The PC numbers have blue in bit 0 and red in bit 2, while curses has them the other way round.
  // So 1 and 4 change places, as do 3 and 6, and 0, 2, 5 and 7 stay.
  const int expected[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                           COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};
  for (int pc = 0; pc < 8; ++pc) EXPECT_EQ(PcColourToTerminal(pc), expected[pc]) << pc;
  // Plain numbers here check the swap without relying on the curses names.
  EXPECT_EQ(PcColourToTerminal(1), 4);
  EXPECT_EQ(PcColourToTerminal(4), 1);
}

// One attribute byte and the look it must get. TerminalColours is 0 for a terminal without
// colours; Monochrome stands for video mode 7 and overrides the colour count.
struct LookCase {
  uint8_t Attribute;
  int TerminalColours;
  bool Monochrome;
  TerminalLook Look;  // Foreground, Background, Bold, Blink, Reverse, Underline
};

// The byte splits into blink (0x80), background (bits 4 to 6) and foreground (low four bits). With
// 16 colours 0x8E is blink, background 0 and foreground 14, which is 8 + 6: PC colour 6 is curses
// yellow, so the result is COLOR_YELLOW + 8. With 8 colours the same 8 turns into bold, as 0xCE
// shows. In monochrome the colours are white on black throughout, and only the flags differ: 0x1F
// is not reversed, since its background 1 is not the light one, and not underlined, since its
// foreground is not blue.
constexpr LookCase Looks[] = {
    // 16 colours and more: bright foregrounds are the colour plus 8.
    {0x07, 16, false, {COLOR_WHITE, COLOR_BLACK, false, false, false, false}},
    {0x1F, 16, false, {COLOR_WHITE + 8, COLOR_BLUE, false, false, false, false}},
    {0x3F, 256, false, {COLOR_WHITE + 8, COLOR_CYAN, false, false, false, false}},
    {0x4E, 16, false, {COLOR_YELLOW + 8, COLOR_RED, false, false, false, false}},
    {0x70, 16, false, {COLOR_BLACK, COLOR_WHITE, false, false, false, false}},
    {0x74, 16, false, {COLOR_RED, COLOR_WHITE, false, false, false, false}},
    {0x08, 16, false, {COLOR_BLACK + 8, COLOR_BLACK, false, false, false, false}},
    {0x0C, 16, false, {COLOR_RED + 8, COLOR_BLACK, false, false, false, false}},
    {0x8E, 16, false, {COLOR_YELLOW + 8, COLOR_BLACK, false, true, false, false}},
    {0xFE, 16, false, {COLOR_YELLOW + 8, COLOR_WHITE, false, true, false, false}},
    {0x62, 16, false, {COLOR_GREEN, COLOR_YELLOW, false, false, false, false}},
    {0x55, 16, false, {COLOR_MAGENTA, COLOR_MAGENTA, false, false, false, false}},
    // 8 colours: bright foregrounds are bold.
    {0x1F, 8, false, {COLOR_WHITE, COLOR_BLUE, true, false, false, false}},
    {0x3E, 8, false, {COLOR_YELLOW, COLOR_CYAN, true, false, false, false}},
    {0x71, 8, false, {COLOR_BLUE, COLOR_WHITE, false, false, false, false}},
    {0xCE, 8, false, {COLOR_YELLOW, COLOR_RED, true, true, false, false}},
    {0x08, 8, false, {COLOR_BLACK, COLOR_BLACK, true, false, false, false}},
    // Monochrome terminal: light background reversed, blue underlined,
    // bright bold, blink kept.
    {0x07, 0, false, {COLOR_WHITE, COLOR_BLACK, false, false, false, false}},
    {0x0F, 0, false, {COLOR_WHITE, COLOR_BLACK, true, false, false, false}},
    {0x70, 0, false, {COLOR_WHITE, COLOR_BLACK, false, false, true, false}},
    {0x7E, 0, false, {COLOR_WHITE, COLOR_BLACK, true, false, true, false}},
    {0x01, 0, false, {COLOR_WHITE, COLOR_BLACK, false, false, false, true}},
    {0x09, 0, false, {COLOR_WHITE, COLOR_BLACK, true, false, false, true}},
    {0x71, 0, false, {COLOR_WHITE, COLOR_BLACK, false, false, true, true}},
    {0x8E, 0, false, {COLOR_WHITE, COLOR_BLACK, true, true, false, false}},
    {0x1F, 0, false, {COLOR_WHITE, COLOR_BLACK, true, false, false, false}},
    {0x3F, 0, false, {COLOR_WHITE, COLOR_BLACK, true, false, false, false}},
    // Mode 7 on a colour terminal looks the same as a monochrome terminal.
    {0x70, 16, true, {COLOR_WHITE, COLOR_BLACK, false, false, true, false}},
    {0x1F, 8, true, {COLOR_WHITE, COLOR_BLACK, true, false, false, false}},
    {0xF1, 256, true, {COLOR_WHITE, COLOR_BLACK, false, true, true, true}},
};

TEST(TerminalColours, LookOfAttribute) {
  for (const LookCase& c : Looks) {
    TerminalLook look = LookOfAttribute(c.Attribute, c.TerminalColours, c.Monochrome);
    // The table gives no names, so the message is built from the inputs to tell which row failed.
    std::string name = "attribute " + std::to_string(c.Attribute) + " on " +
                       std::to_string(c.TerminalColours) + " colours" +
                       (c.Monochrome ? " in mode 7" : "");
    EXPECT_EQ(look.Foreground, c.Look.Foreground) << name;
    EXPECT_EQ(look.Background, c.Look.Background) << name;
    EXPECT_EQ(look.Bold, c.Look.Bold) << name;
    EXPECT_EQ(look.Blink, c.Look.Blink) << name;
    EXPECT_EQ(look.Reverse, c.Look.Reverse) << name;
    EXPECT_EQ(look.Underline, c.Look.Underline) << name;
  }
}

// Colours stay within what the terminal has: 0-7 backgrounds always, 0-15
// foregrounds on 16 colours, 0-7 on 8.
TEST(TerminalColours, EveryAttributeStaysInTheTerminalsRange) {
  for (int attribute = 0; attribute < 256; ++attribute) {
    auto byte = static_cast<uint8_t>(attribute);
    // The colour count doubles as the upper bound for the foreground. The background bound stays 8
    // for both, because the top bit of the attribute is blink and not a brighter background.
    for (int colours : {8, 16}) {
      TerminalLook look = LookOfAttribute(byte, colours, false);
      EXPECT_GE(look.Foreground, 0);
      EXPECT_LT(look.Foreground, colours) << attribute;
      EXPECT_GE(look.Background, 0);
      EXPECT_LT(look.Background, 8) << attribute;
      // Reverse and underline stand in for colours on monochrome only, so no attribute may set
      // them here.
      EXPECT_FALSE(look.Reverse || look.Underline) << attribute;
    }
  }
}

// Without a UTF-8 locale every byte still becomes a printable ASCII
// character or a line-drawing one: no byte of a cell reaches the terminal.
TEST(TerminalGlyphs, FallbackIsPrintableForEveryByte) {
  // These are the letters by which curses and terminals name the line-drawing characters, such as
  // q for a horizontal line and x for a vertical one. A glyph with a letter outside this set would
  // have no drawing to stand for.
  const std::string acsLetters = "lkmjtuvwqxna0fg~yz{}`,+-.";
  for (int byte = 0; byte < 256; ++byte) {
    FallbackGlyph glyph = FallbackGlyphOf(static_cast<uint8_t>(byte));
    EXPECT_GE(glyph.Ascii, 0x20) << byte;
    EXPECT_LT(glyph.Ascii, 0x7F) << byte;
    // An Acs of 0 means that there is no line-drawing form and Ascii is used. Ascii is checked for
    // each byte above, even where Acs is set.
    if (glyph.Acs != 0) {
      EXPECT_NE(acsLetters.find(glyph.Acs), std::string::npos) << byte;
    }
    // Printable ASCII must come through unchanged and without a line-drawing letter, or ordinary
    // text such as "q" could turn into a piece of a frame.
    if (byte >= 0x20 && byte < 0x7F) {
      EXPECT_EQ(glyph.Ascii, byte);
      EXPECT_EQ(glyph.Acs, 0);
    }
  }
}

// Acs is the line-drawing letter, or 0 for none, and Ascii the plain character that goes with it.
struct FallbackCase {
  uint8_t Byte;
  char Acs;
  char Ascii;
};

// Single and double frames share their letters, so corners 218 and 201 are both l. In ASCII only
// the horizontal lines stay apart, "-" for 196 and "=" for 205; both verticals are "|" and the
// corners "+".
constexpr FallbackCase Fallbacks[] = {
    {0x00, 0, ' '},   {0xFF, 0, ' '},
    // The frames: single and double lines become the line-drawing set.
    {218, 'l', '+'}, {196, 'q', '-'}, {191, 'k', '+'}, {179, 'x', '|'},
    {192, 'm', '+'}, {217, 'j', '+'}, {201, 'l', '+'}, {205, 'q', '='},
    {187, 'k', '+'}, {186, 'x', '|'}, {200, 'm', '+'}, {188, 'j', '+'},
    {195, 't', '+'}, {180, 'u', '+'}, {194, 'w', '+'}, {193, 'v', '+'},
    {197, 'n', '+'}, {206, 'n', '+'}, {204, 't', '+'}, {185, 'u', '+'},
    {177, 'a', ':'}, {219, '0', '#'},
    // Letters and signs look alike.
    {0x82, 0, 'e'},  {0x9A, 0, 'U'},  {0xAE, 0, '<'},  {0xAF, 0, '>'},
    {0xF1, 'g', '+'}, {0xF8, 'f', 'o'}, {0xFB, 0, 'v'}, {0x10, '+', '>'},
};

// The test over all bytes accepts any printable character, so the exact choices are pinned down
// here.
TEST(TerminalGlyphs, FallbackLooks) {
  for (const FallbackCase& c : Fallbacks) {
    FallbackGlyph glyph = FallbackGlyphOf(c.Byte);
    EXPECT_EQ(glyph.Acs, c.Acs) << int{c.Byte};
    EXPECT_EQ(glyph.Ascii, c.Ascii) << int{c.Byte};
  }
}

}  // namespace
