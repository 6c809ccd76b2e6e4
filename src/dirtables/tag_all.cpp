// SPDX-License-Identifier: MIT
// Tagging and untagging the whole source list, entry by entry in a pop-up.
#include "dirtables/tag_all.h"

#include <string>

#include "dirtables/dir_tables.h"
#include "dirtables/list_window.h"
#include "platform/console/console.h"
#include "screen/field_text.h"
#include "screen/key_prompt.h"
#include "screen/message_line.h"
#include "screen/popup_windows.h"

namespace {

constexpr unsigned EntryWaitMs = 50;
constexpr unsigned MessageWaitMs = 2000;
constexpr unsigned AlreadyMarkedHertz = 2500;
constexpr unsigned AlreadyMarkedToneMs = 40;
constexpr unsigned NoneTaggedHertz = 1500;
constexpr unsigned NoneTaggedToneMs = 50;

constexpr int MarkedCountRow = 24;
constexpr int MarkedCountColumn = 6;
// Used in two ways that agree: as the last column of the text in TagAll and as the number of
// blanks from column 1 in UntagAll.
constexpr int MarkedCountBlanks = 26;

// The entry's path centred on the pop-up's first row; a path wider than the
// interior shows its end.
void ShowEntryInPopup(const DirEntry& entry) {
  size_t width = static_cast<size_t>(TextWindow.Right - TextWindow.Left + 1);
  // Two cells fewer than the interior, which leaves room for one blank on either side of the
  // longest path.
  CentreText(PathTail(entry, width - 2));
}

// Leaves the pop-up open; the caller waits and then calls ClosePopup.
void ShowSmallNote(const char* text) {
  PopupTitle = "";
  PopupSmall();
  CentreText(text);
}

// Resets SourcePage along with the display, so that IndexOf matches the rows shown. No pointer is
// drawn; EnterList does that when browsing starts.
void ShowFirstPage() {
  SelectListWindow(ListSide::Source);
  SetBackground(LightGrey);
  SourcePage = 1;
  ShowPage(ListSide::Source, 1);
}

}  // namespace

void TagAll() {
  int count = EntryCount(ListSide::Source);
  if (count == 0) return;
  // A single existing tag is enough to refuse: the tone sounds and nothing more is tagged. The
  // note below appears in both cases.
  if (TagsPresent) {
    PlayTone(AlreadyMarkedHertz, AlreadyMarkedToneMs);
  } else {
    PopupTitle = " MARKING DIRECTORY ";
    PopupWide();
    for (int index = 1; index <= count; ++index) {
      DirEntry& entry = SourceList.Entry[index];
      ClearWindow();
      ShowEntryInPopup(entry);
      ClearToLineEnd();
      Delay(EntryWaitMs);
      if (!IsTagged(entry)) TagEntry(entry);
    }
    TagsPresent = true;
    // The loop has left each entry tagged, so the count is set outright instead of being raised
    // entry by entry.
    MarkedCount = count;
    // Closed before the count line and list are drawn, as they belong to the screen beneath the
    // pop-up.
    ClosePopup();
    SetTextWindow(1, 1, ScreenColumns, ScreenRows);
    SetBackground(Blue);
    SetForeground(Yellow);
    MoveCursor(MarkedCountColumn, MarkedCountRow);
    WriteText(MarkedCountText(MarkedCount, 0, MarkedCountBlanks));
    ShowFirstPage();
  }
  ShowSmallNote("Directories are Marked!");
  Delay(MessageWaitMs);
  ClosePopup();
}

void UntagAll() {
  if (!TagsPresent) {
    if (UpperKeyChar() == 'U') {
      ShowSmallNote("NO directories are tagged!");
      PlayTone(NoneTaggedHertz, NoneTaggedToneMs);
      Delay(MessageWaitMs);
      ClosePopup();
    }
    return;
  }
  PopupTitle = " UNMARKING DIRECTORY ";
  PopupWide();
  int count = EntryCount(ListSide::Source);
  for (int index = 1; index <= count; ++index) {
    DirEntry& entry = SourceList.Entry[index];
    if (!IsTagged(entry)) continue;
    ClearWindow();
    ShowEntryInPopup(entry);
    Delay(EntryWaitMs);
    ClearToLineEnd();
    UntagEntry(entry);
  }
  ClosePopup();
  TagsPresent = false;
  SetTextWindow(1, 1, ScreenColumns, ScreenRows);
  SetBackground(Blue);
  MoveCursor(1, MarkedCountRow);
  WriteText(std::string(MarkedCountBlanks, ' '));
  MarkedCount = 0;
  ShowFirstPage();
}
