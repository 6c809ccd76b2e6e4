// SPDX-License-Identifier: MIT
// Removing the tagged source directories with all their files.
//
// The entries are visited from the last to the first. The scan lists every
// directory before the directories below it, so this order empties and
// removes a directory's subdirectories before the directory itself.
//
// With the trash (RemoveToTrash) the pass shows and asks exactly the same,
// but deletes nothing and converts no file: a tagged directory that holds
// nothing but files and tagged subdirectories already passed goes whole,
// by one move of its top into the trash, once the pass reaches the topmost
// tagged directory of its tree. A tagged directory that holds a directory
// not passed (untagged, or not in the table) cannot go whole: its files go
// to the trash one by one, as they would be deleted, and so do the tagged
// trees below it, and it is reported as a directory that cannot be removed.
#include "remove/dir_removal.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "dirtables/dir_tables.h"
#include "dirtables/drive_scan.h"
#include "dirtables/list_window.h"
#include "platform/console/console.h"
#include "platform/dos/files/action_records.h"
#include "platform/dos/basics/dos_services.h"
#include "platform/dos/trash_bin.h"
#include "platform/base/program_exit.h"
#include "screen/field_text.h"
#include "screen/key_prompt.h"
#include "screen/message_line.h"
#include "screen/popup_windows.h"

namespace {

// Files to delete: read-only, hidden, system, volume label and archive;
// directories are not reported.
constexpr uint8_t DeleteSearchMask = 0x2F;
// Subdirectories, for the look at what a directory holds.
constexpr uint8_t DirectorySearchMask = 0x3F;

constexpr std::string_view RemovalFailureText = "UNABLE TO REMOVE DIRECTORY";

// With the trash: the tagged directories, by their paths below the root,
// that the pass has passed and that go with the tagged directory above
// them.
std::vector<std::string> TrashWithParent;

// The file pop-up's row: the name from column 2, the notes from column 16.
constexpr int FileNameColumn = 2;
constexpr int FileNoteColumn = 16;

// The file whose attributes were made archive only for its deletion, until
// it is deleted: a way out of the program in between (a signal during the
// wait after the conversion) puts its old attributes back, and so does a
// deletion that failed, so that a file that stays keeps its protection.
struct FileConvertedForDelete {
  bool Active = false;
  std::string Name;  // full DOS path
  uint8_t Attributes = 0;
};
FileConvertedForDelete ConvertedForDelete;

void RestoreConvertedForDelete() {
  if (!ConvertedForDelete.Active) return;
  // Cleared first: a way out during the restore must not run it again.
  ConvertedForDelete.Active = false;
  SetExitHook(nullptr);
  SetFileAttributes(ConvertedForDelete.Name, ConvertedForDelete.Attributes);
}

void NoteConvertedForDelete(const std::string& name, uint8_t attributes) {
  std::string directory = GetCurrentDirectory(0);
  ReadPendingError();
  if (!directory.empty() && directory.back() != '\\') directory += '\\';
  ConvertedForDelete.Active = true;
  ConvertedForDelete.Name = directory + name;
  ConvertedForDelete.Attributes = attributes;
  SetExitHook(RestoreConvertedForDelete);
}

void ForgetConvertedForDelete() {
  if (!ConvertedForDelete.Active) return;
  ConvertedForDelete.Active = false;
  SetExitHook(nullptr);
}

int WindowWidth() { return TextWindow.Right - TextWindow.Left + 1; }

uint8_t UpperKey(uint8_t key) {
  return key >= 'a' && key <= 'z' ? static_cast<uint8_t>(key - 'a' + 'A') : key;
}

// Reads keys of "YyNn" until Y or N; true for Y.
bool AskYesNo() {
  KeySet = "YyNn";
  uint8_t answer = 0;
  do {
    KeyPrompt(KeySet, KeyChar, KeyExt);
    answer = UpperKey(KeyChar);
  } while (answer != 'Y' && answer != 'N');
  return answer == 'Y';
}

// A small pop-up without title holding one centred line.
void OpenNotice(std::string_view title, std::string_view text) {
  PopupTitle = std::string(title);
  PopupSmall();
  CentreText(text);
}

void RefuseWithoutTags() {
  OpenNotice("", "You Must Tag Directories First!");
  PlayTone(1500, 75);
  Delay(2000);
  ClosePopup();
}

// The two questions; true when both were answered Y.
bool ConfirmRemoval() {
  PopupTitle = " PREPARE FOR DIRECTORY REMOVAL ";
  PopupWide();
  CentreText("TAGGED DIRECTORIES WILL BE REMOVED ARE YOU SURE Y/N ?");
  PlayTone(1200, 100);
  bool confirmed = AskYesNo();
  if (!confirmed) {
    ClosePopup();
    return false;
  }
  ClearWindow();
  CentreText("CONFIRM REMOVAL OF DIRECTORIES Y/N !");
  PlayTone(1200, 50);
  Delay(50);
  PlayTone(1500, 100);
  confirmed = AskYesNo();
  ClosePopup();
  return confirmed;
}

void ReportRemovalFailure(uint16_t code, const std::string& name) {
  LogErrorShown(code, RemovalFailureText, name);
  OpenNotice(" ! ERROR ! ", RemovalFailureText);
  PlayTone(1200, 100);
  Delay(2000);
  ClosePopup();
}

void ShowFileNote(std::string_view note) {
  SetForeground(White);
  MoveCursor(FileNoteColumn, 1);
  WriteText(note);
  ClearToLineEnd();
}

// The file pop-up's row: the name in yellow from column 2, then for each of
// the read-only, hidden and system bits that is set its note in white from
// column 16, over the name, so that the last one stays. True when a note was
// shown.
bool ShowDeletedFile(std::string_view name, uint8_t attributes) {
  bool noted = (attributes & (AttrReadOnly | AttrHidden | AttrSystem)) != 0;
  // A name must not reach the last column, where the cursor wraps the
  // one-row window. Under a note only the name's start shows, so a noted
  // name is cut to the row; one without a note is fitted with "..." and
  // its end.
  int nameWidth = WindowWidth() - FileNameColumn;
  size_t width = nameWidth > 0 ? static_cast<size_t>(nameWidth) : 0;
  SetForeground(Yellow);
  MoveCursor(FileNameColumn, 1);
  if (noted) {
    WriteText(name.substr(0, width));
  } else {
    WriteText(PathTail(std::string(name), width));
  }
  ClearToLineEnd();
  if ((attributes & AttrReadOnly) != 0) ShowFileNote("-READ-ONLY file converted for delete.");
  if ((attributes & AttrHidden) != 0) ShowFileNote("-HIDDEN file converted for delete.");
  if ((attributes & AttrSystem) != 0) ShowFileNote("-SYSTEM file converted for delete.");
  return noted;
}

// The directory's path below the root, taken from a tagged entry of the
// source drive ("*D:\UTIL\DOS" gives "UTIL\DOS"); false for any other text.
bool RelativePath(const DirEntry& entry, std::string& path) {
  if (SourcePath.empty() || entry.size() <= 4) return false;
  if (entry[0] != TagMark || UpperKey(static_cast<uint8_t>(entry[1])) !=
                                 UpperKey(static_cast<uint8_t>(SourcePath[0])) ||
      entry[2] != ':' || entry[3] != '\\') {
    return false;
  }
  path = entry.substr(4);
  return true;
}

// Selects the source drive, goes to its root and then into the directory.
bool EnterDirectory(const std::string& path) {
  ReadPendingError();
  for (std::string_view step : {std::string_view(SourcePath), std::string_view("\\"),
                                std::string_view(path)}) {
    ChangeDirectory(step);
    if (ReadPendingError() != 0) return false;
  }
  return true;
}

// Shows one tagged directory and passes over its files (each deleted, or
// gone to the trash with --trash); false, with `code` 3, when the directory
// cannot be entered. `path`: its path below the root.
bool EmptyDirectoryTree(const DirEntry& entry, int directoryDepth, std::string& path, uint16_t& code) {
  bool known = RelativePath(entry, path);

  ShowRemovalPath(known ? path : entry);

  code = DosPathNotFound;
  if (!known || !EnterDirectory(path)) return false;
  DeleteDirectoryFiles(directoryDepth);
  ChangeDirectory("\\");
  ReadPendingError();
  if (WindowDepth == directoryDepth + 1) ClosePopup();
  return true;
}

// Empties and removes one tagged directory; false when it is still there,
// with `code` the DOS code of the failure.
bool RemoveDirectoryTree(const DirEntry& entry, int directoryDepth, uint16_t& code) {
  std::string path;
  if (!EmptyDirectoryTree(entry, directoryDepth, path, code)) return false;

  // By its whole name on the source drive, whatever directory is current.
  RemoveDirectory(SourcePath + "\\" + path);
  code = ReadPendingError();
  return code == 0;
}

bool IsBelow(const std::string& path, const std::string& top) {
  return path.size() > top.size() + 1 && path.compare(0, top.size(), top) == 0 && path[top.size()] == '\\';
}

// Whether the tagged entry's parent directory is a tagged entry that the
// pass reaches later (an index below this one).
bool ParentTaggedLater(int index, const std::string& path) {
  size_t slash = path.rfind('\\');
  if (slash == std::string::npos) return false;
  std::string parent = path.substr(0, slash);
  for (int other = index - 1; other >= 1; --other) {
    std::string otherPath;
    if (IsTagged(SourceList.Entry[other]) && RelativePath(SourceList.Entry[other], otherPath) &&
        otherPath == parent) {
      return true;
    }
  }
  return false;
}

// Whether every subdirectory of the directory is a tagged one that goes
// with it.
bool HoldsOnlyTrashedDirectories(const std::string& path) {
  SearchRecord record;
  FindFirstDirectories(SourcePath + "\\" + path + "\\*.*", DirectorySearchMask, record);
  bool only = true;
  while (FindStatus == 0) {
    if ((record.Attr & AttrDirectory) != 0 && record.Name != "." && record.Name != "..") {
      std::string child = path + "\\" + record.Name;
      if (std::find(TrashWithParent.begin(), TrashWithParent.end(), child) == TrashWithParent.end()) only = false;
    }
    FindNext(record);
  }
  FindStatus = 0;
  return only;
}

// The directory's files into the trash one by one, and the tagged trees
// below it that were to go with it, each whole.
void TrashContents(const std::string& path) {
  std::string directory = SourcePath + "\\" + path;
  SearchRecord record;
  FindFirst(directory + "\\*.*", DeleteSearchMask, record);
  while (FindStatus == 0) {
    MoveToTrash(directory + "\\" + record.Name, false);
    ReadPendingError();
    FindNext(record);
  }
  FindStatus = 0;
  std::vector<std::string> kept;
  for (const std::string& child : TrashWithParent) {
    if (!IsBelow(child, path)) {
      kept.push_back(child);
    } else if (child.find('\\', path.size() + 1) == std::string::npos) {
      MoveToTrash(SourcePath + "\\" + child, true);
      LogFilesGoneWithTree(SourcePath + "\\" + child, ReadPendingError() == 0);
    }
  }
  TrashWithParent = kept;
  // Its own files went one by one, with lines of their own.
  LogFilesGoneWithTree(directory, false);
}

// The trash's form of RemoveDirectoryTree: the same screens; the tree goes
// to the trash when this is the top of its tagged tree, or waits for its
// tagged parent.
bool TrashDirectoryTree(int index, const DirEntry& entry, int directoryDepth, uint16_t& code) {
  std::string path;
  if (!EmptyDirectoryTree(entry, directoryDepth, path, code)) return false;

  code = 0;
  if (!HoldsOnlyTrashedDirectories(path)) {
    TrashContents(path);
    // As a removal finds it: a directory that is not empty.
    code = DosAccessDenied;
    return false;
  }
  if (ParentTaggedLater(index, path)) {
    TrashWithParent.push_back(path);
    return true;
  }
  MoveToTrash(SourcePath + "\\" + path, true);
  code = ReadPendingError();
  LogFilesGoneWithTree(SourcePath + "\\" + path, code == 0);
  std::erase_if(TrashWithParent, [&path](const std::string& child) { return IsBelow(child, path); });
  return code == 0;
}

// TagsPresent off, the marked line gone, the source drive scanned afresh and
// shown from page 1; the target list follows when it is the same drive.
void RescanSource() {
  TagsPresent = false;
  SetTextWindow(1, 1, ScreenColumns, ScreenRows);
  SetBackground(Blue);
  MoveCursor(1, 24);
  ClearToLineEnd();
  InitTable(ListSide::Source);
  ShowMessage("Scanning Source Drive for Directories...");
  DrawListPanel(ListSide::Source);
  ScanDrive(SourcePath, ListSide::Source);
  SourcePage = 1;
  ShowPage(ListSide::Source, 1);
  ShowEntryCount(ListSide::Source);

  if (!TargetPath.empty() && !SourcePath.empty() &&
      UpperKey(static_cast<uint8_t>(TargetPath[0])) ==
          UpperKey(static_cast<uint8_t>(SourcePath[0]))) {
    CopyTable(ListSide::Source, ListSide::Target);
    TargetDir.clear();
    TargetDirPicked = false;
  }
}

}  // namespace

void ResetDirRemoval() {
  ForgetConvertedForDelete();
  TrashWithParent.clear();
}

void ShowRemovalPath(std::string_view path) {
  ClearWindow();
  int width = WindowWidth();
  CentreText(PathTail(std::string(path), width > 2 ? static_cast<size_t>(width - 2) : 0));
}

void DeleteDirectoryFiles(int directoryDepth) {
  SearchRecord record;
  FindFirst("*.*", DeleteSearchMask, record);
  while (FindStatus == 0) {
    // The attributes the search has just read for this file: the byte a
    // read by name gives, without resolving the name once more.
    uint8_t attributes = record.Attr;
    if (WindowDepth == directoryDepth) {
      PopupTitle = " DELETING FILE ";
      PopupMedium();
    }
    bool convert = ShowDeletedFile(record.Name, attributes);
    if (RemoveToTrash) {
      // The trash takes the file as it stands, once its tree goes.
      NoteFileGoingWithTree(record.Name);
      if (convert) Delay(100);
      FindNext(record);
      continue;
    }
    if (convert) {
      NoteConvertedForDelete(record.Name, attributes);
      SetFileAttributes(record.Name, AttrArchive);
      Delay(100);
    }
    DeleteFile(record.Name);
    if (ReadPendingError() != 0) {
      RestoreConvertedForDelete();
    } else {
      ForgetConvertedForDelete();
    }
    FindNext(record);
  }
}

void RemoveTaggedDirs() {
  if (!TagsPresent) {
    RefuseWithoutTags();
    return;
  }
  if (!ConfirmRemoval()) return;

  PopupTitle = " DELETING DIRECTORY ";
  PopupWide();
  int directoryDepth = WindowDepth;
  bool removedAny = false;
  bool failed = false;
  TrashWithParent.clear();
  for (int index = SourceNext - 1; index >= 1; --index) {
    const DirEntry& entry = SourceList.Entry[index];
    if (!IsTagged(entry)) continue;
    // The log's next error line is about this entry alone.
    SetLogSubject("");
    uint16_t code = 0;
    bool removed = RemoveToTrash ? TrashDirectoryTree(index, entry, directoryDepth, code)
                                 : RemoveDirectoryTree(entry, directoryDepth, code);
    if (removed) {
      removedAny = true;
    } else {
      std::string path;
      ReportRemovalFailure(code, RelativePath(entry, path) ? SourcePath + "\\" + path : std::string(entry));
      failed = true;
    }
  }
  // Trees whose tagged top the pass could not enter stay where they are.
  TrashWithParent.clear();
  LogFilesGoneWithTree(SourcePath, false);
  ClosePopup();

  if (!removedAny && failed) return;
  RescanSource();
}
