// SPDX-License-Identifier: MIT
// The two tables of directory paths and the variables that belong with them.
//
// An entry is the whole path of a directory: drive letter, colon and, from
// the root down, a backslash and each directory's name ("D:\UTIL\DOS"); a
// tagged entry has TagMark in front ("*D:\UTIL\DOS"); a free entry is
// FreeMark. Paths are never cut; only what is displayed is cut to its field.
// The entries are in pre-order: each directory is followed at once by its
// whole subtree, then by its next sibling.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using DirEntry = std::string;

inline constexpr int TableSize = 254;   // entries 1 to 254
inline constexpr int PageSize = 17;
inline constexpr char TagMark = '*';
inline constexpr const char* FreeMark = "~";

struct DirTable {
  // Index 0 is unused. With the limits, 1 to 254 are the table and 255
  // stays free, so that the entry at Next can always be read, also while a
  // transfer's root entry takes entry 254. Without them the table grows
  // with its entries and always holds one free entry at Next.
  std::vector<DirEntry> Entry;
};

enum class ListSide { Source, Target };

// The run's limits. With them (the default) a table keeps the first 253
// directories of a drive and a directory path longer than 62 characters is
// not created on the target; NoLimits (--no-limits) lifts both: the tables
// and every count grow with the tree, and paths are as long as the host
// allows. Set by SetStartValues for the whole run.
extern bool NoLimits;

extern DirTable SourceList;
extern DirTable TargetList;
extern int SourceNext;    // next free index; the table holds 1 to Next - 1
extern int TargetNext;

extern std::string SourcePath;  // drive letter and colon, for example "D:"
extern std::string TargetPath;
extern int ScanDepth;
extern int MarkedCount;     // tagged SourceList entries
extern int SourcePage;      // page shown, from 1
extern int TargetPage;
extern bool TagsPresent;
extern std::string TargetDir;   // "" for the target root, else "\NAME"
extern bool TargetDirPicked;

// Start values of the variables above; every entry free. NoLimits is set
// to the value given.
void ResetDirTables(bool noLimits = false);

DirTable& SideTable(ListSide side);
int& SideNext(ListSide side);
int& SidePage(ListSide side);
const std::string& SidePath(ListSide side);

// The number of backslashes.
int EntryLevel(const DirEntry& entry);
bool IsTagged(const DirEntry& entry);
// The text after the last backslash.
std::string EntryName(const DirEntry& entry);
void TagEntry(DirEntry& entry);     // puts TagMark in front
void UntagEntry(DirEntry& entry);   // deletes the first character

// Every entry of the side free, its Next 1; for Source also MarkedCount 0.
void InitTable(ListSide side);
// True when the side's table takes no more entries: at 254 with the
// limits, never without them.
bool TableFull(ListSide side);
// Stores the text at the side's Next and advances Next; the entry at the
// new Next reads as free.
void AppendEntry(ListSide side, DirEntry text);
// `to` becomes a copy of the entries 1 to Next - 1 of `from`, with its Next.
void CopyTable(ListSide from, ListSide to);
