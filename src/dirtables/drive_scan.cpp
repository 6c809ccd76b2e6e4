// SPDX-License-Identifier: MIT
// The recursive scan of a drive's directory tree into a table, with its
// indented progress listing.
#include "dirtables/drive_scan.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/console/console.h"
#include "platform/dos/basics/dos_services.h"

namespace {

// Read-only, hidden, system, volume label, directory and archive entries.
constexpr uint8_t ScanMask = 63;
// The directory bit alone or with read-only, hidden and system in every
// combination but all three (23); no volume label, no archive bit.
constexpr uint8_t LowestTakenAttr = 16;
constexpr uint8_t HighestTakenAttr = 22;

// Only "." and ".." are kept out by name: host directories such as
// ".config" are hidden directories and are taken by their attributes.
bool IsTakenDirectory(const SearchRecord& record) {
  if (record.Name == "." || record.Name == "..") return false;
  return record.Attr >= LowestTakenAttr && record.Attr <= HighestTakenAttr;
}

// One row of the progress listing: the indentation and the name, cut at the
// window's right edge so that every directory takes exactly one row.
void ListScannedName(const std::string& name) {
  size_t width = static_cast<size_t>(TextWindow.Right - TextWindow.Left + 1);
  std::string line(ScanDepth > 1 ? static_cast<size_t>(ScanDepth - 1) : 0u, ' ');
  line += name;
  if (line.size() > width) line.resize(width);
  WriteText(line);
  // A row that fills the window has already moved the cursor to the next row.
  if (line.size() < width) WriteLineEnd();
}

// One directory whose subdirectories are being visited: where its path is
// (the table entry, or the scanned path itself for the outermost level),
// the names of its subdirectories in the order DOS reports them, and the
// next of them to visit.
struct ScanLevel {
  int Entry = 0;  // 0: the path the scan was called with
  std::vector<std::string> Names;
  size_t NextName = 0;
};

// The subdirectory names of a directory that the scan takes, in the order
// the search reports them.
std::vector<std::string> TakenNames(const std::string& path) {
  std::vector<std::string> names;
  SearchRecord record;
  // Only directories can be taken: the search passes over the files.
  FindFirstDirectories(path + "\\*.*", ScanMask, record);
  while (FindStatus == 0) {
    if (IsTakenDirectory(record)) names.push_back(record.Name);
    FindNext(record);
  }
  return names;
}

}  // namespace

// The levels are kept on a list of their own rather than on the machine
// stack, so that a tree of any depth is scanned; each level holds the
// names of one directory's subdirectories, and a directory's path is its
// table entry. The listing, the table and ScanDepth go as they would in a
// recursion: a directory is listed and stored, then everything below it.
void ScanDrive(const std::string& path, ListSide side) {
  const int outerDepth = ScanDepth;
  DirTable& table = SideTable(side);
  int& next = SideNext(side);
  if (next >= 1 && !TableFull(side)) {
    std::vector<ScanLevel> levels;
    levels.push_back({0, TakenNames(path), 0});
    ScanDepth = outerDepth + 1;
    while (!levels.empty()) {
      ScanLevel& level = levels.back();
      if (level.NextName >= level.Names.size()) {
        levels.pop_back();
        ScanDepth = outerDepth + static_cast<int>(levels.size());
        continue;
      }
      std::string name = std::move(level.Names[level.NextName++]);
      const std::string& parent = level.Entry == 0 ? path : table.Entry[level.Entry];
      std::string full = parent + "\\" + name;
      ListScannedName(name);
      int stored = next;
      AppendEntry(side, std::move(full));
      // The table filled: no level looks further.
      if (TableFull(side)) break;
      levels.push_back({stored, TakenNames(table.Entry[stored]), 0});
      ScanDepth = outerDepth + static_cast<int>(levels.size());
    }
  }
  ScanDepth = outerDepth;
}
