// SPDX-License-Identifier: MIT
// The list panels of the two sides: their headings, the painting of a page,
// the list pointer and its movement, shared by the browser and the picker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "dirtables/dir_tables.h"

inline constexpr uint8_t ListPointer = 16;  // right-pointing triangle
inline constexpr uint8_t TagArrow = 26;     // right arrow

// Heading and panel of a side; leaves its list window current and cleared.
void DrawListPanel(ListSide side);
// "= ", count, " Entries" in the side's heading; whole screen left current.
void ShowEntryCount(ListSide side);
// Paints one page into the current text window (the side's list window).
void ShowPage(ListSide side, int page);
// Makes the side's list window the text window.
void SelectListWindow(ListSide side);
// The page movement keys (Down, Up, Home, End, PgUp, PgDn) on a side's
// table, page and pointer row. False when the scan code is none of them.
bool MovePointer(ListSide side, uint8_t scanCode, int& row);
// The list pointer in white at column 1 of a row of the list window.
void DrawPointer(int row);
// Blanks columns 1 and 2 of a row (the pointer and the blank beside it).
void ClearPointerCells(int row);
// Clears the menu area (columns 56-78, rows 2-23) to blue and makes the
// side's list window current on light grey with the pointer on row 1.
void EnterList(ListSide side);
// The marked-count line on row 24; leaves the whole screen current.
void ShowMarkedCount();
// The marked-count text for the line from column 6 of row 24: "* ", the
// count and " Dirs Marked *" within column 26, the last one every blanking
// of the line reaches (a count too wide loses the blanks and then the
// marks), followed by `blanks` blanks that end by lastColumn.
std::string MarkedCountText(int count, size_t blanks, int lastColumn);
// The number of entries of a side's table.
int EntryCount(ListSide side);
// The table index of a row (from 1) of a page (from 1).
int IndexOf(int page, int row);
// Blanks the pointer's cell on a row of the list window.
void ErasePointer(int row);
