// SPDX-License-Identifier: MIT
// The mirror menu: drives, tagging, the target pick, Include ROOT Dir and
// the mirroring of the tagged directories, with the same-drive exchange of
// the lists.
#include "shell/mirror_menu.h"

#include <string>

#include "dirtables/dir_tables.h"
#include "dirtables/list_browser.h"
#include "dirtables/list_window.h"
#include "dirtables/tag_all.h"
#include "dirtables/target_picker.h"
#include "mirror/dir_comparison.h"
#include "mirror/dir_grafting.h"
#include "mirror/transfer_driver.h"
#include "platform/console/console.h"
#include "platform/dos/basics/dos_services.h"
#include "screen/key_prompt.h"
#include "screen/message_line.h"
#include "screen/panels.h"
#include "screen/popup_windows.h"
#include "shell/drive_selection.h"
#include "shell/menu_drawing.h"
#include "dirtables/program_flags.h"
#include "shell/title_screen.h"

namespace {

// Drives the mirror workflow: MirrorMenu makes sure both drives are chosen, then dispatches keys
// to the list browser, the target picker and the transfer. The steps share state through the two
// directory tables, MarkedCount, TagsPresent and TargetDir, so tagging and picking come before key
// M. When both sides name the same drive, the two tables describe one tree, and AdoptTargetList
// brings the source table into line with the target's after a change.
constexpr PanelSpec MirrorMenuPanel = {57, 3, 77, 21, Cyan, Yellow, White};

constexpr MenuItem MirrorMenuItems[] = {
    {" S", "elect Drives"},      {" G", "rab All Dir"},     {" T", "ag a Dir"},
    {" U", "ntag all Dirs"},     {" P", "ick Target Dir"},  {" M", "irror Tagged Dirs"},
    {" I", "nclude ROOT Dir"},   {" ESC", " to Main Menu!"},
};
constexpr int MirrorMenuItemCount = sizeof(MirrorMenuItems) / sizeof(MirrorMenuItems[0]);

// The leading blank of the item " I", where the check mark stands.
constexpr int CheckMarkColumn = 58;
// Include ROOT Dir is the seventh item, on window row 2 + 6 * 2 = 14, which is screen row 17 with
// the window's first row at 4. Moving the panel or reordering the items means changing this value.
constexpr int CheckMarkRow = 17;
constexpr uint8_t CheckMark = 251;

constexpr unsigned RefusalHertz = 1000;
constexpr unsigned RefusalToneMs = 100;
constexpr unsigned NothingTaggedHertz = 1500;
constexpr unsigned NothingTaggedToneMs = 50;
constexpr unsigned MessageWaitMs = 2000;

constexpr int DirsMarkedRow = 24;
constexpr int DirsMarkedColumn = 6;
constexpr int DirsMarkedBlanks = 29;
// The six trailing blanks reach column 30 with a count of three digits and
// no further with a wider one.
constexpr int DirsMarkedLastColumn = 30;

// The position constants are screen coordinates, so the full-screen window is selected first, and
// it stays selected on return.
void DrawCheckMark(bool on) {
  SetTextWindow(1, 1, ScreenColumns, ScreenRows);
  SetBackground(LightGrey);
  SetForeground(on ? BlinkingYellow : Yellow);
  MoveCursor(CheckMarkColumn, CheckMarkRow);
  WriteChar(on ? CheckMark : ' ');
}

void DrawMirrorMenu() {
  SetTextWindow(56, 2, 78, 23);
  SetBackground(Blue);
  ClearWindow();
  Panel = MirrorMenuPanel;
  DrawPanel(Panel);
  WriteMenuTitle("  * Mirror Menu *");
  // WriteMenuTitle leaves the cyan background set, so this carries the title band on to the right
  // edge.
  ClearToLineEnd();
  WriteMenuItems(MirrorMenuItems, MirrorMenuItemCount);
  // Drawn after the items, since writing them puts a blank in the mark's cell.
  if (IncludeRoot) DrawCheckMark(true);
}

void Refuse(const char* message) {
  PopupTitle = "";
  PopupSmall();
  CentreText(message);
  PlayTone(RefusalHertz, RefusalToneMs);
  Delay(MessageWaitMs);
  ClosePopup();
}

// Goes back to page 1 because the list may have been replaced by a shorter one, in which the old
// page number need not exist. RedrawTargetSide keeps the current page instead.
void RedrawWholeSide(ListSide side) {
  DrawListPanel(side);
  SidePage(side) = 1;
  ShowPage(side, 1);
  ShowEntryCount(side);
}

void RedrawTargetSide() {
  DrawListPanel(ListSide::Target);
  ShowPage(ListSide::Target, TargetPage);
  ShowEntryCount(ListSide::Target);
  ShowTargetLine(TargetDir);
}

bool SameDriveLetter() {
  // The empty checks come first so that index 0 is read only from a path that has a drive letter.
  // A side without a path never counts as the same drive.
  return !SourcePath.empty() && !TargetPath.empty() && SourcePath[0] == TargetPath[0];
}

// Key M. True when the transfer ran and the menu is to be drawn again.
bool MirrorTaggedDirs() {
  if (!TagsPresent) {
    PopupTitle = "";
    PopupWide();
    CentreText("YOU MUST GRAB OR TAG DIRECTORIES FIRST");
    PlayTone(NothingTaggedHertz, NothingTaggedToneMs);
    Delay(MessageWaitMs);
    ClosePopup();
    return false;
  }
  // Two letters for one tree (the same directory, or one inside the
  // other): a mirror would overwrite files before it has read them.
  if (!SameDriveLetter() && !SourcePath.empty() && !TargetPath.empty() &&
      DrivesOverlap(SourcePath[0], TargetPath[0])) {
    PopupTitle = "";
    PopupWide();
    CentreText("SOURCE AND TARGET DRIVES OVERLAP: CANNOT MIRROR");
    PlayTone(NothingTaggedHertz, NothingTaggedToneMs);
    Delay(MessageWaitMs);
    ClosePopup();
    return false;
  }
  CompareDirectories();
  // Files of the source drive onto its own root: nothing to transfer.
  if (TargetDir.empty() && SameDriveLetter()) return false;

  PopupTitle = " PREPARE FOR FILE TRANSFER ";
  PopupWide();
  CentreText("TRANSFER FILES FROM TAGGED DIRECTORIES TO TARGET DISK? Y/N");
  int answer = 0;
  // Keys other than Y and N are ignored and the question waits on, so no stray key can start or
  // cancel the transfer.
  while (answer != 'Y' && answer != 'N') {
    KeySet.clear();
    KeyPrompt(KeySet, KeyChar, KeyExt);
    answer = UpperKeyChar();
  }
  bool transferred = answer == 'Y';
  if (transferred) {
    ClearWindow();
    TransferTagged();
    // This repaints the screen and drops the window stack, which is why there is no ClosePopup on
    // this path and why both lists and the target line are drawn again below.
    ShowTitleScreen();
    // Must come before the redraw, or the source side would show the old list.
    if (SameDriveLetter()) AdoptTargetList();
    RedrawWholeSide(ListSide::Source);
    RedrawWholeSide(ListSide::Target);
    ShowTargetLine(TargetDir);
  } else {
    ClosePopup();
    // Answering No does not undo directories already created. On a shared drive the source list
    // would lack them, so it takes over the target list here too.
    if (SameDriveLetter() && DirsCreated) {
      AdoptTargetList();
      RedrawWholeSide(ListSide::Source);
      DirsCreated = false;
      MarkedCount = 0;
    }
  }
  ShowDirsMarkedLine();
  return transferred;
}

}  // namespace

void MirrorMenu() {
  // The main menu clears the target side of the screen, so a target chosen earlier has to be
  // painted again on entry.
  if (TargetSelected) RedrawTargetSide();
  if (!SourceSelected) SelectSourceDrive();
  if (!TargetSelected) SelectTargetDrive();
  bool redraw = true;
  for (;;) {
    if (redraw) DrawMirrorMenu();
    redraw = false;
    ShowMenuPrompt();
    KeySet = "PpSsGgTtMmUuIi\x1b";
    KeyPrompt(KeySet, KeyChar, KeyExt);
    switch (UpperKeyChar()) {
      case 'S':
        SelectDrives();
        redraw = true;
        break;
      case 'G':
        // Entries start at index 1 and SourceNext is the next free one: 1 means an empty list, and
        // five directories give 6.
        if (SourceNext >= 2) {
          TagAll();
        } else {
          Refuse("NO DIRECTORIES TO GRAB!");
        }
        break;
      case 'T':
        if (SourceNext >= 2) {
          BrowseSource(BrowseMode::Mirror);
          // The browser blanks the menu area on its way, so the menu must be drawn again.
          redraw = true;
        } else {
          Refuse("NO DIRECTORIES TO TAG!");
        }
        break;
      case 'U':
        if (SourceNext >= 2) {
          UntagAll();
        } else {
          Refuse("NO DIRECTORIES TO UNTAG!");
        }
        break;
      case 'P':
        if (TargetNext >= 2) {
          PickTargetDir();
          redraw = true;
        } else {
          Refuse("NO TARGET DIRECTORIES!");
        }
        break;
      case 'M':
        if (MirrorTaggedDirs()) redraw = true;
        break;
      case 'I':
        IncludeRoot = !IncludeRoot;
        DrawCheckMark(IncludeRoot);
        break;
      case KeyEsc:
        return;
      default:
        break;
    }
  }
}

void AdoptTargetList() {
  TagsPresent = false;
  CopyTable(ListSide::Target, ListSide::Source);
  MarkedCount = 0;
  // The copied entries can carry the mark of a picked target directory, which would otherwise
  // count as a source tag. Index 0 holds no entry, and SourceNext itself is free.
  for (int index = 1; index < SourceNext; ++index) {
    DirEntry& entry = SourceList.Entry[index];
    if (IsTagged(entry)) UntagEntry(entry);
  }
}

void ShowDirsMarkedLine() {
  SetTextWindow(1, 1, ScreenColumns, ScreenRows);
  SetForeground(White);
  SetBackground(Blue);
  if (MarkedCount > 0) {
    MoveCursor(DirsMarkedColumn, DirsMarkedRow);
    WriteText(MarkedCountText(MarkedCount, 6, DirsMarkedLastColumn));
  } else {
    MoveCursor(1, DirsMarkedRow);
    WriteText(std::string(DirsMarkedBlanks, ' '));
  }
}
