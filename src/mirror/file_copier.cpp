// SPDX-License-Identifier: MIT
// The copy of one file, block by block, with its progress on the status
// screen and the halt question between two files.
#include "mirror/file_copier.h"

#include <array>
#include <string>
#include <string_view>

#include "platform/console/console.h"
#include "platform/dos/files/action_records.h"
#include "platform/dos/basics/dos_services.h"
#include "platform/console/console_exit.h"
#include "screen/field_text.h"

void (*CopyBlockHook)() = nullptr;

namespace {

constexpr uint16_t CopyFailed = 101;
constexpr uint16_t ByteRecords = 1;

// "Size Transfered" panel, row 11: the total from column 56, moved left
// (not past column 51) when it would run into the frame at column 71.
constexpr int TotalRow = 11;
constexpr int TotalFirstColumn = 51;
constexpr int TotalColumn = 56;
constexpr int TotalLastColumn = 70;

constexpr int WorkingColumn = 11;
constexpr int WorkingRow = 17;

// The halt question in the window of columns 10 to 70, rows 17 to 19.
constexpr int QuestionLeft = 10;
constexpr int QuestionTop = 17;
constexpr int QuestionRight = 70;
constexpr int QuestionBottom = 19;
constexpr int QuestionColumn = 6;

// 17 blanks, eight left guillemets, " WORKING ", eight right guillemets and
// 16 blanks: 58 characters.
constexpr std::string_view WorkingLine =
    "                 \xAE\xAE\xAE\xAE\xAE\xAE\xAE\xAE WORKING "
    "\xAF\xAF\xAF\xAF\xAF\xAF\xAF\xAF                ";
static_assert(WorkingLine.size() == 58);

// The total is built in this, kept from one block to the next so that no
// block needs a heap block for it.
std::string TotalText;

void ShowTotal(int64_t total) {
  SetForeground(LightGrey);
  std::string& text = TotalText;
  text.clear();
  AppendNumber(text, total);
  text += " bytes";
  const int room = TotalLastColumn - TotalFirstColumn + 1;
  if (static_cast<int>(text.size()) > room) text.resize(static_cast<size_t>(room));
  int column = TotalColumn;
  int width = static_cast<int>(text.size());
  if (column + width - 1 > TotalLastColumn) column = TotalLastColumn - width + 1;
  MoveCursor(TotalFirstColumn, TotalRow);
  WriteText(Blanks(static_cast<size_t>(room)));
  MoveCursor(column, TotalRow);
  WriteText(text);
}

void ShowWorking() {
  SetForeground(White);
  MoveCursor(WorkingColumn, WorkingRow);
  WriteText(WorkingLine);
}

// One whole key: an extended key's scan code is taken with it.
uint8_t ReadWholeKey() {
  uint8_t key = ReadKey();
  if (key == 0) ReadKey();
  return key;
}

// After the last block: a waiting key is taken; Esc asks whether to halt.
// True when the user answers Y.
bool AskForHalt() {
  if (!KeyPressed()) return false;
  if (ReadWholeKey() != KeyEsc) return false;
  SetTextWindow(QuestionLeft, QuestionTop, QuestionRight, QuestionBottom);
  MoveCursor(QuestionColumn, 1);
  SetForeground(White);
  WriteText("Do you want to HALT file Transfers?   ");
  SetForeground(BlinkingYellow);
  WriteText("(Y)es or (N)o");
  PlayTone(3000, 250);
  Delay(50);
  PlayTone(1500, 250);
  uint8_t answer = ReadWholeKey();
  if (answer == 'Y' || answer == 'y') return true;
  SetTextWindow(1, 1, ScreenColumns, ScreenRows);
  return false;
}

// Gives the finished replacement the source's time and puts it over the
// target. False when it could not be put there.
bool FinishCopy(DosFile& target, const FileTime& time) {
  SetFileTime(target, time);
  CommitReplacement(target);
  return ReadPendingError() == 0;
}

[[noreturn]] void HaltByUser() {
  SetForeground(Cyan);
  SetBackground(Black);
  SetTextWindow(1, 1, ScreenColumns, ScreenRows);
  ClearWindow();
  MoveCursor(1, 1);
  WriteText("Kavrolin Halted by User");
  HaltProgram(0);
}

}  // namespace

uint16_t CopyFile(DirTransfer& transfer, const std::string& sourceName,
                  const std::string& targetName) {
  int64_t total = 0;
  DosFile source;
  DosFile target;
  OpenFile(source, sourceName, ByteRecords);
  transfer.ErrorCode = ReadPendingError();
  if (transfer.ErrorCode != 0) return transfer.ErrorCode;
  CreateReplacement(target, targetName, ByteRecords);
  transfer.ErrorCode = ReadPendingError();
  if (transfer.ErrorCode != 0) {
    CloseFile(source);
    ReadPendingError();
    return transfer.ErrorCode;
  }
  FileTime time;
  GetFileTime(source, time);

  std::array<uint8_t, CopyBufferSize> buffer;
  bool halt = false;
  for (;;) {
    uint32_t written = 0;
    uint32_t count = TransferBlock(source, target, buffer.data(), CopyBufferSize, written);
    uint16_t code = ReadPendingError();
    if (count > 0) {
      total += count;
      ShowTotal(total);
      ShowWorking();
      if (code != 0 || written < count) {
        transfer.ErrorCode = CopyFailed;
        break;
      }
      if (CopyBlockHook != nullptr) CopyBlockHook();
      continue;
    }
    if (code != 0) {
      transfer.ErrorCode = CopyFailed;
      break;
    }
    halt = AskForHalt();
    break;
  }

  if (transfer.ErrorCode == 0 && FinishCopy(target, time)) {
    ++transfer.FilesCopied;
    LogFileCopied(source, target, total);
  } else {
    if (transfer.ErrorCode == 0) transfer.ErrorCode = CopyFailed;
    DiscardReplacement(target);
    ReadPendingError();
  }
  CloseFile(source);
  ReadPendingError();

  if (halt) {
    // The copy is complete: it and its source get their attributes back
    // before the program ends.
    ConvertedSource.CopyComplete = transfer.ErrorCode == 0;
    RestoreConvertedFile();
    HaltByUser();
  }
  return transfer.ErrorCode;
}
