// SPDX-License-Identifier: MIT
// The source list browser.
#include "dirtables/list_browser.h"

#include <string>

#include "dirtables/list_window.h"
#include "dirtables/target_picker.h"
#include "platform/console/console.h"
#include "screen/key_prompt.h"
#include "screen/message_line.h"

namespace {

// Names the right arrow, which BrowseSource acts on only in Mirror mode.
constexpr const char* MirrorHelp =
    "UP,DN,HME,END,Up/Dn Arw,Rgt Arw to swtch windws,T/Tag & Untag,ESC";
constexpr const char* RemoveHelp = "UP,DN,HME,END,Up/Dn Arw,T/Tag & Untag,ESC";

// "TtUu", NUL, "GHPO", Esc, "MI": every extended key passes through the NUL.
const std::string BrowserKeys("TtUu\0GHPO\x1bMI", 12);

// Untags the entry under the pointer when it is tagged; in Remove mode its
// ancestors lose their tags too.
void UntagUnderPointer(BrowseMode mode, int row, int index) {
  DirEntry& entry = SourceList.Entry[index];
  UntagEntry(entry);
  if (MarkedCount > 0) --MarkedCount;
  SetForeground(Yellow);
  // Column 3 is the tag cell: ShowPage paints two blanks for the pointer and then the mark.
  MoveCursor(3, row);
  WriteChar(' ');
  if (mode == BrowseMode::Remove) UntagAncestors(index);
}

void ToggleUnderPointer(BrowseMode mode, int row) {
  MoveCursor(3, row);
  SetForeground(Yellow);
  int index = IndexOf(SourcePage, row);
  DirEntry& entry = SourceList.Entry[index];
  if (IsTagged(entry)) {
    UntagUnderPointer(mode, row, index);
  } else {
    TagEntry(entry);
    ++MarkedCount;
    MoveCursor(3, row);
    WriteChar(TagArrow);
    // In Remove mode a tag covers the whole subtree: tagging spreads down to the descendants here,
    // and untagging spreads up to the ancestors in UntagUnderPointer.
    if (mode == BrowseMode::Remove) TagDescendants(index);
  }
  // Must come last, because the two spreading calls may repaint the page, and ShowPage clears the
  // window along with the pointer.
  DrawPointer(row);
}

bool AnyEntryTagged() {
  int count = EntryCount(ListSide::Source);
  for (int index = 1; index <= count; ++index) {
    if (IsTagged(SourceList.Entry[index])) return true;
  }
  return false;
}

}  // namespace

void BrowseSource(BrowseMode mode) {
  const char* help = mode == BrowseMode::Mirror ? MirrorHelp : RemoveHelp;
  ShowMessage(help);
  EnterList(ListSide::Source);
  int row = 1;
  bool finished = false;
  while (!finished) {
    SetForeground(White);
    KeySet = BrowserKeys;
    KeyPrompt(KeySet, KeyChar, KeyExt);
    if (KeyExt == ScanRight) {
      if (mode == BrowseMode::Mirror && TargetNext >= 2) {
        ErasePointer(row);
        SelectListWindow(ListSide::Target);
        PickTargetDir();
        ShowMessage(MirrorHelp);
        SelectListWindow(ListSide::Source);
        SetBackground(LightGrey);
        DrawPointer(row);
      }
      continue;
    }
    if (KeyExt != 0 && MovePointer(ListSide::Source, KeyExt, row)) continue;
    switch (UpperKeyChar()) {
      case KeyEsc:
        ClearPointerCells(row);
        finished = true;
        break;
      case 'T':
        ToggleUnderPointer(mode, row);
        break;
      case 'U': {
        // U takes the tag off the entry under the pointer, as T does on a
        // tagged entry; an untagged entry stays as it is.
        int index = IndexOf(SourcePage, row);
        if (IsTagged(SourceList.Entry[index])) {
          UntagUnderPointer(mode, row, index);
          DrawPointer(row);
        }
        break;
      }
      default:
        break;
    }
    ShowMarkedCount();
    SelectListWindow(ListSide::Source);
    SetBackground(LightGrey);
  }
  TagsPresent = AnyEntryTagged();
}

// Walks back through the table, taking the nearest earlier entry one level up as the parent, so a
// directory must be listed before its subdirectories. With levels 1, 2, 3, 3 and index 4 it visits
// entry 2 and then entry 1.
void UntagAncestors(int index) {
  DirEntry& entry = SourceList.Entry[index];
  if (IsTagged(entry)) UntagEntry(entry);
  int level = EntryLevel(entry);
  int at = index;
  bool changed = false;
  while (level - 1 > 0) {
    --level;
    while (at > 1 && EntryLevel(SourceList.Entry[at]) != level) --at;
    DirEntry& parent = SourceList.Entry[at];
    // The search back stops at entry 1 even when its level does not match; there is then no parent
    // to untag.
    if (EntryLevel(parent) != level) break;
    if (IsTagged(parent)) {
      UntagEntry(parent);
      if (MarkedCount > 0) --MarkedCount;
      changed = true;
    }
  }
  if (changed) ShowPage(ListSide::Source, SourcePage);
}

// The descendants are the unbroken run of deeper entries after index. With levels 1, 2, 3, 3, 2
// and index 2, entries 3 and 4 are tagged and entry 5 ends the run.
void TagDescendants(int index) {
  int level = EntryLevel(SourceList.Entry[index]);
  int count = EntryCount(ListSide::Source);
  bool changed = false;
  for (int at = index + 1; at <= count; ++at) {
    DirEntry& entry = SourceList.Entry[at];
    if (EntryLevel(entry) <= level) break;
    // Entries tagged earlier are passed over so that MarkedCount does not count them twice.
    if (!IsTagged(entry)) {
      TagEntry(entry);
      ++MarkedCount;
      changed = true;
    }
  }
  if (changed) ShowPage(ListSide::Source, SourcePage);
}
