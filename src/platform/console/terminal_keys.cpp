// SPDX-License-Identifier: MIT
#include "platform/console/terminal_keys.h"

#include <curses.h>

#include "platform/console/bios_codes.h"
#include "platform/console/cp437.h"

namespace {

struct ExtendedKey {
  int Code;
  uint8_t Scan;
};

// The terminal's key codes of the keys that the BIOS gives as extended keys.
// The keypad corners and the shifted forms give the same keys as the plain
// ones, as on a PC keyboard with Num Lock off.
constexpr ExtendedKey ExtendedKeys[] = {
    {KEY_HOME, ScanHome},      {KEY_UP, ScanUp},         {KEY_PPAGE, ScanPageUp},
    {KEY_LEFT, ScanLeft},      {KEY_RIGHT, ScanRight},   {KEY_END, ScanEnd},
    {KEY_DOWN, ScanDown},      {KEY_NPAGE, ScanPageDown}, {KEY_IC, ScanInsert},
    {KEY_DC, ScanDelete},      {KEY_A1, ScanHome},       {KEY_A3, ScanPageUp},
    {KEY_C1, ScanEnd},         {KEY_C3, ScanPageDown},   {KEY_FIND, ScanHome},
    {KEY_SELECT, ScanEnd},     {KEY_SHOME, ScanHome},    {KEY_SEND, ScanEnd},
    {KEY_SLEFT, ScanLeft},     {KEY_SRIGHT, ScanRight},  {KEY_SR, ScanUp},
    {KEY_SF, ScanDown},        {KEY_SPREVIOUS, ScanPageUp}, {KEY_SNEXT, ScanPageDown},
    {KEY_SIC, ScanInsert},     {KEY_SDC, ScanDelete},
    {KEY_BTAB, 15},  // Shift-Tab
};

constexpr int FunctionKeys = 10;
constexpr uint8_t CtrlC = 3;
constexpr int Delete = 127;
constexpr char32_t LastCodePoint = 0x10FFFF;

// Resets the whole event first, so no scan code or Break flag survives from an earlier key.
void SetCharacter(KeyEvent& key, uint8_t character) {
  key = KeyEvent{};
  key.Char = character;
}

void SetExtended(KeyEvent& key, uint8_t scan) {
  key = KeyEvent{};
  key.Scan = scan;
}

bool TranslateKeyCode(int code, KeyEvent& key) {
  if (code == KEY_ENTER) {
    SetCharacter(key, KeyEnter);
    return true;
  }
  if (code == KEY_BACKSPACE) {
    SetCharacter(key, KeyBackspace);
    return true;
  }
  // F1 to F10 have consecutive scan codes: KEY_F(10) gives ScanF1 + 9. The BIOS codes of F11 and
  // F12 don't follow on, so the range stops here.
  if (code >= KEY_F(1) && code <= KEY_F(FunctionKeys)) {
    SetExtended(key, static_cast<uint8_t>(ScanF1 + (code - KEY_F(1))));
    return true;
  }
  for (const ExtendedKey& extended : ExtendedKeys) {
    if (extended.Code == code) {
      SetExtended(key, extended.Scan);
      return true;
    }
  }
  return false;
}

bool TranslateCharacter(int code, KeyEvent& key) {
  if (code <= 0 || static_cast<char32_t>(code) > LastCodePoint) return false;
  switch (code) {
    case '\r':
    case '\n':
      SetCharacter(key, KeyEnter);
      return true;
    // Terminals send either 127 or 8 for Backspace, so Ctrl-H reads as Backspace too.
    case Delete:
    case '\b':
      SetCharacter(key, KeyBackspace);
      return true;
    case CtrlC:
      SetCharacter(key, CtrlC);
      // Must follow SetCharacter, which would clear it.
      key.Break = true;
      return true;
    default:
      break;
  }
  // Tab, Esc, the other control keys and ASCII are their own bytes.
  if (code < 0x80) {
    SetCharacter(key, static_cast<uint8_t>(code));
    return true;
  }
  int byte = UnicodeToCp437(static_cast<char32_t>(code));
  // Drops -1 (no glyph) and also 0, since character 0 marks an extended key.
  if (byte <= 0) return false;
  SetCharacter(key, static_cast<uint8_t>(byte));
  return true;
}

}  // namespace

// The flag is needed because the two ranges overlap: 259 is KEY_UP as a key code but U+0103 as a
// character.
bool TranslateTerminalKey(int code, bool isKeyCode, KeyEvent& key) {
  return isKeyCode ? TranslateKeyCode(code, key) : TranslateCharacter(code, key);
}
