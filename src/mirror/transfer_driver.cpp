// SPDX-License-Identifier: MIT
// The transfer run: every tagged directory, and the source root when asked
// for, entered on the target and its files copied under the status screen.
#include "mirror/transfer_driver.h"

#include <string>

#include "dirtables/dir_tables.h"
#include "mirror/disk_statistics.h"
#include "mirror/dos_error_messages.h"
#include "mirror/file_pass.h"
#include "platform/console/console.h"
#include "platform/dos/files/action_records.h"
#include "platform/dos/basics/dos_services.h"
#include "screen/field_text.h"
#include "screen/message_line.h"
#include "screen/panels.h"
#include "screen/popup_windows.h"
#include "dirtables/program_flags.h"

namespace {

// The source and target paths run from column 10 to the last column inside
// the top panel's frame; a longer path keeps its end.
constexpr int PathColumn = 10;
constexpr int PathLastColumn = 78;
constexpr size_t PathWidth = PathLastColumn - PathColumn + 1;
constexpr int SourceRow = 4;
constexpr int TargetRow = 6;

constexpr uint8_t MaxDriveTries = 3;

struct Label {
  int Column;
  int Row;
  const char* Text;
};

constexpr Label StatusLabels[] = {
    {3, 4, "Source:"},   {3, 5, "Current File:"},   {38, 10, "Copied"},
    {3, 6, "Target:"},   {16, 10, "File Size"},     {53, 10, "Size Transfered"},
    {34, 15, "Status Report"},   {27, 21, "Destination Disk Statistics"},
};

struct Box {
  uint8_t Left;
  uint8_t Top;
  uint8_t Right;
  uint8_t Bottom;
};

constexpr Box StatusPanels[] = {
    {2, 3, 78, 7}, {33, 9, 47, 12}, {10, 9, 30, 12}, {50, 9, 70, 12}, {10, 14, 70, 18}, {10, 20, 70, 24},
};

void WholeScreen() { SetTextWindow(1, 1, ScreenColumns, ScreenRows); }

void WriteAt(int column, int row, const std::string& text) {
  MoveCursor(column, row);
  WriteText(text);
}

// A path without its first component: "\GAMES\SAVE" becomes "\SAVE". False
// when there is no second backslash.
bool ShortenPath(std::string& path) {
  size_t second = path.find('\\', 1);
  if (path.empty() || second == std::string::npos) return false;
  path.erase(0, second);
  return true;
}

// The root of the current drive, then the target directory; once more when
// the change fails (from the root again when asked).
uint16_t EnterTarget(const TransferRun& run, bool rootBeforeRetry) {
  ChangeDirectory("\\");
  ChangeDirectory(run.TargetRoot + run.TargetSubPath);
  uint16_t code = ReadPendingError();
  if (code != 0) {
    if (rootBeforeRetry) ChangeDirectory("\\");
    ChangeDirectory(run.TargetRoot + run.TargetSubPath);
    code = ReadPendingError();
  }
  return code;
}

// The appended root entry is the last in the list, so this holds only until TransferTagged lowers
// SourceNext again.
bool IsRootEntry(const TransferRun& run) { return run.RootStored && run.EntryIndex == SourceNext - 1; }

void ReportUnadjustablePath() {
  CentreText("UNADJUSTABLE PATH ERROR");
  PlayTone(1200, 65);
  Delay(20);
  PlayTone(1020, 155);
  Delay(1000);
}

void ShowCompletion(const TransferRun& run) {
  WholeScreen();
  SetBackground(Black);
  // RunError is the result for the last tagged directory: when that one could not be entered, the
  // screen behind the panel stays.
  if (run.RunError == 0) ClearWindow();
  Panel = {20, 10, 60, 12, Cyan, Black, Yellow};
  DrawPanel(Panel);
  CentreText("FILE TRANSFERS COMPLETED");
  for (unsigned k = 1; k <= 3; ++k) {
    PlayTone(k * 1000, 100);
    Delay(100);
  }
  Delay(2000);
  WholeScreen();
}

}  // namespace

// Walks the source list once and hands each tagged directory that can be entered on the target to
// TransferDirectory. One that cannot is logged and reported, and the walk goes on. A single
// TransferRun carries the paths and counters through the whole walk.
void TransferTagged() {
  TransferRun run;
  run.SourceRoot = SourcePath;
  run.TargetRoot = TargetPath;
  run.DirsRemaining = MarkedCount;
  run.DirsCopied = 0;
  ClosePopup();

  if (IncludeRoot) {
    // RootEntry starts with TagMark, so the loop below takes the root like any tagged directory.
    AppendEntry(ListSide::Source, RootEntry(run.SourceRoot));
    ++run.DirsRemaining;
    run.RootStored = true;
  }

  // Read after the root was appended, so that the loop reaches it, as the last entry.
  run.LastEntry = SourceNext - 1;
  for (int index = 1; index <= run.LastEntry; ++index) {
    run.EntryIndex = index;
    const DirEntry& entry = SourceList.Entry[index];
    if (!IsTagged(entry)) continue;
    --run.DirsRemaining;
    ++run.DirsCopied;
    // Tag mark, drive letter and colon are cut off: a marked "C:\GAMES" leaves "\GAMES".
    run.EntryPath = entry.size() > 3 ? entry.substr(3) : "\\";
    // The source root goes into the picked directory itself, not into a
    // path with a trailing backslash.
    if (IsRootEntry(run) && !TargetDir.empty()) {
      run.TargetSubPath = TargetDir;
    } else {
      // With "\BACKUP" picked, "\GAMES" goes to "\BACKUP\GAMES".
      run.TargetSubPath = TargetDir + run.EntryPath;
    }

    run.RunError = EnterTarget(run, false);
    // Only a missing path is shortened, and by one component: "\BACKUP\GAMES" is tried again as
    // "\GAMES". The shorter path stays in the run, so the files are copied there too.
    if (run.RunError == DosPathNotFound && ShortenPath(run.TargetSubPath)) {
      run.RunError = EnterTarget(run, true);
    }

    if (run.RunError == 0) {
      // Break checking is off while a directory is copied and on again before the next entry.
      BreakCheck = false;
      TransferDirectory(run);
      BreakCheck = true;
    } else {
      LogErrorShown(run.RunError, "UNADJUSTABLE PATH ERROR", run.TargetRoot + run.TargetSubPath);
      ReportUnadjustablePath();
    }
  }

  // The root was listed for this run only. It goes after the loop, because IsRootEntry counts back
  // from SourceNext.
  if (run.RootStored) --SourceNext;
  ShowCompletion(run);
}

void TransferDirectory(TransferRun& run) {
  // The status screen comes with the first directory that is transferred,
  // also when the ones before it could not be entered.
  if (!run.StatusDrawn) {
    WholeScreen();
    SetBackground(Blue);
    ClearWindow();
    SetForeground(White);
    SetBackground(Cyan);
    CentreText(" KAVROLIN FILE TRANSFER IN PROGRESS ");
    DrawStatusScreen();
    run.StatusDrawn = true;
  }

  // A new record for each directory: error code, copied files and drive tries do not carry over.
  DirTransfer transfer;
  transfer.Run = &run;

  SetForeground(White);
  WriteAt(40, 11, "  ");
  SetForeground(LightGrey);
  WriteAt(PathColumn, SourceRow, std::string(PathWidth, ' '));
  WriteAt(PathColumn, TargetRow, std::string(PathWidth, ' '));
  WriteAt(PathColumn, SourceRow, PathTail(run.SourceRoot + run.EntryPath, PathWidth));
  std::string target;
  if (IsRootEntry(run)) {
    target = run.TargetRoot + (TargetDir.empty() ? std::string("\\") : TargetDir);
  } else {
    target = run.TargetRoot + run.TargetSubPath;
  }
  WriteAt(PathColumn, TargetRow, PathTail(target, PathWidth));

  CheckTargetDrive(transfer);
  if (transfer.ErrorCode == 0) {
    TransferFiles(transfer);
    ShowDiskStatistics(transfer);
    Delay(500);
  }

  // The window is row 17 inside the frame, so clearing it leaves the panel around it standing.
  SetTextWindow(11, 17, 69, 17);
  ClearWindow();
  SetForeground(Yellow);
  if (transfer.FilesCopied >= 1) {
    CentreText("FINISHED THIS DIRECTORY");
    for (unsigned k = 1; k <= 2; ++k) {
      PlayTone(k * 1200, 100);
      Delay(100);
    }
  }
  if (transfer.ErrorCode == 0 && transfer.FilesCopied == 0) {
    PlayTone(1200, 30);
    CentreText("NO FILES IN DIRECTORY");
  }
  WholeScreen();
  if (transfer.ErrorCode == 0) ShowDiskStatistics(transfer);
  Delay(1000);
}

void DrawStatusScreen() {
  // Panel is shared and ShowCompletion puts its own colours in it, so all three are set before the
  // boxes are drawn.
  Panel.Fill = Black;
  Panel.Frame = White;
  Panel.Text = LightGrey;
  for (const Box& box : StatusPanels) {
    Panel.Left = box.Left;
    Panel.Top = box.Top;
    Panel.Right = box.Right;
    Panel.Bottom = box.Bottom;
    DrawPanel(Panel);
  }
  // The labels' positions count from the screen's corner, while MoveCursor counts from the
  // window's.
  WholeScreen();
  SetForeground(LightRed);
  for (const Label& label : StatusLabels) WriteAt(label.Column, label.Row, label.Text);
}

// Reads the target drive's size up to MaxDriveTries times. Each failure shows "drive not ready";
// the third then shows "access denied" as well, and that is the code the caller finds.
void CheckTargetDrive(DirTransfer& transfer) {
  ChangeDirectory(transfer.Run->TargetRoot);
  do {
    // Drive 0 is the current one, hence the change to the target root first. A negative result or
    // less than 1024 bytes gives 0 KB and counts as a failure.
    int64_t size = DiskSize(0);
    transfer.DiskKB = size < 0 ? 0 : size / 1024;
    if (transfer.DiskKB == 0) {
      transfer.ErrorCode = DosDriveNotReady;
      ShowDosError(transfer.ErrorCode);
      ++transfer.DriveTries;
      if (transfer.DriveTries >= MaxDriveTries) {
        transfer.ErrorCode = DosAccessDenied;
        ShowDosError(transfer.ErrorCode);
      }
    }
  } while (transfer.DiskKB == 0 && transfer.DriveTries < MaxDriveTries);
  // A failed first try leaves DosDriveNotReady behind; a good second read must clear it, or
  // TransferDirectory would skip the files.
  if (transfer.DiskKB != 0) transfer.ErrorCode = 0;
}
