// SPDX-License-Identifier: MIT
// Finding the tagged source directories that are missing below the target
// directory, having them created, and rescanning the target drive.
#include "mirror/dir_comparison.h"

#include <string>
#include <string_view>
#include <unordered_set>

#include "dirtables/dir_tables.h"
#include "dirtables/drive_scan.h"
#include "dirtables/list_window.h"
#include "mirror/dir_grafting.h"
#include "platform/console/console.h"
#include "screen/message_line.h"
#include "screen/popup_windows.h"

namespace {

// The entry without its first characters; empty when it is shorter.
std::string Without(const DirEntry& entry, size_t count) {
  return entry.size() > count ? entry.substr(count) : std::string();
}

// The target entries 1 to TargetNext without their drive letter and
// colon, for the exact comparison of every tagged path at once; views of
// the entries, which stay as they are while the set is used.
std::unordered_set<std::string_view> TargetPaths() {
  std::unordered_set<std::string_view> paths;
  paths.reserve(static_cast<size_t>(TargetNext) + 1);
  for (int index = 1; index <= TargetNext && index < static_cast<int>(TargetList.Entry.size());
       ++index) {
    std::string_view entry = TargetList.Entry[index];
    paths.insert(entry.size() > 2 ? entry.substr(2) : std::string_view());
  }
  return paths;
}

// The picked target directory's entry without its mark; empty when none is
// marked.
DirEntry PickedEntry() {
  DirEntry picked;
  for (int index = 1; index < TargetNext; ++index) {
    if (IsTagged(TargetList.Entry[index])) picked = Without(TargetList.Entry[index], 1);
  }
  return picked;
}

// Marks the rescanned entry of the picked directory again, found by its
// path; the pick is dropped when the directory is gone.
void MarkPickAgain(const DirEntry& picked) {
  if (!picked.empty()) {
    for (int index = 1; index < TargetNext; ++index) {
      DirEntry& entry = TargetList.Entry[index];
      if (entry == picked) {
        TagEntry(entry);
        TargetDir = Without(entry, 3);
        return;
      }
    }
  }
  TargetDir.clear();
  TargetDirPicked = false;
}

// CreateList: the tagged source paths in table order that are missing
// below TargetDir on the target.
void FillCreateList() {
  CreateList.clear();
  const std::unordered_set<std::string_view> onTarget = TargetPaths();
  for (int index = 1; index < SourceNext; ++index) {
    const DirEntry& entry = SourceList.Entry[index];
    if (!IsTagged(entry)) continue;
    std::string relative = Without(entry, 3);
    if (onTarget.count(TargetDir + relative) == 0) CreateList.push_back(relative);
  }
}

}  // namespace

void CompareDirectories() {
  PopupTitle.clear();
  PopupSmall();
  CentreText("Comparing Directories...");
  Delay(500);

  FillCreateList();

  CreateDirectories(CreateList);
  if (!DirsCreated) return;

  DirEntry picked = PickedEntry();
  InitTable(ListSide::Target);
  ShowMessage("Reprocessing the Target Drive...");
  DrawListPanel(ListSide::Target);
  ScanDrive(TargetPath, ListSide::Target);
  MarkPickAgain(picked);

  TargetPage = 1;
  ShowPage(ListSide::Target, 1);
  ShowEntryCount(ListSide::Target);
  ShowMessage("Select a menu option.");
}
