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

using DirEntry = std::string;

inline constexpr int TableSize = 254;   // entries 1 to 254
inline constexpr int PageSize = 17;
inline constexpr char TagMark = '*';
inline constexpr const char* FreeMark = "~";

struct DirTable {
  // Index 0 is unused; 1 to 254 are the table; 255 stays free so that the
  // entry at Next can always be read, also while a transfer's root entry
  // takes entry 254.
  DirEntry Entry[TableSize + 2];
};

enum class ListSide { Source, Target };

extern DirTable SourceList;
extern DirTable TargetList;
extern uint8_t SourceNext;    // next free index; the table holds 1 to Next - 1
extern uint8_t TargetNext;

extern std::string SourcePath;  // drive letter and colon, for example "D:"
extern std::string TargetPath;
extern uint8_t ScanDepth;
extern uint8_t MarkedCount;     // tagged SourceList entries
extern uint8_t SourcePage;      // page shown, from 1
extern uint8_t TargetPage;
extern bool TagsPresent;
extern std::string TargetDir;   // "" for the target root, else "\NAME"
extern bool TargetDirPicked;

// Start values of the variables above; every entry free.
void ResetDirTables();

DirTable& SideTable(ListSide side);
uint8_t& SideNext(ListSide side);
uint8_t& SidePage(ListSide side);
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
