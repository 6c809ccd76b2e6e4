// SPDX-License-Identifier: MIT
// Starting and stopping the console, and what a headless run lets a test or
// a script see of it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct ConsoleOptions {
  bool Headless = true;   // no terminal: keys from the script only
  bool NoWait = false;    // waits take no real time (terminal backend)
  bool Quiet = false;     // no terminal bell for tones
  bool Colour = true;     // mode 3; false gives mode 7 (no colour, NO_COLOR)
  std::string Keys;       // the key script, typed ahead of the keyboard
};

// Gives every console variable its start value and starts the backend.
// A headless console starts in the mode the options name, the screen blank
// in light grey on black (attribute 7), the cursor standard at the top left.
void StartConsole(const ConsoleOptions& options);
// Puts the terminal back as it was; safe to call more than once.
void StopConsole();
// Renders what changed (terminal backend); headless does nothing.
void PresentScreen();

// Keys of a key script added behind the keys not yet read.
void FeedKeys(std::string_view script);

// What a headless run (or one with an event file) records: every tone and
// every wait, with the virtual time at which it began.
struct ConsoleEvent {
  enum Kind { Tone, Wait } What;
  unsigned Hertz;         // 0 for a wait
  unsigned Milliseconds;
  uint64_t At;            // virtual milliseconds since the console started
};
const std::vector<ConsoleEvent>& ConsoleEvents();
void ClearConsoleEvents();
uint64_t VirtualClock();

// The screen as shown (the segment of the current mode): a row as UTF-8 text
// of the code page 437 glyphs (80 characters; cell 0 shows as a blank), and
// single cells. Columns and rows from 1.
std::string ScreenRowText(int row);
uint8_t ScreenCharAt(int column, int row);
uint8_t ScreenAttrAt(int column, int row);
// All 25 rows, each followed by a line feed.
std::string ScreenText();
// The attribute bytes of all 25 rows: each row 80 two-digit upper-case
// hexadecimal numbers separated by one blank, followed by a line feed.
std::string ScreenAttributeText();
// The log as text, a line per event in the order they happened, each
// beginning with the virtual time at which it began: "AT tone HERTZ MS" or
// "AT wait MS" (decimal numbers).
std::string ConsoleEventText();
// Cursor: screen column and row from 1, and whether it is visible.
int CursorScreenColumn();
int CursorScreenRow();
bool CursorVisible();
// Puts the BIOS data area in another state, as if the program had been
// started in that mode (for example 1 with 40 columns, or 3 with 50 rows).
void SetBiosVideoState(uint8_t mode, uint16_t columns, uint8_t rows);
