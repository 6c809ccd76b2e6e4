// SPDX-License-Identifier: MIT
// The pass over the files of one tagged directory: each file shown, its
// read-only, hidden or system attributes converted for the copy and put back
// afterwards on the source and the copy.
#include "mirror/file_pass.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "dirtables/dir_tables.h"
#include "mirror/disk_statistics.h"
#include "mirror/dos_error_messages.h"
#include "mirror/file_copier.h"
#include "platform/console/console.h"
#include "platform/dos/files/action_records.h"
#include "platform/dos/basics/dos_services.h"
#include "screen/field_text.h"

namespace {

constexpr uint8_t FilesToCopy = AttrReadOnly | AttrHidden | AttrSystem | AttrArchive;  // 39

constexpr int NameColumn = 17;
constexpr int NameRow = 5;
constexpr size_t NameWidth = 60;
constexpr int NoteColumn = 30;
constexpr int NoteRow = 5;

// "File Size" panel, row 11: cleared from column 12 to the frame at column
// 31; the size from column 16, moved left when it would run into the frame.
constexpr int SizeRow = 11;
constexpr int SizeFirstColumn = 12;
constexpr int SizeColumn = 16;
constexpr int SizeLastColumn = 30;

// "Copied" panel, row 11: the count and three blanks from column 40 up to
// the frame at column 48; a wider count moves left, down to column 34.
constexpr int CopiedColumn = 40;
constexpr int CopiedRow = 11;
constexpr int CopiedFirstColumn = 34;
constexpr int CopiedLastColumn = 47;

constexpr unsigned ConvertPauseMs = 100;
constexpr unsigned RestorePauseMs = 500;

void WriteAt(int column, int row, std::string_view text) {
  MoveCursor(column, row);
  WriteText(text);
}

std::string_view Cut(std::string_view text, size_t width) { return text.substr(0, width); }

// The numbers of the panels are built in this, kept from one file to the
// next so that no file needs a heap block for them.
std::string FieldText;

// A directory path and a name, with one backslash between them.
std::string JoinName(const std::string& directory, const std::string& name) {
  if (!directory.empty() && directory.back() == '\\') return directory + name;
  return directory + "\\" + name;
}

void ShowFileSize(int64_t size) {
  std::string& text = FieldText;
  text.clear();
  AppendNumber(text, size);
  text += " bytes";
  const int room = SizeLastColumn - SizeFirstColumn + 1;
  if (static_cast<int>(text.size()) > room) text.resize(static_cast<size_t>(room));
  int column = SizeColumn;
  int width = static_cast<int>(text.size());
  if (column + width - 1 > SizeLastColumn) column = SizeLastColumn - width + 1;
  WriteAt(SizeFirstColumn, SizeRow, Blanks(static_cast<size_t>(room)));
  WriteAt(column, SizeRow, text);
}

// The conversion note for the first of the read-only, hidden and system bits
// that is set; empty when none is.
std::string_view ConversionNote(uint8_t attributes) {
  if (attributes & AttrReadOnly) return "-Converting READ-ONLY File For Transfer         ";
  if (attributes & AttrHidden) return "-Converting HIDDEN File For Transfer            ";
  if (attributes & AttrSystem) return "-Converting SYSTEM File For Transfer            ";
  return {};
}

// Copies the found file; an existing read-only target is made archive only
// and the copy tried once more. When that try fails too, the target, which
// was not replaced, gets its attributes back; a directory of the target's
// name is left alone (no copy can replace it).
void CopyFoundFile(DirTransfer& transfer) {
  const TransferRun& run = *transfer.Run;
  CopyFile(transfer, transfer.SourceName, transfer.TargetName);
  if (transfer.ErrorCode != DosAccessDenied) return;
  std::string noted = GetCurrentDirectory(0);
  ChangeDirectory(run.TargetRoot + run.TargetSubPath);
  transfer.ErrorCode = ReadPendingError();
  if (transfer.ErrorCode != 0) return;
  uint8_t targetAttributes = GetFileAttributes(transfer.SourceName);
  bool targetFound = FindStatus == 0;
  if (targetFound && (targetAttributes & AttrDirectory) != 0) {
    ChangeDirectory(noted);
    transfer.ErrorCode = DosAccessDenied;
    return;
  }
  SetFileAttributes(transfer.SourceName, AttrArchive);
  ChangeDirectory(noted);
  CopyFile(transfer, transfer.SourceName, transfer.TargetName);
  if (transfer.ErrorCode != 0 && targetFound && targetAttributes != AttrArchive) {
    SetFileAttributes(transfer.TargetName, targetAttributes);
  }
}

// The source file's old attributes back, and given to its copy.
void RestoreAttributes(DirTransfer& transfer, uint8_t attributes) {
  const TransferRun& run = *transfer.Run;
  std::string noted = GetCurrentDirectory(0);
  SetForeground(Yellow);
  WriteAt(NoteColumn, NoteRow, "-Restoring Original Attributes          ");
  SetFileAttributes(transfer.SourceName, attributes);
  Delay(RestorePauseMs);
  if (transfer.ErrorCode == 0) {
    ChangeDirectory(run.TargetRoot + run.TargetSubPath);
    SetFileAttributes(transfer.SourceName, attributes);
    ChangeDirectory(noted);
  }
  ForgetConvertedSource();
}

}  // namespace

void ShowFilesCopied(int64_t count) {
  std::string& text = FieldText;
  text.clear();
  AppendNumber(text, count);
  const size_t numberWidth = text.size();
  text += "   ";
  // The blanks clear what a shorter count left; a count that fills the
  // field from column 40 gives them up first.
  if (CopiedColumn + static_cast<int>(text.size()) - 1 > CopiedLastColumn) {
    text.resize(std::max<size_t>(numberWidth,
                                 static_cast<size_t>(CopiedLastColumn - CopiedColumn + 1)),
                ' ');
  }
  int column = FitColumn(text, CopiedColumn, CopiedFirstColumn, CopiedLastColumn);
  WriteAt(column, CopiedRow, text);
}

void ShowCurrentFile(DirTransfer& transfer) {
  const TransferRun& run = *transfer.Run;
  transfer.SourceName = transfer.Found.Name;
  // The file in the source directory, now current: the entry of the log's
  // next error line.
  SetLogSubject(transfer.SourceName);
  WriteAt(NameColumn, NameRow, Blanks(NameWidth));
  SetForeground(Yellow);
  WriteAt(NameColumn, NameRow, Cut(transfer.SourceName, NameWidth));
  SetForeground(White);
  // Formed in place: the name's earlier text keeps its room.
  std::string& target = transfer.TargetName;
  target.assign(run.TargetRoot);
  target += run.TargetSubPath;
  target += '\\';
  target += transfer.SourceName;
  if (target.size() >= 4 && target[2] == '\\' && target[3] == '\\') {
    target.assign(run.TargetRoot);
    target += TargetDir;
    target += '\\';
    target += transfer.SourceName;
  }
  transfer.FileSize = transfer.Found.Size;
  ShowFileSize(transfer.FileSize);
}

void TransferFiles(DirTransfer& transfer) {
  const TransferRun& run = *transfer.Run;
  // Until the first file: an error is about no file.
  SetLogSubject("");
  ShowDiskStatistics(transfer);
  if (transfer.ErrorCode != 0) ShowDosError(transfer.ErrorCode);
  const std::string sourceDirectory = run.SourceRoot + run.EntryPath;
  ChangeDirectory(sourceDirectory);
  if (transfer.ErrorCode != 0) return;

  FindFirst("*.*", FilesToCopy, transfer.Found);
  while (transfer.ErrorCode == 0 && FindStatus == 0) {
    ShowCurrentFile(transfer);
    // The attributes the search has just read for this file: the same byte
    // a read by name gives, without resolving the name once more.
    uint8_t attributes = transfer.Found.Attr;
    std::string_view note = ConversionNote(attributes);
    bool converted = !note.empty();
    if (converted) {
      WriteAt(NoteColumn, NoteRow, note);
      NoteConvertedSource(JoinName(sourceDirectory, transfer.SourceName), transfer.TargetName,
                          attributes);
      SetFileAttributes(transfer.SourceName, AttrArchive);
      Delay(ConvertPauseMs);
    }

    ShowDiskStatistics(transfer);
    if (transfer.ErrorCode != 0) {
      ShowDosError(transfer.ErrorCode);
    } else {
      CopyFoundFile(transfer);
      if (converted) ConvertedSource.CopyComplete = transfer.ErrorCode == 0;
      ShowDosError(transfer.ErrorCode);
    }
    ShowFilesCopied(transfer.FilesCopied);

    if (converted) RestoreAttributes(transfer, attributes);
    FindNext(transfer.Found);
  }
  // Its files are in: the target directory gets the source directory's
  // times (and, when this run made it, its mode and owner).
  std::string targetDirectory = run.TargetRoot + run.TargetSubPath;
  CopyDirectoryDetails(sourceDirectory, targetDirectory);
}
