// SPDX-License-Identifier: MIT
// The PC text console: an 80 x 25 screen of code page 437 cells with a text
// window, a cursor and a colour attribute, the BIOS keyboard with its scan
// codes, the speaker and timed waits.
//
// Everything above the platform speaks of cells, attributes and BIOS key
// codes through this header only. The console runs on one of two backends:
// a real terminal (ncursesw) or headless (a key script, a virtual clock and a
// log of tones and waits; see console_start.h).
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/console/bios_codes.h"

// Video modes the console knows.
inline constexpr uint8_t ColourTextMode = 3;      // 80 x 25 colour
inline constexpr uint8_t MonochromeTextMode = 7;  // 80 x 25 monochrome

// Screen memory segments. A cell is two bytes, the character and then its
// attribute; the cell of column c and row r (both from 0) lies at byte
// (r * columns + c) * 2. The display shows the monochrome segment in mode 7
// and the colour segment otherwise.
inline constexpr uint16_t ColourVideoSegment = 0xB800;
inline constexpr uint16_t MonochromeVideoSegment = 0xB000;
inline constexpr int VideoSegmentBytes = 0x4000;

// The screen memory at a segment (B800h or B000h), or nullptr for any other.
uint8_t* VideoSegment(uint16_t segment);

// The BIOS data area: video mode (0040:0049h), columns per row (0040:004Ah)
// and the number of rows.
uint8_t BiosVideoMode();
uint16_t BiosScreenColumns();
uint8_t BiosScreenRows();

// A screen rectangle in screen columns and rows, from 1.
struct TextRect {
  uint8_t Left;
  uint8_t Top;
  uint8_t Right;
  uint8_t Bottom;
};

// The current text window: cursor positions, clearing and text output are
// relative to it and stay inside it.
extern TextRect TextWindow;
// Bits 0-3 foreground, 4-6 background, 7 blink.
extern uint8_t TextAttribute;
// Cell stores wait for the horizontal retrace. Never on for this console.
extern bool SnowCheck;
// Ctrl-Break ends the program at the next key read or console output.
extern bool BreakCheck;

// Sets a text mode (3 or 7; anything else gives 3): the whole screen becomes
// the window, the attribute the one found at start-up, the cursor the
// standard one; the screen is cleared.
void SetTextMode(uint8_t mode);

// Ignored unless 1 <= left <= right <= 80 and 1 <= top <= bottom <= 25.
// The cursor goes to the window's top-left cell.
void SetTextWindow(int left, int top, int right, int bottom);

// Blanks in TextAttribute over the whole window; cursor to its top-left.
void ClearWindow();
// Blanks from the cursor to the window's right edge; the cursor stays.
void ClearToLineEnd();

// Window-relative, from 1; a move outside the window is ignored.
void MoveCursor(int column, int row);
int CursorColumn();
int CursorRow();

// A foreground above 15 is taken AND 15 with blink; otherwise blink clears.
void SetForeground(uint8_t colour);
// Only the low three bits count.
void SetBackground(uint8_t colour);
// Sets bit 3 of the attribute.
void SetHighIntensity();

// Writes code page 437 text at the cursor in TextAttribute. Carriage return
// (13), line feed (10), backspace (8) and bell (7) act as controls; every other
// byte is a character. Past the window's right edge the text goes on at the
// start of the next row; a line feed on the window's bottom row scrolls the
// window up by one blank row.
void WriteText(std::string_view text);
void WriteChar(uint8_t character);
// Carriage return and line feed.
void WriteLineEnd();

// Reads one key, waiting for it. An extended key gives 0 and the next read
// gives its BIOS scan code.
uint8_t ReadKey();
// A key is waiting, or a scan code is pending. Never waits.
bool KeyPressed();

// The speaker. A frequency of 18 Hz or less gives nothing.
void ToneOn(unsigned hertz);
void ToneOff();
// Waits the given number of milliseconds.
void Delay(unsigned milliseconds);
// ToneOn, Delay, ToneOff.
void PlayTone(unsigned hertz, unsigned milliseconds);

// The cursor shape in scan lines; a start line above the end line hides it.
void SetCursorShape(uint8_t startLine, uint8_t endLine);

// The PC text palette. A foreground above 15 blinks.
inline constexpr uint8_t Black = 0;
inline constexpr uint8_t Blue = 1;
inline constexpr uint8_t Green = 2;
inline constexpr uint8_t Cyan = 3;
inline constexpr uint8_t Red = 4;
inline constexpr uint8_t Magenta = 5;
inline constexpr uint8_t Brown = 6;
inline constexpr uint8_t LightGrey = 7;
inline constexpr uint8_t DarkGrey = 8;
inline constexpr uint8_t LightBlue = 9;
inline constexpr uint8_t LightGreen = 10;
inline constexpr uint8_t LightCyan = 11;
inline constexpr uint8_t LightRed = 12;
inline constexpr uint8_t LightMagenta = 13;
inline constexpr uint8_t Yellow = 14;
inline constexpr uint8_t White = 15;
inline constexpr uint8_t BlinkingYellow = Yellow + 128;  // 142
