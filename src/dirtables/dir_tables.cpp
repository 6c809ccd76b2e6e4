// The two directory tables and the variables that belong with them.
#include "dirtables/dir_tables.h"

#include <algorithm>

DirTable SourceList;
DirTable TargetList;
uint8_t SourceNext = 0;
uint8_t TargetNext = 0;

std::string SourcePath;
std::string TargetPath;
uint8_t ScanDepth = 0;
uint8_t MarkedCount = 0;
uint8_t SourcePage = 1;
uint8_t TargetPage = 1;
bool TagsPresent = false;
std::string TargetDir;
bool TargetDirPicked = false;

namespace {

// An entry becomes free by assignment of the one-character mark (a plain
// assignment of the C text makes GCC 12 at -O3 see an overlapping copy
// where there is none).
void FreeEntry(DirEntry& entry) { entry.assign(1, FreeMark[0]); }

void FreeEveryEntry(DirTable& table) {
  for (DirEntry& entry : table.Entry) FreeEntry(entry);
}

}  // namespace

void ResetDirTables() {
  FreeEveryEntry(SourceList);
  FreeEveryEntry(TargetList);
  SourceNext = 0;
  TargetNext = 0;
  SourcePath.clear();
  TargetPath.clear();
  ScanDepth = 0;
  MarkedCount = 0;
  SourcePage = 1;
  TargetPage = 1;
  TagsPresent = false;
  TargetDir.clear();
  TargetDirPicked = false;
}

DirTable& SideTable(ListSide side) { return side == ListSide::Source ? SourceList : TargetList; }

uint8_t& SideNext(ListSide side) { return side == ListSide::Source ? SourceNext : TargetNext; }

uint8_t& SidePage(ListSide side) { return side == ListSide::Source ? SourcePage : TargetPage; }

const std::string& SidePath(ListSide side) {
  return side == ListSide::Source ? SourcePath : TargetPath;
}

int EntryLevel(const DirEntry& entry) {
  return static_cast<int>(std::count(entry.begin(), entry.end(), '\\'));
}

bool IsTagged(const DirEntry& entry) { return !entry.empty() && entry.front() == TagMark; }

std::string EntryName(const DirEntry& entry) {
  size_t slash = entry.rfind('\\');
  return slash == std::string::npos ? entry : entry.substr(slash + 1);
}

void TagEntry(DirEntry& entry) { entry.insert(entry.begin(), TagMark); }

void UntagEntry(DirEntry& entry) {
  if (!entry.empty()) entry.erase(entry.begin());
}

void InitTable(ListSide side) {
  DirTable& table = SideTable(side);
  for (int i = 1; i <= TableSize + 1; ++i) FreeEntry(table.Entry[i]);
  SideNext(side) = 1;
  if (side == ListSide::Source) MarkedCount = 0;
}
