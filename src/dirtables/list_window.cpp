// SPDX-License-Identifier: MIT
// The list panels of the two sides: their headings, the painting of a page,
// the list pointer and its movement, shared by the browser and the picker.
#include "dirtables/list_window.h"

#include <string>

#include "platform/console/console.h"
#include "screen/field_text.h"
#include "screen/panels.h"

namespace {

// Where one side draws its heading, entry count and list; the functions below take a ListSide and
// look the rest up through PlacesOf.
struct SidePlaces {
  int HeadingColumn;
  int CountColumn;
  PanelSpec ListPanel;
  uint8_t NameColour;
  const char* Heading;
};

constexpr int HeadingRow = 3;
constexpr SidePlaces SourcePlaces = {2, 13, {2, 4, 25, 23, 15, 0, Red}, Red, " SOURCE "};
constexpr SidePlaces TargetPlaces = {30, 41, {30, 4, 53, 23, 15, Red, Black}, Black, " TARGET "};

const SidePlaces& PlacesOf(ListSide side) {
  return side == ListSide::Source ? SourcePlaces : TargetPlaces;
}

constexpr int MarkedCountRow = 24;
constexpr int MarkedCountColumn = 6;
// Written from column 1, so the blanking reaches column 26.
constexpr int MarkedCountBlanks = 26;
// The browser's line with its three trailing blanks ends by column 29,
// before the target line.
constexpr int MarkedLineLastColumn = 29;
// The entry count ends with the heading's blanks, 14 cells from its column.
constexpr size_t EntryCountWidth = 14;

// Rounds up: PageSize entries make one page, one more makes two, and an empty table gives 0.
int LastPage(int count) { return (count + PageSize - 1) / PageSize; }

// Shows page q of the side with the pointer on its first row.
void ShowPageFromTop(ListSide side, int page, int& row) {
  SidePage(side) = page;
  ShowPage(side, page);
  row = 1;
  DrawPointer(row);
}

}  // namespace

// SideNext is the index after the last entry and entries start at 1, so a next index of 4 means
// three entries.
int EntryCount(ListSide side) {
  int next = SideNext(side);
  return next > 1 ? next - 1 : 0;
}

int IndexOf(int page, int row) { return PageSize * (page - 1) + row; }

void ErasePointer(int row) {
  MoveCursor(1, row);
  WriteChar(' ');
}

void DrawListPanel(ListSide side) {
  const SidePlaces& places = PlacesOf(side);
  // Cursor positions count from the text window's corner, so the heading's screen columns hold
  // only with the whole screen current.
  SetTextWindow(1, 1, ScreenColumns, ScreenRows);
  SetBackground(Red);
  SetForeground(Yellow);
  MoveCursor(places.HeadingColumn, HeadingRow);
  // The blanks wipe an older entry count. With a two-character path they cover columns 12 to 26 on
  // the source side, which leaves 14 cells from the count's column 13.
  WriteText(std::string(places.Heading) + SidePath(side) + std::string(15, ' '));
  Panel = places.ListPanel;
  DrawPanel(Panel);
  SelectListWindow(side);
  ClearWindow();
}

void ShowEntryCount(ListSide side) {
  SetTextWindow(1, 1, ScreenColumns, ScreenRows);
  SetBackground(Red);
  SetForeground(White);
  MoveCursor(PlacesOf(side).CountColumn, HeadingRow);
  std::string count = std::to_string(EntryCount(side));
  // The forms run from widest to narrowest: "= 1234 Entries" just fills the 14 cells, while 12345
  // needs the form without the blank after the equals sign.
  WriteText(FirstThatFits({"= " + count + " Entries", "=" + count + " Entries", "= " + count, "=" + count},
                          EntryCountWidth));
}

void SelectListWindow(ListSide side) {
  const PanelSpec& panel = PlacesOf(side).ListPanel;
  // For the source panel this gives columns 4 to 24 and rows 5 to 22, inside the panel's edge.
  SetTextWindow(panel.Left + 2, panel.Top + 1, panel.Right - 1, panel.Bottom - 1);
}

// Works on whatever text window is current, so SelectListWindow has to come first. The pointer is
// wiped and not redrawn, which is left to the caller; an empty table just leaves a cleared window.
void ShowPage(ListSide side, int page) {
  uint8_t nameColour = PlacesOf(side).NameColour;
  SetBackground(LightGrey);
  ClearWindow();
  SetForeground(nameColour);
  int count = EntryCount(side);
  int first = IndexOf(page, 1);
  int last = first + PageSize - 1;
  if (last > count) last = count;
  const DirTable& table = SideTable(side);
  size_t width = static_cast<size_t>(TextWindow.Right - TextWindow.Left + 1);
  for (int index = first, row = 1; index <= last; ++index, ++row) {
    const DirEntry& entry = table.Entry[index];
    MoveCursor(1, row);
    WriteText("  ");
    if (IsTagged(entry)) {
      SetForeground(Yellow);
      WriteChar(TagArrow);
      SetForeground(nameColour);
    } else {
      WriteChar(' ');
    }
    // The indentation and the name end at the window's edge: one entry, one
    // row, whatever the depth and the length of the name.
    int level = EntryLevel(entry);
    // A level 3 entry is indented by two blanks; level 1 and below by none.
    std::string rest(level > 1 ? static_cast<size_t>(level - 1) : 0, ' ');
    rest += EntryName(entry);
    // Three cells are already used by the pointer, the blank beside it and the tag, so a 21-column
    // window leaves 18 for the indentation and name.
    if (rest.size() > width - 3) rest.resize(width - 3);
    WriteText(rest);
  }
}

// Returns true for a movement key even when the pointer cannot move, so the caller does not treat
// it as a command. The page is kept in SidePage and the row in the caller's variable.
bool MovePointer(ListSide side, uint8_t scanCode, int& row) {
  int count = EntryCount(side);
  int page = SidePage(side);
  int last = LastPage(count);
  switch (scanCode) {
    case ScanDown: {
      ErasePointer(row);
      bool onLastEntry = page == last && IndexOf(page, row) >= count;
      if (row >= PageSize || onLastEntry) {
        if (count > PageSize * page) {
          ShowPageFromTop(side, page + 1, row);
          return true;
        }
        // With no further page the pointer wraps to the top of this page, not to page 1: on page 2
        // of PageSize + 2 entries, row 2 goes to row 1.
        row = 1;
      } else {
        ++row;
      }
      DrawPointer(row);
      return true;
    }
    case ScanUp:
      ErasePointer(row);
      if (row <= 1) {
        if (page > 1) {
          SidePage(side) = page - 1;
          ShowPage(side, SidePage(side));
          // A page with another one after it is full, so its last row holds an entry.
          row = PageSize;
        } else {
          // Up from the top of page 1 wraps within that page: 5 entries give row 5, more than
          // PageSize give the bottom row.
          row = count <= PageSize ? (count > 0 ? count : 1) : PageSize;
        }
      } else {
        --row;
      }
      DrawPointer(row);
      return true;
    case ScanHome:
      if (page > 1) ShowPageFromTop(side, 1, row);
      return true;
    // Goes to the first row of the last page, not to the last entry; on the last page the pointer
    // stays put.
    case ScanEnd:
      if (count > 0 && page != last) ShowPageFromTop(side, last, row);
      return true;
    case ScanPageUp:
      if (page > 1) ShowPageFromTop(side, page - 1, row);
      return true;
    case ScanPageDown:
      if (count > PageSize * page) ShowPageFromTop(side, page + 1, row);
      return true;
    default:
      return false;
  }
}

void ShowMarkedCount() {
  SetTextWindow(1, 1, ScreenColumns, ScreenRows);
  SetForeground(White);
  SetBackground(Blue);
  if (MarkedCount > 0) {
    MoveCursor(MarkedCountColumn, MarkedCountRow);
    // The three trailing blanks wipe what a longer count left behind, as when 10 becomes 9.
    WriteText(MarkedCountText(MarkedCount, 3, MarkedLineLastColumn));
  } else {
    MoveCursor(1, MarkedCountRow);
    WriteText(std::string(MarkedCountBlanks, ' '));
  }
}

void DrawPointer(int row) {
  SetForeground(White);
  MoveCursor(1, row);
  WriteChar(ListPointer);
}

void ClearPointerCells(int row) {
  MoveCursor(1, row);
  WriteText("  ");
}

void EnterList(ListSide side) {
  SetBackground(Blue);
  SetTextWindow(56, 2, 78, 23);
  // Clears the menu area, so the list window is selected only afterwards; the list itself is not
  // repainted.
  ClearWindow();
  SetBackground(LightGrey);
  SelectListWindow(side);
  DrawPointer(1);
}

// The text has 21 cells, columns 6 to 26. A five-digit count fills them in the full form, and
// three blanks then end at column 29.
std::string MarkedCountText(int count, size_t blanks, int lastColumn) {
  std::string number = std::to_string(count);
  std::string text = FirstThatFits({"* " + number + " Dirs Marked *", "*" + number + " Dirs Marked*",
                                    number + " Dirs Marked", number + " Dirs", number},
                                   static_cast<size_t>(MarkedCountBlanks - MarkedCountColumn + 1));
  text += std::string(blanks, ' ');
  // The test comes before the cast because a negative difference would turn into a huge size_t.
  size_t room = lastColumn >= MarkedCountColumn ? static_cast<size_t>(lastColumn - MarkedCountColumn + 1) : 0;
  if (text.size() > room) text.resize(room);
  return text;
}
