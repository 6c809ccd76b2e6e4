// SPDX-License-Identifier: MIT
// Texts fitted to the cells of a screen field.
#include "screen/field_text.h"

#include <charconv>

// Fits text to a fixed number of cells by picking a shorter wording, moving the start column or
// cutting one end. The functions share no state, and FitColumn alters the caller's text.
std::string FirstThatFits(std::initializer_list<std::string> texts, size_t width) {
  std::string last;
  for (const std::string& text : texts) {
    if (text.size() <= width) return text;
    last = text;
  }
  last.resize(width);
  return last;
}

int FitColumn(std::string& text, int column, int firstColumn, int lastColumn) {
  int room = lastColumn - firstColumn + 1;
  if (room <= 0) {
    text.clear();
    return column;
  }
  if (static_cast<int>(text.size()) > room) text.resize(static_cast<size_t>(room));
  int width = static_cast<int>(text.size());
  // With 20 as the last column, 5 characters wanted at column 18 would end at 22, so they start at
  // 16.
  if (column + width - 1 > lastColumn) column = lastColumn - width + 1;
  if (column < firstColumn) column = firstColumn;
  return column;
}

std::string PathTail(const std::string& text, size_t width) {
  if (text.size() <= width) return text;
  // No room for the dots and a character of the path, so only its last characters remain.
  if (width <= 3) return text.substr(text.size() - width);
  return "..." + text.substr(text.size() - (width - 3));
}

std::string_view Blanks(size_t count) {
  static constexpr char Row[] =
      "                                                                                ";
  constexpr size_t RowLength = sizeof Row - 1;
  return std::string_view(Row, count < RowLength ? count : RowLength);
}

void AppendNumber(std::string& text, int64_t value) {
  // The longest int64_t takes 20 characters with its sign.
  char digits[24];
  std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
  text.append(digits, end.ptr);
}
