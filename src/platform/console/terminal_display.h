// SPDX-License-Identifier: MIT
// The terminal backend of the console (ncursesw): shows the 80 x 25 cells in
// the terminal's colours, in the user's locale (Unicode glyphs in a UTF-8
// one; otherwise the terminal's line set for frames and lines and the
// locale's own characters or ASCII stand-ins), and turns the terminal's keys
// into BIOS key codes. Only the console calls it.
#pragma once

#include <cstdint>

#include "platform/console/bios_codes.h"

// Starts the terminal: full screen, no echo, raw keys (Ctrl-C arrives as a
// key), a short escape delay, the cursor as the console wants it. False when
// there is no usable terminal.
bool StartTerminal();
// Puts the terminal back as it was before StartTerminal; safe to call twice
// and after a failed start.
void StopTerminal();
// Whether the terminal can show colours (false for a monochrome terminal or
// when NO_COLOR is set in the environment).
bool TerminalHasColour();

// Shows the cells (80 x 25, two bytes each: character, attribute), drawing
// only the cells that changed since the last call, the cursor at the screen
// column and row (from 1) when visible. A terminal smaller than 80 x 25 shows
// a notice instead until it is enlarged; a larger one shows the screen at its
// top left. `monochrome` shows the attributes as mode 7 does.
void ShowCells(const uint8_t* cells, int cursorColumn, int cursorRow, bool cursorVisible,
               bool monochrome);

// Waits up to timeoutMs (-1 without limit, 0 not at all) for a key. Gives 1
// and the key, 0 when none came in time, -1 when a signal interrupted the
// wait. A terminal resize is handled inside (the screen is shown again).
// Keys typed while the too-small notice hides the screen are dropped, but
// for Ctrl-C and Ctrl-Break; so is whatever waits when the screen is back.
int ReadTerminalKey(KeyEvent& key, int timeoutMs);

// The terminal bell.
void RingTerminalBell();

// The tables behind the rendering, for tests: the terminal colour (ncurses
// COLOR_*) of a PC colour 0-7, and how a PC attribute shows on a terminal
// of the given number of colours (8, 16 or more, or 0 for monochrome).
int PcColourToTerminal(int pcColour);
struct TerminalLook {
  int Foreground;   // terminal colour number
  int Background;
  bool Bold;        // used for bright foregrounds on 8-colour terminals
  bool Blink;
  bool Reverse;     // monochrome: light background
  bool Underline;   // monochrome: foreground 1 (underline attribute)
};
TerminalLook LookOfAttribute(uint8_t attribute, int terminalColours, bool monochrome);
