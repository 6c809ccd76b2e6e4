// SPDX-License-Identifier: MIT
// The one-line texts of the transfer's error codes on row 17 of the status
// screen.
#include "mirror/dos_error_messages.h"

#include <string>

#include "platform/console/console.h"
#include "platform/dos/files/action_records.h"
#include "screen/field_text.h"
#include "screen/message_line.h"

namespace {

// The status line: columns 11 to 69 of row 17, centred in the window of
// columns 10 to 70, rows 17 to 19.
constexpr int LineColumn = 11;
constexpr int LineRow = 17;
constexpr int LineWidth = 59;
constexpr int WindowLeft = 10;
constexpr int WindowRight = 70;
constexpr int WindowBottom = 19;

constexpr unsigned ErrorHertz = 1200;
constexpr unsigned ErrorToneMs = 100;
constexpr unsigned ErrorReadMs = 2000;

struct ErrorText {
  uint16_t Code;
  std::string_view Text;
};

// In the order the codes are tested.
constexpr ErrorText ErrorTexts[] = {
    {0, "!!!!!!!!!!!! OK !!!!!!!!!!!!"},
    {2, "NO FILES FOUND"},
    {3, "PATH NOT FOUND"},
    {5, "ACCESS DENIED"},
    {100, "DISK READ ERROR"},
    {101, "DISK WRITE ERROR"},
    {150, "DISK IS WRITE PROTECTED"},
    {152, "DRIVE NOT READY"},
    {156, "DISK SEEK ERROR"},
    {157, "UNKNOWN MEDIA TYPE"},
    {158, "SECTOR NOT FOUND"},
    {162, "HARDWARE FAILURE"},
    {500, "DISK IS FULL"},
};

constexpr std::string_view UnknownErrorText = "UNKNOWN ERROR";

}  // namespace

std::string_view DosErrorText(uint16_t code) {
  for (const ErrorText& entry : ErrorTexts) {
    if (entry.Code == code) return entry.Text;
  }
  return UnknownErrorText;
}

void ShowDosError(uint16_t code) {
  SetForeground(White);
  MoveCursor(LineColumn, LineRow);
  WriteText(Blanks(LineWidth));
  SetTextWindow(WindowLeft, LineRow, WindowRight, WindowBottom);
  if (code == 0) SetForeground(Yellow);
  CentreText(DosErrorText(code));
  if (code != 0) {
    LogErrorShown(code, DosErrorText(code));
    PlayTone(ErrorHertz, ErrorToneMs);
    Delay(ErrorReadMs);
  }
  SetTextWindow(1, 1, ScreenColumns, ScreenRows);
  SetForeground(LightGrey);
}
