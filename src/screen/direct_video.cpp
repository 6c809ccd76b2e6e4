// SPDX-License-Identifier: MIT
// Direct writes to the text screen memory.
//
// Every position is relative to the current text window and every write is
// clipped to it. The cells go straight into the screen memory of the current
// video mode; the console's cursor is never touched. SnowCheck is never on
// for this console, so cells are stored without waiting for a retrace.
#include "screen/direct_video.h"

#include <algorithm>
#include <cstring>

#include "platform/console/console.h"

const FrameChars SingleFrame = {218, 196, 191, 179, 179, 192, 196, 217};
const FrameChars DoubleFrame = {201, 205, 187, 186, 186, 200, 205, 188};

namespace {

constexpr size_t MaxTextLength = 255;
constexpr size_t MaxTitleLength = 63;

enum FramePart {
  TopLeft,
  TopEdge,
  TopRight,
  LeftEdge,
  RightEdge,
  BottomLeft,
  BottomEdge,
  BottomRight
};

int WindowWidth() { return TextWindow.Right - TextWindow.Left + 1; }
int WindowHeight() { return TextWindow.Bottom - TextWindow.Top + 1; }

// The screen memory of the current video mode: the monochrome segment in
// mode 7, the colour segment otherwise.
uint8_t* ScreenMemory() {
  return VideoSegment(BiosVideoMode() == MonochromeTextMode ? MonochromeVideoSegment
                                                            : ColourVideoSegment);
}

// The address of `cells` cells from screen column and row (from 1), or
// nullptr when they would not lie inside the segment.
uint8_t* CellRun(int column, int row, int cells) {
  uint8_t* memory = ScreenMemory();
  if (memory == nullptr || cells <= 0) return nullptr;
  long offset = (static_cast<long>(row - 1) * BiosScreenColumns() + (column - 1)) * 2;
  if (offset < 0 || offset + static_cast<long>(cells) * 2 > VideoSegmentBytes) return nullptr;
  return memory + offset;
}

// The screen column of a window-relative column and how many cells of a run
// of `length` fit from there to the window's right edge; 0 when the start
// cell lies outside the window.
int ClipRun(int column, int row, int length, int& screenColumn, int& screenRow) {
  if (column < 1 || row < 1 || length <= 0) return 0;
  screenColumn = TextWindow.Left + column - 1;
  screenRow = TextWindow.Top + row - 1;
  if (screenColumn > TextWindow.Right || screenRow > TextWindow.Bottom) return 0;
  return std::min(length, TextWindow.Right - screenColumn + 1);
}

}  // namespace

void PutString(int column, int row, std::string_view text, uint8_t attribute) {
  text = text.substr(0, MaxTextLength);
  int screenColumn = 0;
  int screenRow = 0;
  int cells = ClipRun(column, row, static_cast<int>(text.size()), screenColumn, screenRow);
  uint8_t* cell = CellRun(screenColumn, screenRow, cells);
  if (cell == nullptr) return;
  for (int i = 0; i < cells; ++i) {
    cell[i * 2] = static_cast<uint8_t>(text[static_cast<size_t>(i)]);
    cell[i * 2 + 1] = attribute;
  }
}

void PutChars(int column, int row, uint8_t count, uint8_t character, uint8_t attribute) {
  int screenColumn = 0;
  int screenRow = 0;
  int cells = ClipRun(column, row, count, screenColumn, screenRow);
  uint8_t* cell = CellRun(screenColumn, screenRow, cells);
  if (cell == nullptr) return;
  for (int i = 0; i < cells; ++i) {
    cell[i * 2] = character;
    cell[i * 2 + 1] = attribute;
  }
}

uint16_t WindowImageSize() {
  return static_cast<uint16_t>(std::max(WindowWidth(), 0) * std::max(WindowHeight(), 0) * 2);
}

void SaveWindowImage(uint8_t* buffer) {
  int width = WindowWidth();
  if (width <= 0) return;
  for (int row = TextWindow.Top; row <= TextWindow.Bottom; ++row) {
    const uint8_t* cells = CellRun(TextWindow.Left, row, width);
    if (cells != nullptr) {
      std::memcpy(buffer, cells, static_cast<size_t>(width) * 2);
    } else {
      std::memset(buffer, 0, static_cast<size_t>(width) * 2);
    }
    buffer += width * 2;
  }
}

void RestoreWindowImage(const uint8_t* buffer) {
  int width = WindowWidth();
  if (width <= 0) return;
  for (int row = TextWindow.Top; row <= TextWindow.Bottom; ++row) {
    uint8_t* cells = CellRun(TextWindow.Left, row, width);
    if (cells != nullptr) std::memcpy(cells, buffer, static_cast<size_t>(width) * 2);
    buffer += width * 2;
  }
}

void FrameWindow(std::string_view title, const FrameChars& frame, uint8_t titleAttribute,
                 uint8_t frameAttribute) {
  title = title.substr(0, MaxTitleLength);
  int w = WindowWidth();
  int h = WindowHeight();
  auto edge = static_cast<uint8_t>(std::clamp(w - 2, 0, 255));

  PutChars(1, 1, 1, frame[TopLeft], frameAttribute);
  PutChars(2, 1, edge, frame[TopEdge], frameAttribute);
  PutChars(w, 1, 1, frame[TopRight], frameAttribute);

  title = title.substr(0, edge);
  if (!title.empty()) {
    PutString((w - static_cast<int>(title.size())) / 2 + 1, 1, title, titleAttribute);
  }

  for (int row = 2; row <= h - 1; ++row) {
    PutChars(1, row, 1, frame[LeftEdge], frameAttribute);
    PutChars(w, row, 1, frame[RightEdge], frameAttribute);
  }

  PutChars(1, h, 1, frame[BottomLeft], frameAttribute);
  PutChars(2, h, edge, frame[BottomEdge], frameAttribute);
  PutChars(w, h, 1, frame[BottomRight], frameAttribute);

  // The window shrinks to the inside; the cursor stays where it is.
  ++TextWindow.Left;
  ++TextWindow.Top;
  --TextWindow.Right;
  --TextWindow.Bottom;
}

void UnframeWindow() {
  --TextWindow.Left;
  --TextWindow.Top;
  ++TextWindow.Right;
  ++TextWindow.Bottom;
}

void SaveTextState(TextState& state) {
  state.Left = TextWindow.Left;
  state.Top = TextWindow.Top;
  state.Right = TextWindow.Right;
  state.Bottom = TextWindow.Bottom;
  state.CursorColumn = static_cast<uint8_t>(CursorColumn());
  state.CursorRow = static_cast<uint8_t>(CursorRow());
  state.Attribute = TextAttribute;
}

void RestoreTextState(const TextState& state) {
  // The corners without moving the cursor, then the cursor inside them.
  TextWindow = {state.Left, state.Top, state.Right, state.Bottom};
  MoveCursor(state.CursorColumn, state.CursorRow);
  TextAttribute = state.Attribute;
}
