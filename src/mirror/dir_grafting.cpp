// SPDX-License-Identifier: MIT
// Creating the missing directories on the target, grafting where a parent
// is missing under the root.
#include "mirror/dir_grafting.h"

#include <cstdint>

#include "dirtables/dir_tables.h"
#include "mirror/transfer_records.h"
#include "platform/console/console.h"
#include "platform/dos/files/action_records.h"
#include "platform/dos/basics/dos_services.h"
#include "platform/console/console_exit.h"
#include "screen/field_text.h"
#include "screen/message_line.h"
#include "screen/popup_windows.h"

std::vector<std::string> CreateList;
bool DirsCreated = false;

// The start values of the mirror engine.
void ResetGrafting() {
  CreateList.clear();
  DirsCreated = false;
  ResetTransferRecords();
}

namespace {

constexpr size_t MaxTargetPath = 62;
constexpr int64_t GraftFreeBytes = 40;
// A text centred in a PopupWide interior (75 cells) keeps one blank at each side.
constexpr size_t WideTextWidth = 73;
// " GRAFT- " and " TO-    " in front of the paths of the grafting pop-up.
constexpr size_t GraftLabelWidth = 8;

// A path without its first component: "\DOS\UTIL" becomes "\UTIL". False
// when there is no second backslash.
bool ShortenPath(std::string& path) {
  size_t second = path.find('\\', 1);
  if (path.empty() || second == std::string::npos) return false;
  path.erase(0, second);
  return true;
}

// The root of the current drive, then the directory made; the code left.
uint16_t MakeFromRoot(const std::string& path) {
  ChangeDirectory("\\");
  MakeDirectory(path);
  return ReadPendingError();
}

// The target root entered, once more when the first change fails; a second
// failure ends the program with that change's code.
void EnterTargetRoot() {
  ChangeDirectory(TargetPath + "\\");
  uint16_t code = ReadPendingError();
  if (code == 0) return;
  ChangeDirectory(TargetPath + "\\");
  code = ReadPendingError();
  if (code == 0) return;
  SetTextWindow(1, 1, ScreenColumns, ScreenRows);
  ClearWindow();
  MoveCursor(1, 1);
  WriteText("ERROR CHANGING TO TARGET DRIVE'S ROOT DIRECTORY. KAVROL.EXE HALTED!");
  HaltProgram(code);
}

void ReportPathTooLong(const std::string& full) {
  PopupTitle = " SELECTED PATH IS TO LONG! DIRECTORY NOT CREATED ";
  PopupWide();
  CentreText(full.substr(0, WideTextWidth));
  PlayTone(900, 50);
  Delay(3000);
  ClosePopup();
}

// Makes the path shortened by its first component in the target root. The
// code: 0 grafted, 5 the shortened directory exists, else the failure (3
// when the path cannot be shortened).
uint16_t Graft(std::string& working) {
  if (!ShortenPath(working)) return DosPathNotFound;
  MakeDirectory(working);
  uint16_t code = ReadPendingError();
  if (code != 0) code = MakeFromRoot(working);
  for (int tries = 0; tries < 2 && code != 0 && code != DosAccessDenied; ++tries) {
    code = MakeFromRoot(working);
  }
  if (code == 0) {
    PopupTitle = " GRAFTING DIRECTORY ";
    PopupTwoLine();
    // A path too long for the row shows its end, short of the last column.
    size_t room = static_cast<size_t>(TextWindow.Right - TextWindow.Left) - GraftLabelWidth;
    WriteText(" GRAFT- " + PathTail(working, room));
    WriteLineEnd();
    WriteText(" TO-    " + PathTail(TargetDir.empty() ? std::string("ROOT") : TargetDir, room));
    DirsCreated = true;
    Delay(50);
    PopupTitle.clear();
    PopupSmall();
    CentreText("Graft O.K..");
    Delay(50);
    ClosePopup();
    ClosePopup();
    ClosePopup();
  } else if (code == DosAccessDenied) {
    PopupTitle.clear();
    PopupMedium();
    CentreText("Directory Exists, No Graft Performed.");
    Delay(100);
    code = 0;
    ClosePopup();
  }
  return code;
}

void CreateOne(const std::string& path) {
  std::string working = path;
  if (WindowDepth == 0) {
    PopupTitle = " CREATING DIRECTORY ";
    PopupWide();
  }
  if (!NoLimits && TargetDir.size() + working.size() > MaxTargetPath) {
    ReportPathTooLong(TargetDir + working);
    return;
  }
  ClearWindow();
  CentreText(PathTail(TargetPath + TargetDir + working, WideTextWidth));
  ClearToLineEnd();

  uint16_t code = MakeFromRoot(TargetDir + working);
  if (code != 0) code = MakeFromRoot(TargetDir + working);
  if (code == 0) DirsCreated = true;

  if (code == DosPathNotFound && TargetDir.empty() && DiskFree(0) > GraftFreeBytes) {
    code = Graft(working);
  }
  if (code != 0) {
    LogErrorShown(code, "ERROR CREATING DIRECTORY", TargetPath + TargetDir + working);
    PopupTitle = " ! E R R O R ! ";
    PopupMedium();
    CentreText("ERROR CREATING DIRECTORY");
    PlayTone(1000, 120);
    Delay(2000);
    ClosePopup();
  }
}

}  // namespace

void CreateDirectories(const std::vector<std::string>& list) {
  DirsCreated = false;
  if (!list.empty()) {
    EnterTargetRoot();
    ClosePopup();
    for (const std::string& path : list) CreateOne(path);
    ClosePopup();
  }
  ChangeDirectory(SourcePath);
  CheckStrict();
  if (list.empty()) {
    ClearWindow();
    SetForeground(Yellow);
    CentreText("NO NEW DIRECTORIES WERE CREATED!");
    Delay(2000);
    ClosePopup();
  }
}
