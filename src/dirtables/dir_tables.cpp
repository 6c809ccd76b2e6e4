// SPDX-License-Identifier: MIT
// The two directory tables and the variables that belong with them.
#include "dirtables/dir_tables.h"

#include <algorithm>
#include <utility>

// Keeps the source and target directory tables as global state, with one accessor per kind of
// variable turning a ListSide into a reference to that side's own. ResetDirTables or InitTable
// frees the entries, then AppendEntry fills them in the order of its calls. AppendEntry does not
// check the limit itself; ScanDrive asks TableFull between appends.
bool NoLimits = false;

DirTable SourceList;
DirTable TargetList;
int SourceNext = 0;
int TargetNext = 0;

std::string SourcePath;
std::string TargetPath;
int ScanDepth = 0;
int MarkedCount = 0;
int SourcePage = 1;
int TargetPage = 1;
bool TagsPresent = false;
std::string TargetDir;
bool TargetDirPicked = false;

namespace {

// With the limits: entries 0 to 255, all free. Without them: the entries
// 0 and 1, free, and the memory of any longer table given back.
void FreeEveryEntry(DirTable& table) {
  size_t size = NoLimits ? 2 : static_cast<size_t>(TableSize) + 2;
  // With the limits this is 254 + 2 = 256 entries.
  table.Entry.assign(size, FreeMark);
  // assign keeps the old capacity, so the memory is only given back by asking for it.
  if (NoLimits) table.Entry.shrink_to_fit();
}

}  // namespace

void ResetDirTables(bool noLimits) {
  // Must come first: FreeEveryEntry sizes the tables by it.
  NoLimits = noLimits;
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

int& SideNext(ListSide side) { return side == ListSide::Source ? SourceNext : TargetNext; }

int& SidePage(ListSide side) { return side == ListSide::Source ? SourcePage : TargetPage; }

const std::string& SidePath(ListSide side) {
  return side == ListSide::Source ? SourcePath : TargetPath;
}

int EntryLevel(const DirEntry& entry) {
  // "D:" gives 0 and "D:\UTIL\DOS" gives 2; a tag changes nothing.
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
  FreeEveryEntry(SideTable(side));
  SideNext(side) = 1;
  if (side == ListSide::Source) MarkedCount = 0;
}

// True once Next is 254, so entry 253 is the last one stored before it.
bool TableFull(ListSide side) { return !NoLimits && SideNext(side) >= TableSize; }

void AppendEntry(ListSide side, DirEntry text) {
  DirTable& table = SideTable(side);
  int& next = SideNext(side);
  // Next is 0 after ResetDirTables, and index 0 stays unused.
  if (next < 1) next = 1;
  size_t needed = static_cast<size_t>(next) + 2;
  // Growing may move the entries, so references to them do not outlive an append.
  if (table.Entry.size() < needed) table.Entry.resize(needed, FreeMark);
  table.Entry[static_cast<size_t>(next)] = std::move(text);
  ++next;
  table.Entry[static_cast<size_t>(next)].assign(1, FreeMark[0]);
}

void CopyTable(ListSide from, ListSide to) {
  // The sides must differ: this empties `to` before anything is read.
  InitTable(to);
  const DirTable& source = SideTable(from);
  int next = SideNext(from) > 0 ? SideNext(from) : 1;
  SideTable(to).Entry.reserve(static_cast<size_t>(next) + 1);
  for (int index = 1; index < next; ++index) AppendEntry(to, source.Entry[static_cast<size_t>(index)]);
}
