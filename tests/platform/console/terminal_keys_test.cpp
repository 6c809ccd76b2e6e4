// SPDX-License-Identifier: MIT
#include "platform/console/terminal_keys.h"

#include <curses.h>
#include <gtest/gtest.h>

#include "platform/console/console.h"

namespace {

struct KeyCase {
  const char* Name;
  int Code;
  bool IsKeyCode;
  uint8_t Char;
  uint8_t Scan;
  bool Break;
};

constexpr KeyCase TranslatedKeys[] = {
    // The cursor and editing keys give character 0 and their BIOS scan code.
    {"Home", KEY_HOME, true, 0, 71, false},
    {"Up", KEY_UP, true, 0, 72, false},
    {"PgUp", KEY_PPAGE, true, 0, 73, false},
    {"Left", KEY_LEFT, true, 0, 75, false},
    {"Right", KEY_RIGHT, true, 0, 77, false},
    {"End", KEY_END, true, 0, 79, false},
    {"Down", KEY_DOWN, true, 0, 80, false},
    {"PgDn", KEY_NPAGE, true, 0, 81, false},
    {"Ins", KEY_IC, true, 0, 82, false},
    {"Del", KEY_DC, true, 0, 83, false},
    {"F1", KEY_F(1), true, 0, 59, false},
    {"F5", KEY_F(5), true, 0, 63, false},
    {"F10", KEY_F(10), true, 0, 68, false},
    // Keypad corners and the shifted forms act as the plain keys.
    {"keypad Home", KEY_A1, true, 0, 71, false},
    {"keypad PgDn", KEY_C3, true, 0, 81, false},
    {"Find (Home)", KEY_FIND, true, 0, 71, false},
    {"Select (End)", KEY_SELECT, true, 0, 79, false},
    {"Shift-Up", KEY_SR, true, 0, 72, false},
    {"Shift-Del", KEY_SDC, true, 0, 83, false},
    {"Shift-Tab", KEY_BTAB, true, 0, 15, false},
    // Enter, Backspace, Tab and Esc in all the forms a terminal sends them.
    {"keypad Enter", KEY_ENTER, true, 13, 0, false},
    {"line feed", '\n', false, 13, 0, false},
    {"carriage return", '\r', false, 13, 0, false},
    {"Backspace key", KEY_BACKSPACE, true, 8, 0, false},
    {"DEL byte", 127, false, 8, 0, false},
    {"Ctrl-H", 8, false, 8, 0, false},
    {"Tab", 9, false, 9, 0, false},
    {"Esc", 27, false, 27, 0, false},
    // Ctrl-C is the break key.
    {"Ctrl-C", 3, false, 3, 0, true},
    {"Ctrl-A", 1, false, 1, 0, false},
    // Typed characters: ASCII as it is, others as their code page 437 byte.
    {"letter", 'y', false, 'y', 0, false},
    {"blank", ' ', false, ' ', 0, false},
    {"tilde", '~', false, '~', 0, false},
    {"e acute", 0x00E9, false, 0x82, 0, false},
    {"A umlaut", 0x00C4, false, 0x8E, 0, false},
    {"pound", 0x00A3, false, 0x9C, 0, false},
    {"box corner", 0x2554, false, 0xC9, 0, false},
    {"sigma", 0x03C3, false, 0xE5, 0, false},
    {"no-break space", 0x00A0, false, 0xFF, 0, false},
};

TEST(TerminalKeys, TranslatesToBiosKeys) {
  for (const KeyCase& c : TranslatedKeys) {
    KeyEvent key;
    key.Char = 0xEE;
    key.Scan = 0xEE;
    ASSERT_TRUE(TranslateTerminalKey(c.Code, c.IsKeyCode, key)) << c.Name;
    EXPECT_EQ(key.Char, c.Char) << c.Name;
    EXPECT_EQ(key.Scan, c.Scan) << c.Name;
    EXPECT_EQ(key.Break, c.Break) << c.Name;
  }
}

struct DroppedCase {
  const char* Name;
  int Code;
  bool IsKeyCode;
};

constexpr DroppedCase DroppedKeys[] = {
    {"resize", KEY_RESIZE, true},
    {"F11", KEY_F(11), true},
    {"mouse", KEY_MOUSE, true},
    {"unknown key code", KEY_MAX + 5, true},
    {"NUL (Ctrl-Space)", 0, false},
    {"negative", -1, false},
    {"euro sign", 0x20AC, false},
    {"CJK character", 0x4E2D, false},
    {"C1 control", 0x0085, false},
    {"beyond Unicode", 0x110000, false},
};

TEST(TerminalKeys, DropsKeysWithoutBiosForm) {
  for (const DroppedCase& c : DroppedKeys) {
    KeyEvent key;
    key.Char = 'k';
    EXPECT_FALSE(TranslateTerminalKey(c.Code, c.IsKeyCode, key)) << c.Name;
    EXPECT_EQ(key.Char, 'k') << c.Name << ": the key is left alone";
  }
}

// A key code of ncurses is never mistaken for a character of the same number
// and the other way round (KEY_DOWN is 258, U+0102 is a Latin letter).
TEST(TerminalKeys, KeyCodesAndCharactersAreApart) {
  KeyEvent key;
  ASSERT_TRUE(TranslateTerminalKey(KEY_DOWN, true, key));
  EXPECT_EQ(key.Scan, ScanDown);
  EXPECT_FALSE(TranslateTerminalKey(KEY_DOWN, false, key));
  EXPECT_FALSE(TranslateTerminalKey('a', true, key));
}

}  // namespace
