// The recursive scan of a drive's directory tree into a table, with its
// indented progress listing.
#include "dirtables/drive_scan.h"

#include <cstdint>
#include <string>

#include "platform/console/console.h"
#include "platform/dos/dos_services.h"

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
  std::string line(ScanDepth > 1 ? ScanDepth - 1u : 0u, ' ');
  line += name;
  if (line.size() > width) line.resize(width);
  WriteText(line);
  // A row that fills the window has already moved the cursor to the next row.
  if (line.size() < width) WriteLineEnd();
}

}  // namespace

void ScanDrive(const std::string& path, ListSide side) {
  ++ScanDepth;
  DirTable& table = SideTable(side);
  uint8_t& next = SideNext(side);
  if (next >= 1 && next < TableSize) {
    SearchRecord record;
    FindFirst(path + "\\*.*", ScanMask, record);
    while (FindStatus == 0) {
      if (IsTakenDirectory(record)) {
        std::string full = path + "\\" + record.Name;
        ListScannedName(record.Name);
        table.Entry[next] = full;
        ++next;
        if (next == TableSize) break;
        ScanDrive(full, side);
        // The table filled below this directory: no level looks further.
        if (next == TableSize) break;
      }
      FindNext(record);
    }
  }
  --ScanDepth;
}
