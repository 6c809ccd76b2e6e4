// SPDX-License-Identifier: MIT
// Choosing the source and target drives: the "Select A Drive" submenu, the
// drive prompts with their letter panels, the drive test and the scan.
#include "shell/drive_selection.h"

#include <string>

#include "dirtables/dir_tables.h"
#include "dirtables/drive_scan.h"
#include "dirtables/list_window.h"
#include "dirtables/target_picker.h"
#include "platform/console/console.h"
#include "platform/dos/basics/dos_services.h"
#include "screen/key_prompt.h"
#include "screen/message_line.h"
#include "screen/panels.h"
#include "screen/popup_windows.h"
#include "shell/menu_drawing.h"
#include "dirtables/program_flags.h"

namespace {

// Lets the user pick the source or target drive from a submenu that returns after each choice
// until Esc. Both sides run through SelectDrive, which draws the prompt, reads letters until a
// drive's root can be made current, then scans that drive into the side's table and shows its
// first page. A DriveSide record carries what differs in texts and colour, while the scan step
// resets each side's own global state. Key input passes through the shared KeySet and KeyChar, and
// drawing through Panel.
constexpr PanelSpec DrivePromptPanel = {57, 3, 77, 23, Cyan, Yellow, White};
// The interior runs from row 7 to row 19, 13 rows, exactly enough for A to M; the second panel
// takes N to Z likewise.
constexpr PanelSpec FirstLetterPanel = {61, 6, 65, 20, Black, White, Yellow};
constexpr PanelSpec SecondLetterPanel = {68, 6, 72, 20, Black, White, Yellow};

constexpr MenuItem SelectDriveItems[] = {
    {"   S", "ource Drive"},
    {"   T", "arget Drive"},
    {"   ESC", " to EXIT!"},
};
constexpr int SelectDriveItemCount = sizeof(SelectDriveItems) / sizeof(SelectDriveItems[0]);

constexpr unsigned NotAvailableHertz = 1200;
constexpr unsigned NotAvailableToneMs = 50;
constexpr unsigned NotAvailableWaitMs = 2000;

struct DriveSide {
  ListSide Side;
  uint8_t HeadingColour;
  const char* Heading;
  const char* Prompt;
  const char* Scanning;
};

constexpr DriveSide SourceDrive = {ListSide::Source, Blue, "Select Source Drive",
                                   "Select Source Drive.",
                                   "Scanning Source Drive for Directories..."};
constexpr DriveSide TargetDrive = {ListSide::Target, Red, "Select Target Drive",
                                   "Select Target Drive.",
                                   "Scanning Target Drive for Directories..."};

bool SideSelected(ListSide side) {
  return side == ListSide::Source ? SourceSelected : TargetSelected;
}

void ClearWithBlue(int left, int top, int right, int bottom) {
  SetTextWindow(left, top, right, bottom);
  SetBackground(Blue);
  ClearWindow();
}

void WriteRow(int row, const char* text) {
  MoveCursor(1, row);
  WriteText(text);
  ClearToLineEnd();
}

void DrawDrivePrompt(const DriveSide& drive) {
  // The chosen side's part of the screen is wiped along with the menu area, so SelectDrive has to
  // draw that side again on both ways out, new drive or Esc.
  if (drive.Side == ListSide::Source) {
    ClearWithBlue(1, 3, 26, 24);
  } else {
    ClearWithBlue(29, 3, 54, 24);
    ClearWithBlue(35, 24, 80, 24);
  }
  ClearWithBlue(56, 2, 78, 24);
  Panel = DrivePromptPanel;
  DrawPanel(Panel);
  SetBackground(LightGrey);
  SetForeground(drive.HeadingColour);
  WriteRow(1, drive.Heading);
  if (SideSelected(drive.Side)) WriteRow(2, " ESC for Last Menu");
  // Row 19 is the last row of the interior, and the 19 characters stay one short of its 20
  // columns, so the cursor does not wrap and scroll the panel.
  WriteRow(19, " Press Drive Letter");
  SetTextWindow(1, 1, ScreenColumns, ScreenRows);
  DriveLetterPanels();
}

// The drive's root made current: 0, or the DOS code of the failure.
uint16_t TestDrive(const std::string& candidate) {
  // Takes away an error left by an earlier call, so that the value returned below belongs to
  // ChangeDirectory alone.
  ReadPendingError();
  ChangeDirectory(candidate + "\\");
  return ReadPendingError();
}

void ReportDriveNotAvailable() {
  PopupTitle = "";
  PopupSmall();
  // The pop-up is 40 wide with 38 columns inside, so these 20 characters start at column (38 - 1 -
  // 20) / 2 + 2 = 10.
  CentreText("Drive not available!");
  PlayTone(NotAvailableHertz, NotAvailableToneMs);
  Delay(NotAvailableWaitMs);
  ClosePopup();
}

// Reads keys until a drive letter passes the test (true, with the drive in
// `candidate`) or Esc on a side already selected (false).
bool PromptForDrive(const DriveSide& drive, std::string& candidate) {
  bool letterTyped = false;
  for (;;) {
    ShowMessage(drive.Prompt);
    // The empty set lets every key through, extended ones as 0; the sorting happens below.
    KeySet.clear();
    KeyPrompt(KeySet, KeyChar, KeyExt);
    int key = UpperKeyChar();
    if (key >= 'A' && key <= 'Z') {
      candidate = std::string(1, static_cast<char>(key)) + ":";
      letterTyped = true;
    } else if (key == KeyEsc && SideSelected(drive.Side)) {
      return false;
    } else if (!letterTyped) {
      // The candidate is still empty here, and testing it would try the root of the current drive
      // and could accept a drive without a letter.
      continue;
    }
    // Any key but a letter tries the last letter's drive again.
    if (TestDrive(candidate) == 0) return true;
    ReportDriveNotAvailable();
  }
}

void RedrawSide(ListSide side) {
  DrawListPanel(side);
  ShowPage(side, SidePage(side));
  ShowEntryCount(side);
  if (side == ListSide::Target) ShowTargetLine(TargetDir);
}

void ScanNewDrive(const DriveSide& drive, const std::string& candidate) {
  ListSide side = drive.Side;
  if (side == ListSide::Source) {
    IncludeRoot = false;
    SourcePath = candidate;
    TagsPresent = false;
  } else {
    TargetPath = candidate;
  }
  // The path is stored before this point because ScanDrive gets it through SidePath; the table is
  // emptied for the new drive before the scan fills it.
  InitTable(side);
  ShowMessage(drive.Scanning);
  DrawListPanel(side);
  ScanDrive(SidePath(side), side);
  SidePage(side) = 1;
  ShowPage(side, 1);
  ShowEntryCount(side);
  if (side == ListSide::Source) {
    // Set only after the scan; from then on Esc at this side's prompt may return to the existing
    // list.
    SourceSelected = true;
  } else {
    TargetSelected = true;
    // A directory picked on the previous target drive does not carry over to the new one.
    TargetDirPicked = false;
    TargetDir.clear();
    ShowTargetLine(TargetDir);
  }
}

void SelectDrive(const DriveSide& drive) {
  DrawDrivePrompt(drive);
  std::string candidate;
  if (PromptForDrive(drive, candidate)) {
    ScanNewDrive(drive, candidate);
  } else {
    RedrawSide(drive.Side);
  }
  ShowMenuPrompt();
}

void DrawLetterPanel(const PanelSpec& preset, char first, char last) {
  Panel = preset;
  DrawPanel(Panel);
  int row = 1;
  for (char letter = first; letter <= last; ++letter, ++row) {
    MoveCursor(1, row);
    WriteText(std::string(" ") + letter + ":");
  }
}

}  // namespace

void SelectDrives() {
  for (;;) {
    ClearWithBlue(56, 2, 78, 24);
    // Set anew on each round, since the drive prompt and the letter panels overwrite Panel.
    Panel = MainMenuPanel;
    DrawPanel(Panel);
    WriteMenuTitle(" * Select A Drive *");
    WriteMenuItems(SelectDriveItems, SelectDriveItemCount);
    ShowMessage("Select a Drive.");
    KeySet = "SsTt\x1b";
    KeyPrompt(KeySet, KeyChar, KeyExt);
    // Both cases of a letter are in the set, and folding to upper case lets one label serve each
    // pair.
    switch (UpperKeyChar()) {
      case 'S':
        SelectSourceDrive();
        break;
      case 'T':
        SelectTargetDrive();
        break;
      case KeyEsc:
        return;
      default:
        break;
    }
  }
}

void SelectSourceDrive() { SelectDrive(SourceDrive); }

void SelectTargetDrive() { SelectDrive(TargetDrive); }

// Ends with the whole screen as the text window, not the second panel's interior, but Panel keeps
// that panel's description.
void DriveLetterPanels() {
  DrawLetterPanel(FirstLetterPanel, 'A', 'M');
  DrawLetterPanel(SecondLetterPanel, 'N', 'Z');
  SetTextWindow(1, 1, ScreenColumns, ScreenRows);
}
