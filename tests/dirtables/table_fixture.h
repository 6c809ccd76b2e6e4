// SPDX-License-Identifier: MIT
// Shared pieces of the directory table and drive selection tests: a clean
// start on the headless console, tables filled by hand, the text of screen
// cells and the order in which the file services report directories.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dirtables/dir_tables.h"
#include "platform/console/console.h"
#include "platform/console/console_start.h"
#include "platform/dos/basics/dos_services.h"
#include "shell/start_up.h"
#include "support/test_support.h"

// A fresh headless console with the keys, every program variable at its
// start value and no drive mapped.
inline void StartTables(std::string_view keys = "") {
  StartHeadless(keys);
  SetStartValues();
  ResetDosServices();
}

// The side's table holds exactly the entries, in order.
inline void FillTable(ListSide side, const std::vector<std::string>& entries) {
  InitTable(side);
  for (const std::string& entry : entries) AppendEntry(side, entry);
}

inline std::vector<std::string> TableEntries(ListSide side) {
  std::vector<std::string> entries;
  for (int index = 1; index < SideNext(side); ++index) entries.push_back(SideTable(side).Entry[index]);
  return entries;
}

// "D:\DIR001" to "D:\DIRnnn".
inline std::vector<std::string> NumberedDirs(int count, const std::string& drive = "D:") {
  std::vector<std::string> entries;
  for (int i = 1; i <= count; ++i) {
    std::string number = std::to_string(i);
    entries.push_back(drive + "\\DIR" + std::string(3 - number.size(), '0') + number);
  }
  return entries;
}

// Screen cells as code page 437 bytes.
inline std::string CellText(int column, int row, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += static_cast<char>(ScreenCharAt(column + i, row));
  return text;
}

// Row r (from 1) of a side's list window, its 21 cells.
inline std::string ListRow(ListSide side, int row) {
  return CellText(side == ListSide::Source ? 4 : 32, 4 + row, 21);
}

// The text padded with blanks to the width.
inline std::string Padded(std::string text, size_t width) {
  text.resize(width, ' ');
  return text;
}

inline bool Contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// The subdirectory names of a DOS directory in the order the file services
// report them ("." and ".." left out).
inline std::vector<std::string> ReportedDirs(const std::string& directory) {
  std::vector<std::string> names;
  SearchRecord record;
  FindFirst(directory + "\\*.*", 63, record);
  while (FindStatus == 0) {
    if ((record.Attr & AttrDirectory) != 0 && record.Name != "." && record.Name != "..") {
      names.push_back(record.Name);
    }
    FindNext(record);
  }
  return names;
}

// Attribute byte and colours.
inline constexpr uint8_t Attr(uint8_t foreground, uint8_t background) {
  return static_cast<uint8_t>((background << 4) | foreground);
}
