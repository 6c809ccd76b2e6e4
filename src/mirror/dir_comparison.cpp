// Finding the tagged source directories that are missing below the target
// directory, having them created, and rescanning the target drive.
#include "mirror/dir_comparison.h"

#include <string>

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

bool OnTarget(const std::string& path) {
  for (int index = 1; index <= TargetNext; ++index) {
    if (Without(TargetList.Entry[index], 2) == path) return true;
  }
  return false;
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

}  // namespace

void CompareDirectories() {
  PopupTitle.clear();
  PopupSmall();
  CentreText("Comparing Directories...");
  Delay(500);

  CreateList.clear();
  for (int index = 1; index < SourceNext; ++index) {
    const DirEntry& entry = SourceList.Entry[index];
    if (!IsTagged(entry)) continue;
    std::string relative = Without(entry, 3);
    if (!OnTarget(TargetDir + relative)) CreateList.push_back(relative);
  }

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
