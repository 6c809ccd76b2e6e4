// SPDX-License-Identifier: MIT
// The "Destination Disk Statistics" rows of the status screen and the test
// whether the current file fits on the target drive.
#include "mirror/disk_statistics.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>

#include "mirror/dos_error_messages.h"
#include "platform/console/console.h"
#include "platform/dos/basics/dos_services.h"
#include "screen/field_text.h"

int64_t (*FreeSpaceReader)(uint8_t drive) = DiskFree;

namespace {

constexpr uint16_t DiskFull = 500;
constexpr int64_t KB = 1024;

constexpr int CountRow = 22;
constexpr int RemainingColumn = 12;
constexpr int CopiedColumn = 45;
constexpr int RemainingNumberColumn = 37;  // after "Directories Remaining =  "
constexpr int CountsLastColumn = 70;       // the panel's frame is at 71
constexpr int SpaceRow = 23;
constexpr int FreeColumn = 12;
constexpr int AvailColumn = 34;
constexpr int UsedColumn = 55;
// The free bytes and " Bytes Free" end before "Avail"; a number too long
// for that keeps a blank in front of "Avail".
constexpr size_t FreeFieldWidth = AvailColumn - FreeColumn;
constexpr size_t ShortFreeWidth = FreeFieldWidth - 1;

void WriteAt(int column, int row, std::string_view text) {
  MoveCursor(column, row);
  WriteText(text);
}

// The texts of the two rows are built in these, kept from one file to the
// next so that no file needs a heap block for them.
std::string RowText;

// The free bytes and " Bytes Free" when they end before "Avail"; a longer
// number keeps " Bytes" only, or the number alone, so that a blank is left
// in front of "Avail".
const std::string& FreeBytesText(int64_t bytes) {
  std::string& text = RowText;
  text.clear();
  AppendNumber(text, bytes);
  const size_t number = text.size();
  if (number + 11 <= FreeFieldWidth) {
    text += " Bytes Free";
  } else if (number + 6 <= ShortFreeWidth) {
    text += " Bytes";
  }
  text.resize(FreeFieldWidth, ' ');
  return text;
}

// The texts of the two rows as last built, for the counts and the space
// they were built from: the same figures, as before every file of a
// directory, are written again without being formed again.
struct CountTexts {
  bool Known = false;
  int64_t Remaining = 0;
  int64_t Copied = 0;
  std::string First;
  int SecondColumn = 0;
  std::string Second;
};
CountTexts Counts;

struct SpaceTexts {
  bool Known = false;
  int64_t FreeKB = 0;
  int64_t DiskKB = 0;
  std::string Free;
  std::string Avail;
  std::string Used;
};
SpaceTexts Space;

// "Directories Remaining =  " with its count and four blanks from column
// 12, and "Directories Copied =  " with its count from column 45 up to the
// frame; a wider count moves the second text left, keeping one blank after
// the first count, and then loses a blank and its first word (and is then
// written from that blank on, clearing the rest of the row).
void FormCountTexts(const TransferRun& run) {
  Counts.Known = true;
  Counts.Remaining = run.DirsRemaining;
  Counts.Copied = run.DirsCopied;
  std::string remaining = std::to_string(run.DirsRemaining);
  Counts.First.assign("Directories Remaining =  ").append(remaining).append("    ");
  int firstColumn = RemainingNumberColumn + static_cast<int>(remaining.size()) + 1;
  std::string copied = std::to_string(run.DirsCopied);
  std::string whole = std::string("Directories Copied =  ").append(copied);
  size_t width = static_cast<size_t>(CountsLastColumn - firstColumn + 1);
  std::string& text = Counts.Second;
  text = FirstThatFits({whole, std::string("Directories Copied = ").append(copied),
                        std::string("Copied =  ").append(copied), std::string("Copied = ").append(copied), copied},
                       width);
  // A shortened text clears what a longer one left up to the frame.
  if (text != whole) text.resize(width, ' ');
  Counts.SecondColumn = FitColumn(text, CopiedColumn, firstColumn, CountsLastColumn);
}

void ShowDirectoryCounts(const TransferRun& run) {
  if (!Counts.Known || Counts.Remaining != run.DirsRemaining || Counts.Copied != run.DirsCopied) {
    FormCountTexts(run);
  }
  WriteAt(RemainingColumn, CountRow, Counts.First);
  WriteAt(Counts.SecondColumn, CountRow, Counts.Second);
}

// "Avail =" or "Used =" and the share as PercentText gives it, then " %".
void FormShare(std::string& text, std::string_view label, double share) {
  text.assign(label);
  text += PercentText(share);
  text += " %";
}

// The free bytes, and the shares when the drive's size is known, for the
// free kilobytes as read (0 raised to 1 for the shares).
void FormSpaceTexts(int64_t freeKB, int64_t diskKB) {
  Space.Known = true;
  Space.FreeKB = freeKB;
  Space.DiskKB = diskKB;
  Space.Free = FreeBytesText(freeKB * KB);
  if (diskKB != 0) {
    if (freeKB == 0) freeKB = 1;
    double share = static_cast<double>(freeKB) / static_cast<double>(diskKB);
    FormShare(Space.Avail, "Avail =", share * 100);
    FormShare(Space.Used, "Used =", 100 - share * 100);
  }
}

}  // namespace

std::string PercentText(double share) {
  // Ten times the share is exact in a long double of 64 bits or more, so
  // that it is rounded once, as the C library rounds it: half to even.
  constexpr bool ExactTenths = std::numeric_limits<long double>::digits >= 57;
  if (!ExactTenths || !std::isfinite(share) || std::fabs(share) >= 1e15) {
    char text[64];
    std::snprintf(text, sizeof text, "%6.1f", share);
    return text;
  }
  long double tenths = std::fabs(static_cast<long double>(share)) * 10.0L;
  long double whole = std::floor(tenths);
  long double rest = tenths - whole;
  auto count = static_cast<uint64_t>(whole);
  if (rest > 0.5L || (rest == 0.5L && (count & 1) != 0)) ++count;
  std::string digits = std::to_string(count / 10);
  digits += '.';
  digits += static_cast<char>('0' + count % 10);
  const bool negative = std::signbit(share);
  const size_t width = digits.size() + (negative ? 1 : 0);
  std::string text;
  if (width < 6) text.assign(6 - width, ' ');
  if (negative) text += '-';
  text += digits;
  return text;
}

void ShowDiskStatistics(DirTransfer& transfer) {
  const TransferRun& run = *transfer.Run;
  SetForeground(Yellow);
  SetBackground(Black);
  ChangeDirectory(run.TargetRoot);
  ShowDirectoryCounts(run);
  SetForeground(Cyan);

  int64_t freeBytes = FreeSpaceReader(0);
  int64_t freeKB = freeBytes < 0 ? 0 : freeBytes / KB;
  transfer.ErrorCode = ReadPendingError();
  if (transfer.ErrorCode != 0) ShowDosError(transfer.ErrorCode);

  if (!Space.Known || Space.FreeKB != freeKB || Space.DiskKB != transfer.DiskKB) {
    FormSpaceTexts(freeKB, transfer.DiskKB);
  }
  WriteAt(FreeColumn, SpaceRow, Space.Free);

  if (transfer.DiskKB != 0) {
    if (freeKB == 0) freeKB = 1;
    WriteAt(AvailColumn, SpaceRow, Space.Avail);
    WriteAt(UsedColumn, SpaceRow, Space.Used);
  }

  if (freeKB * KB < transfer.FileSize) transfer.ErrorCode = DiskFull;
  std::string& sourceDirectory = RowText;
  sourceDirectory.assign(run.SourceRoot);
  sourceDirectory += run.EntryPath;
  ChangeDirectory(sourceDirectory);
}
