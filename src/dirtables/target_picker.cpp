// SPDX-License-Identifier: MIT
// The target directory picker on the target list, and the target line.
#include "dirtables/target_picker.h"

#include <string>

#include "dirtables/dir_tables.h"
#include "dirtables/list_window.h"
#include "platform/console/console.h"
#include "screen/key_prompt.h"
#include "screen/message_line.h"
#include "screen/popup_windows.h"

namespace {

constexpr const char* PickerHelp = "UP,DN,HME,END,Up/Dn Arw, T/Tag U/Utag,ESC";
// "TtUu", NUL, "GHPO", Esc, "KI": every extended key passes through the NUL.
const std::string PickerKeys("TtUu\0GHPO\x1bKI", 12);

constexpr unsigned RefusalHertz = 1200;
constexpr unsigned RefusalToneMs = 30;
constexpr unsigned AlreadySelectedWaitMs = 2000;
constexpr unsigned SelectionErrorWaitMs = 2500;

constexpr int TargetLineRow = 24;
constexpr int TargetLineColumn = 30;
constexpr size_t ShortestCutDir = 33;  // from this length the line shows the end

void ShowRefusal(const char* title, const char* message, unsigned waitMs) {
  PopupTitle = title;
  PopupMedium();
  CentreText(message);
  PlayTone(RefusalHertz, RefusalToneMs);
  Delay(waitMs);
  ClosePopup();
}

// Allows one pick at a time. An existing pick is refused first, even on the picked entry itself,
// so changing it means pressing U on that entry before T on another.
void PickUnderPointer(int row) {
  DirEntry& entry = TargetList.Entry[PageSize * (TargetPage - 1) + row];
  if (TargetDirPicked) {
    ShowRefusal("", "TARGET DIRECTORY IS ALREADY SELECTED.", AlreadySelectedWaitMs);
  } else if (IsTagged(entry)) {
    // Only the picked entry carries the mark.
  } else if (EntryLevel(entry) <= 1) {
    SetForeground(Yellow);
    MoveCursor(3, row);
    WriteChar(TagArrow);
    // Drops the drive letter and colon, so "C:\DATA" gives "\DATA". This has to precede TagEntry,
    // which puts its mark in front of the path and would shift the text by one character.
    TargetDir = entry.size() > 2 ? entry.substr(2) : std::string();
    TagEntry(entry);
    TargetDirPicked = true;
  } else {
    ShowRefusal(" SELECTION ERROR ", "DIRECTORY CANNOT BE MORE THAN ONE LEVEL FROM ROOT",
                SelectionErrorWaitMs);
  }
  DrawPointer(row);
}

// Only the picked entry's mark clears TargetDir and TargetDirPicked together; on another entry U
// just redraws the blank tag cell and the pointer.
void UnpickUnderPointer(int row) {
  SetForeground(White);
  MoveCursor(3, row);
  WriteChar(' ');
  DirEntry& entry = TargetList.Entry[PageSize * (TargetPage - 1) + row];
  if (IsTagged(entry)) {
    UntagEntry(entry);
    TargetDir.clear();
    TargetDirPicked = false;
  }
  DrawPointer(row);
}

}  // namespace

void PickTargetDir() {
  EnterList(ListSide::Target);
  int row = 1;
  bool finished = false;
  while (!finished) {
    ShowMessage(PickerHelp);
    SetBackground(LightGrey);
    SelectListWindow(ListSide::Target);
    SetForeground(White);
    KeySet = PickerKeys;
    KeyPrompt(KeySet, KeyChar, KeyExt);
    if (KeyExt == ScanLeft) {
      ClearPointerCells(row);
      break;
    }
    if (KeyExt != 0 && MovePointer(ListSide::Target, KeyExt, row)) continue;
    switch (UpperKeyChar()) {
      case KeyEsc:
        ClearPointerCells(row);
        finished = true;
        break;
      case 'T':
        PickUnderPointer(row);
        break;
      case 'U':
        UnpickUnderPointer(row);
        break;
      default:
        break;
    }
    ShowTargetLine(TargetDir);
    SelectListWindow(ListSide::Target);
    SetBackground(LightGrey);
  }
}

void ShowTargetLine(const std::string& dir) {
  SetTextWindow(1, 1, ScreenColumns, ScreenRows);
  SetBackground(Blue);
  SetForeground(White);
  MoveCursor(TargetLineColumn, TargetLineRow);
  if (dir.empty()) {
    WriteText("Target Directory = " + TargetPath + "\\ROOT");
  } else if (dir.size() < ShortestCutDir) {
    WriteText("Target = " + TargetPath + dir);
  } else {
    // Keeps the last 33 characters: a directory of 40 loses its first 7, and one of exactly 33 is
    // shown whole after the dots.
    WriteText("Target = " + TargetPath + "\\..." + dir.substr(dir.size() - ShortestCutDir));
  }
  // Wipes the end of a longer line shown before.
  ClearToLineEnd();
}
