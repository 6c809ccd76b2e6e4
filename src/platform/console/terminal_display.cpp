// SPDX-License-Identifier: MIT
#include "platform/console/terminal_display.h"

#include <curses.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <string>

#include "platform/console/bios_codes.h"
#include "platform/console/cp437.h"
#include "platform/console/terminal_glyphs.h"
#include "platform/console/terminal_keys.h"

namespace {

constexpr int CellCount = ScreenColumns * ScreenRows;
constexpr int PcColours = 8;
constexpr int TerminalForegrounds = 16;
constexpr int EscapeDelayMs = 25;

// The terminal while it is started.
SCREEN* Terminal = nullptr;
bool Started = false;
std::string LocaleBefore;  // the locale before the start, put back at the stop
bool Utf8 = false;         // the user's locale is UTF-8: glyphs go out as Unicode
int Colours = 0;           // 16, 8, or 0 without colour
// The character's glyph is drawn as itself: the locale has it, as one
// column, and (without UTF-8) as one byte that no terminal takes for a
// control. Every other character is drawn with the terminal's line set or
// a plain stand-in (terminal_glyphs.h).
bool GlyphDrawable[256];

// Colour pairs by terminal foreground and background, made when first used.
// Pair 0 is light grey on black; -1 means none could be made.
short PairOf[TerminalForegrounds][PcColours];
int NextPair = 1;

// The cells last given to ShowCells, and whether the terminal shows them.
uint8_t Cells[CellCount * 2];
bool CellsGiven = false;
bool CellsShown = false;
bool ShownMonochrome = false;
int WantedCursorColumn = 1;
int WantedCursorRow = 1;
bool WantedCursorVisible = false;
bool WantedMonochrome = false;
bool NoticeShown = false;
int CursorState = -1;  // what curs_set was last given
bool TerminalGone = false;  // hung up: no key will ever come

// The start values of the state above, set at every start.
void SetTerminalStartValues() {
  Utf8 = false;
  Colours = 0;
  for (bool& drawable : GlyphDrawable) drawable = false;
  for (auto& row : PairOf) {
    for (short& pair : row) pair = 0;
  }
  NextPair = 1;
  std::memset(Cells, 0, sizeof Cells);
  CellsGiven = false;
  CellsShown = false;
  ShownMonochrome = false;
  WantedCursorColumn = 1;
  WantedCursorRow = 1;
  WantedCursorVisible = false;
  WantedMonochrome = false;
  NoticeShown = false;
  CursorState = -1;
  TerminalGone = false;
}

bool IsUtf8Codeset() {
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr &&
         (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

// Takes the user's locale, the character set the terminal is set up for;
// true when it is UTF-8. Numbers keep the decimal point that the screen's
// texts are laid out with.
bool SelectUserLocale() {
  const char* before = std::setlocale(LC_ALL, nullptr);
  LocaleBefore = before != nullptr ? before : "C";
  std::setlocale(LC_ALL, "");
  std::setlocale(LC_NUMERIC, "C");
  return IsUtf8Codeset();
}

void RestoreLocale() { std::setlocale(LC_ALL, LocaleBefore.c_str()); }

// Whether the locale writes the glyph as one byte that is no control of a
// terminal of that character set: not below 20h, not 7Fh, and not one of
// the C1 controls 80h-9Fh (in ISO 8859 character sets 9Bh starts a control
// sequence and 9Ah asks the terminal to identify itself).
bool SafeSingleByte(wchar_t glyph) {
  char bytes[MB_LEN_MAX];
  std::mbstate_t state{};
  size_t length = std::wcrtomb(bytes, glyph, &state);
  if (length != 1) return false;
  auto byte = static_cast<unsigned char>(bytes[0]);
  return byte >= 0x20 && byte != 0x7F && (byte < 0x80 || byte > 0x9F);
}

void FindDrawableGlyphs() {
  for (int character = 0; character < 256; ++character) {
    auto byte = static_cast<uint8_t>(character);
    auto glyph = static_cast<wchar_t>(Cp437ToUnicode(byte));
    bool drawable = wcwidth(glyph) == 1;
    // Without UTF-8, frames and lines come from the terminal's line set.
    if (!Utf8) drawable = drawable && !IsLineGlyph(byte) && SafeSingleByte(glyph);
    GlyphDrawable[character] = drawable;
  }
}

bool NoColourWanted() {
  const char* noColour = std::getenv("NO_COLOR");
  return noColour != nullptr && noColour[0] != '\0';
}

void StartColours() {
  if (NoColourWanted() || !has_colors() || start_color() == ERR) return;
  if (COLORS < PcColours) return;
  assume_default_colors(COLOR_WHITE, COLOR_BLACK);
  Colours = COLORS >= TerminalForegrounds ? TerminalForegrounds : PcColours;
}

short PairFor(int foreground, int background) {
  if (Colours == 0) return 0;
  if (foreground == COLOR_WHITE && background == COLOR_BLACK) return 0;
  short& pair = PairOf[foreground][background];
  if (pair == 0) {
    if (NextPair < COLOR_PAIRS &&
        init_pair(static_cast<short>(NextPair), static_cast<short>(foreground),
                  static_cast<short>(background)) == OK) {
      pair = static_cast<short>(NextPair++);
    } else {
      pair = -1;
    }
  }
  return pair < 0 ? 0 : pair;
}

void DrawCell(int index, uint8_t character, uint8_t attribute, bool monochrome) {
  TerminalLook look = LookOfAttribute(attribute, Colours, monochrome);
  attr_t attributes = A_NORMAL;
  if (look.Bold) attributes |= A_BOLD;
  if (look.Blink) attributes |= A_BLINK;
  if (look.Reverse) attributes |= A_REVERSE;
  if (look.Underline) attributes |= A_UNDERLINE;
  short pair = PairFor(look.Foreground, look.Background);
  int row = index / ScreenColumns;
  int column = index % ScreenColumns;
  if (GlyphDrawable[character]) {
    wchar_t glyph[2] = {static_cast<wchar_t>(Cp437ToUnicode(character)), L'\0'};
    cchar_t cell;
    setcchar(&cell, glyph, attributes, pair, nullptr);
    mvadd_wchnstr(row, column, &cell, 1);
  } else {
    FallbackGlyph fallback = FallbackGlyphOf(character);
    chtype cell = fallback.Acs != 0 ? NCURSES_ACS(fallback.Acs)
                                    : static_cast<chtype>(static_cast<unsigned char>(fallback.Ascii));
    cell |= attributes | static_cast<chtype>(COLOR_PAIR(pair));
    mvaddchnstr(row, column, &cell, 1);
  }
}

void SetCursorState(int state) {
  if (state == CursorState) return;
  curs_set(state);
  CursorState = state;
}

void PlaceCursor() {
  bool inside = WantedCursorColumn >= 1 && WantedCursorColumn <= ScreenColumns &&
                WantedCursorRow >= 1 && WantedCursorRow <= ScreenRows;
  if (WantedCursorVisible && inside) {
    leaveok(stdscr, FALSE);
    move(WantedCursorRow - 1, WantedCursorColumn - 1);
    SetCursorState(1);
  } else {
    leaveok(stdscr, TRUE);
    SetCursorState(0);
  }
}

bool TerminalTooSmall() { return COLS < ScreenColumns || LINES < ScreenRows; }

// The notice in place of the screen, its words wrapped to the width.
void ShowSizeNotice() {
  std::string notice = "Kavrolin needs a terminal of at least " + std::to_string(ScreenColumns) +
                       " x " + std::to_string(ScreenRows) + "; this one is " +
                       std::to_string(COLS) + " x " + std::to_string(LINES) + ".";
  erase();
  attrset(A_NORMAL);
  int width = COLS > 0 ? COLS : 1;
  int row = 0;
  size_t start = 0;
  while (start < notice.size() && row < LINES) {
    size_t length = notice.size() - start;
    if (length > static_cast<size_t>(width)) {
      length = static_cast<size_t>(width);
      size_t blank = notice.rfind(' ', start + length);
      if (blank != std::string::npos && blank > start) length = blank - start;
    }
    mvaddnstr(row, 0, notice.c_str() + start, static_cast<int>(length));
    start += length;
    while (start < notice.size() && notice[start] == ' ') ++start;
    ++row;
  }
  leaveok(stdscr, TRUE);
  SetCursorState(0);
  wnoutrefresh(stdscr);
  doupdate();
  NoticeShown = true;
  CellsShown = false;
}

// Draws the saved cells: all of them, or those that differ from `before`.
void DrawCells(const uint8_t* before, bool monochrome) {
  if (TerminalTooSmall()) {
    ShowSizeNotice();
    return;
  }
  if (NoticeShown) {
    NoticeShown = false;
    clear();
    before = nullptr;
  }
  if (!CellsShown || monochrome != ShownMonochrome) before = nullptr;
  for (int index = 0; index < CellCount; ++index) {
    uint8_t character = Cells[index * 2];
    uint8_t attribute = Cells[index * 2 + 1];
    if (before != nullptr && before[index * 2] == character && before[index * 2 + 1] == attribute) {
      continue;
    }
    DrawCell(index, character, attribute, monochrome);
  }
  CellsShown = true;
  ShownMonochrome = monochrome;
  PlaceCursor();
  wnoutrefresh(stdscr);
  doupdate();
}

// After a resize the terminal shows the screen again from scratch.
void ShowAgainAfterResize() {
  CellsShown = false;
  clear();
  if (CellsGiven) {
    DrawCells(nullptr, WantedMonochrome);
  } else if (TerminalTooSmall()) {
    ShowSizeNotice();
  } else {
    NoticeShown = false;
    wnoutrefresh(stdscr);
    doupdate();
  }
}

// Drops every key already waiting (typed while the notice was shown); true
// with the key when one of them is a break, which is kept.
bool DropWaitingKeys(KeyEvent& key) {
  for (;;) {
    wint_t input = 0;
    int got = get_wch(&input);
    if (got == ERR) return false;
    if (got == KEY_CODE_YES && input == KEY_RESIZE) {
      ShowAgainAfterResize();
      continue;
    }
    KeyEvent dropped;
    if (TranslateTerminalKey(static_cast<int>(input), got == KEY_CODE_YES, dropped) && dropped.Break) {
      key = dropped;
      return true;
    }
  }
}

int64_t MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

bool StartTerminal() {
  if (Started) return true;
  if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0) return false;
  SetTerminalStartValues();
  Utf8 = SelectUserLocale();
  Terminal = newterm(nullptr, stdout, stdin);
  if (Terminal == nullptr) {
    RestoreLocale();
    return false;
  }
  set_term(Terminal);
  Started = true;
  raw();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  set_escdelay(EscapeDelayMs);
  FindDrawableGlyphs();
  StartColours();
  return true;
}

void StopTerminal() {
  if (!Started) return;
  Started = false;
  attrset(A_NORMAL);
  curs_set(1);
  endwin();
  delscreen(Terminal);
  Terminal = nullptr;
  RestoreLocale();
}

bool TerminalHasColour() { return Started && Colours != 0; }

void ShowCells(const uint8_t* cells, int cursorColumn, int cursorRow, bool cursorVisible,
               bool monochrome) {
  if (!Started) return;
  uint8_t before[CellCount * 2];
  std::memcpy(before, Cells, sizeof before);
  std::memcpy(Cells, cells, sizeof Cells);
  CellsGiven = true;
  WantedCursorColumn = cursorColumn;
  WantedCursorRow = cursorRow;
  WantedCursorVisible = cursorVisible;
  WantedMonochrome = monochrome;
  DrawCells(before, monochrome);
}

// Blocks SIGWINCH for a scope; Before is the mask to wait under.
struct ResizeHeldBack {
  sigset_t Before;
  ResizeHeldBack() {
    sigset_t resize;
    sigemptyset(&resize);
    sigaddset(&resize, SIGWINCH);
    pthread_sigmask(SIG_BLOCK, &resize, &Before);
  }
  ~ResizeHeldBack() { pthread_sigmask(SIG_SETMASK, &Before, nullptr); }
  ResizeHeldBack(const ResizeHeldBack&) = delete;
  ResizeHeldBack& operator=(const ResizeHeldBack&) = delete;
};

int ReadTerminalKey(KeyEvent& key, int timeoutMs) {
  if (!Started) return 0;
  if (TerminalGone) {
    // Only a signal or the time can end this wait now.
    return poll(nullptr, 0, timeoutMs) < 0 ? -1 : 0;
  }
  const int64_t deadline = timeoutMs < 0 ? -1 : MonotonicMs() + timeoutMs;
  // A resize is taken in by ncurses' own handler and shows as KEY_RESIZE on
  // the next get_wch. Held back until the wait itself, it cannot come between
  // a get_wch that found nothing and the wait, and be missed until a key.
  ResizeHeldBack held;
  bool hungUp = false;
  bool interrupted = false;
  for (;;) {
    // What ncurses has already taken in comes first; it never waits here.
    wint_t input = 0;
    int got = get_wch(&input);
    if (got == KEY_CODE_YES && input == KEY_RESIZE) {
      bool wasHidden = NoticeShown;
      ShowAgainAfterResize();
      // What waits at the moment the screen is back was typed while the
      // notice hid it: it goes, but for a break.
      if (wasHidden && !NoticeShown && DropWaitingKeys(key)) return 1;
      continue;
    }
    if (got != ERR) {
      int code = static_cast<int>(input);
      // Without a UTF-8 locale a byte above 127 is of an unknown character set.
      if (got == OK && !Utf8 && code >= 0x80) continue;
      if (!TranslateTerminalKey(code, got == KEY_CODE_YES, key)) continue;
      // While the notice hides the screen, keys are not acted on: the user
      // cannot see what they would do. Ctrl-C and Ctrl-Break still count.
      if (NoticeShown && !key.Break) continue;
      return 1;
    }
    if (interrupted) return -1;
    if (hungUp) {
      // The terminal is gone: the run ends as on a hang-up.
      TerminalGone = true;
      std::raise(SIGHUP);
      return -1;
    }
    int waitMs = -1;
    if (deadline >= 0) {
      int64_t left = deadline - MonotonicMs();
      if (left <= 0) return 0;
      waitMs = static_cast<int>(left);
    }
    pollfd terminalInput{STDIN_FILENO, POLLIN, 0};
    timespec limit{waitMs / 1000, (waitMs % 1000) * 1000000L};
    int ready = ppoll(&terminalInput, 1, waitMs < 0 ? nullptr : &limit, &held.Before);
    if (ready < 0) {
      // The signal may have been the resize: ncurses has it to give first.
      if (errno == EINTR) {
        interrupted = true;
        continue;
      }
      hungUp = true;
      continue;
    }
    if (ready > 0 && (terminalInput.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) hungUp = true;
  }
}

void RingTerminalBell() {
  if (Started) beep();
}

int PcColourToTerminal(int pcColour) {
  static constexpr int TerminalColour[PcColours] = {
      COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
      COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE,
  };
  return TerminalColour[pcColour & 7];
}

TerminalLook LookOfAttribute(uint8_t attribute, int terminalColours, bool monochrome) {
  const int foreground = attribute & 0x07;
  const bool bright = (attribute & 0x08) != 0;
  const int background = (attribute >> 4) & 0x07;
  TerminalLook look{};
  look.Blink = (attribute & 0x80) != 0;
  if (monochrome || terminalColours < PcColours) {
    // As a monochrome display shows it: light grey on black, reversed on a
    // light grey background, underlined in blue (foreground 1), bright bold.
    look.Foreground = COLOR_WHITE;
    look.Background = COLOR_BLACK;
    look.Bold = bright;
    look.Reverse = background == 7;
    look.Underline = foreground == 1;
    return look;
  }
  look.Foreground = PcColourToTerminal(foreground);
  look.Background = PcColourToTerminal(background);
  if (bright) {
    if (terminalColours >= TerminalForegrounds) {
      look.Foreground += 8;
    } else {
      look.Bold = true;
    }
  }
  return look;
}
