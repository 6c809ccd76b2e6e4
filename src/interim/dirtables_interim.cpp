#include "dirtables/dir_tables.h"
#include "dirtables/drive_scan.h"
#include "dirtables/list_browser.h"
#include "dirtables/tag_all.h"
#include "dirtables/target_picker.h"

[[gnu::weak]] DirTable SourceList;
[[gnu::weak]] DirTable TargetList;
[[gnu::weak]] uint8_t SourceNext = 1;
[[gnu::weak]] uint8_t TargetNext = 1;
[[gnu::weak]] std::string SourcePath;
[[gnu::weak]] std::string TargetPath;
[[gnu::weak]] uint8_t ScanDepth = 0;
[[gnu::weak]] uint8_t MarkedCount = 0;
[[gnu::weak]] uint8_t SourcePage = 1;
[[gnu::weak]] uint8_t TargetPage = 1;
[[gnu::weak]] bool TagsPresent = false;
[[gnu::weak]] std::string TargetDir;
[[gnu::weak]] bool TargetDirPicked = false;
[[gnu::weak]] void ResetDirTables() {}
[[gnu::weak]] DirTable& SideTable(ListSide side) { return side == ListSide::Source ? SourceList : TargetList; }
[[gnu::weak]] uint8_t& SideNext(ListSide side) { return side == ListSide::Source ? SourceNext : TargetNext; }
[[gnu::weak]] uint8_t& SidePage(ListSide side) { return side == ListSide::Source ? SourcePage : TargetPage; }
[[gnu::weak]] const std::string& SidePath(ListSide side) {
  return side == ListSide::Source ? SourcePath : TargetPath;
}
[[gnu::weak]] int EntryLevel(const DirEntry&) { return 0; }
[[gnu::weak]] bool IsTagged(const DirEntry& entry) { return !entry.empty() && entry[0] == TagMark; }
[[gnu::weak]] std::string EntryName(const DirEntry& entry) { return entry; }
[[gnu::weak]] void TagEntry(DirEntry&) {}
[[gnu::weak]] void UntagEntry(DirEntry&) {}
[[gnu::weak]] void InitTable(ListSide) {}
[[gnu::weak]] void ScanDrive(const std::string&, ListSide) {}
[[gnu::weak]] void DrawListPanel(ListSide) {}
[[gnu::weak]] void ShowEntryCount(ListSide) {}
[[gnu::weak]] void ShowPage(ListSide, uint8_t) {}
[[gnu::weak]] void SelectListWindow(ListSide) {}
[[gnu::weak]] bool MovePointer(ListSide, uint8_t, int&) { return false; }
[[gnu::weak]] void ShowMarkedCount() {}
[[gnu::weak]] void BrowseSource(BrowseMode) {}
[[gnu::weak]] void UntagAncestors(int) {}
[[gnu::weak]] void TagDescendants(int) {}
[[gnu::weak]] void PickTargetDir() {}
[[gnu::weak]] void ShowTargetLine(const std::string&) {}
[[gnu::weak]] void TagAll() {}
[[gnu::weak]] void UntagAll() {}
