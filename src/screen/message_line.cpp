// SPDX-License-Identifier: MIT
// The message line, centred text and blank lines.
#include "screen/message_line.h"

#include "platform/console/console.h"

namespace {

// From column 9, 71 characters reach column 79; one more would end in the
// bottom-right cell, and the wrap of the cursor would scroll the screen.
constexpr size_t MaxMessageLength = 71;
constexpr uint8_t MessageBackground = 3;   // cyan
constexpr uint8_t MessageForeground = 15;  // white

}  // namespace

void ShowMessage(std::string_view text) {
  text = text.substr(0, MaxMessageLength);
  SetBackground(MessageBackground);
  SetTextWindow(1, 1, ScreenColumns, ScreenRows);
  SetForeground(MessageForeground);
  MoveCursor(MessageLineColumn, MessageLineRow);
  WriteText(text);
  ClearToLineEnd();
}

void CentreText(std::string_view text) {
  int width = TextWindow.Right - TextWindow.Left + 1;
  int length = static_cast<int>(text.size());
  int column = 1;
  if (length < width - 1) {
    column = (width - 1 - length) / 2 + 2;
  } else {
    // Too long to centre: from the first column, cut so that the cursor
    // stays on the row.
    text = text.substr(0, static_cast<size_t>(width > 1 ? width - 1 : 0));
  }
  MoveCursor(column, 1);
  WriteText(text);
}

void BlankLines(uint8_t count) {
  for (uint8_t i = 0; i < count; ++i) WriteLineEnd();
}
