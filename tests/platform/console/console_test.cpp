// SPDX-License-Identifier: MIT
#include "platform/console/console.h"

#include <gtest/gtest.h>

#include "platform/console/console_start.h"
#include "platform/console/console_state.h"
#include "platform/base/program_exit.h"
#include "support/test_support.h"

namespace {

// The characters of screen row `row` from `column`, `count` of them, as bytes.
std::string Cells(int column, int row, int count) {
  // Columns and rows count from 1 and are those of the screen, not of the window: Cells(10, 2, 5)
  // reads columns 10 to 14 of row 2, whatever window is set.
  std::string text;
  for (int i = 0; i < count; ++i) text += static_cast<char>(ScreenCharAt(column + i, row));
  return text;
}

TEST(ConsoleWindow, OutOfBoundsWindowsAreIgnored) {
  struct Case {
    int Left, Top, Right, Bottom;
  };
  // Each case breaks one bound: left or top of 0, right before left, bottom above top, right past
  // 80, bottom past 25, and a negative left.
  const Case bad[] = {{0, 1, 10, 10}, {1, 0, 10, 10}, {10, 1, 9, 10}, {1, 10, 10, 9},
                      {1, 1, 81, 10}, {1, 1, 10, 26}, {-1, 1, 10, 10}};
  for (const Case& c : bad) {
    StartHeadless();
    // A valid window smaller than the screen is set first, so that a refused call can be told from
    // one that falls back to the full screen.
    SetTextWindow(5, 5, 20, 10);
    SetTextWindow(c.Left, c.Top, c.Right, c.Bottom);
    EXPECT_EQ(TextWindow.Left, 5) << c.Left << "," << c.Top << "," << c.Right << "," << c.Bottom;
    EXPECT_EQ(TextWindow.Bottom, 10);
  }
  StartHeadless();
  SetTextWindow(1, 1, 80, 25);
  EXPECT_EQ(TextWindow.Right, 80);
  // A window of a single cell is still valid, and setting it puts the cursor on that cell.
  SetTextWindow(7, 3, 7, 3);
  EXPECT_EQ(CursorScreenColumn(), 7);
  EXPECT_EQ(CursorScreenRow(), 3);
}

TEST(ConsoleWindow, ClearingFillsOnlyTheWindowInTheAttribute) {
  StartHeadless();
  SetTextWindow(10, 5, 12, 6);
  SetBackground(1);
  SetForeground(14);
  // Five letters in a window of 3 by 2 leave the cursor in the second row without scrolling, so
  // the clear has to bring it back to 1,1.
  WriteText("abcde");
  ClearWindow();
  EXPECT_EQ(CursorColumn(), 1);
  EXPECT_EQ(CursorRow(), 1);
  // The background is the high digit and the foreground the low one: 1 and 14 give 0x1E. Cells
  // beside the window keep the 0x07 they started with.
  EXPECT_EQ(ScreenAttrAt(10, 5), 0x1E);
  EXPECT_EQ(ScreenAttrAt(12, 6), 0x1E);
  EXPECT_EQ(ScreenAttrAt(13, 5), 0x07);
  EXPECT_EQ(ScreenAttrAt(9, 5), 0x07);

  // Place 2,2 in the window is column 11, row 6 of the screen. Clearing to the line end therefore
  // recolours columns 11 and 12, leaves 10 as it was and stops before 13.
  MoveCursor(2, 2);
  SetBackground(4);
  ClearToLineEnd();
  EXPECT_EQ(ScreenAttrAt(10, 6), 0x1E);
  EXPECT_EQ(ScreenAttrAt(11, 6), 0x4E);
  EXPECT_EQ(ScreenAttrAt(12, 6), 0x4E);
  EXPECT_EQ(ScreenAttrAt(13, 6), 0x07);
  EXPECT_EQ(CursorColumn(), 2);
}

TEST(ConsoleWindow, CursorMovesAreWindowRelativeAndIgnoredOutside) {
  StartHeadless();
  SetTextWindow(10, 5, 19, 9);
  MoveCursor(3, 2);
  EXPECT_EQ(CursorScreenColumn(), 12);
  EXPECT_EQ(CursorScreenRow(), 6);
  // The window is 10 columns by 5 rows, so 11 and 6 are the first places past its edges, as 0 is
  // before them.
  const int outside[][2] = {{0, 1}, {1, 0}, {11, 1}, {1, 6}};
  for (const auto& place : outside) {
    MoveCursor(place[0], place[1]);
    EXPECT_EQ(CursorColumn(), 3);
    EXPECT_EQ(CursorRow(), 2);
  }
}

TEST(ConsoleColours, ForegroundBackgroundBlinkAndIntensity) {
  struct Case {
    uint8_t Start;
    enum { Fore, Back, High } Op;
    uint8_t Colour;
    uint8_t Expected;
  };
  // Setting the foreground replaces the low four bits and the blink bit 0x80 but keeps the
  // background: 142 is 0x8E, and on 0x17 it gives 0x9E. Setting the background replaces only bits
  // 4 to 6, and high intensity adds 0x08.
  const Case cases[] = {
      {0x07, Case::Fore, 14, 0x0E},   {0x17, Case::Fore, 142, 0x9E},  // blinking yellow
      {0x9E, Case::Fore, 4, 0x14},                                     // blink cleared
      {0x07, Case::Back, 3, 0x37},    {0x07, Case::Back, 15, 0x77},   // low three bits
      {0x87, Case::Back, 1, 0x97},                                     // blink kept
      {0x01, Case::High, 0, 0x09},
  };
  for (const Case& c : cases) {
    StartHeadless();
    TextAttribute = c.Start;
    if (c.Op == Case::Fore) SetForeground(c.Colour);
    if (c.Op == Case::Back) SetBackground(c.Colour);
    if (c.Op == Case::High) SetHighIntensity();
    EXPECT_EQ(TextAttribute, c.Expected) << int(c.Start) << " " << int(c.Colour);
  }
}

TEST(ConsoleOutput, WrapsAtTheWindowEdgeAndScrollsOnlyTheWindow) {
  StartHeadless();
  SetTextWindow(1, 1, 80, 25);
  WriteText("OUTSIDE");
  SetTextWindow(10, 2, 14, 3);
  WriteText("abcdefg");
  EXPECT_EQ(Cells(10, 2, 5), "abcde");
  EXPECT_EQ(Cells(10, 3, 2), "fg");
  EXPECT_EQ(CursorColumn(), 3);
  WriteText("hij");  // fills the bottom row: the cursor wraps and the window scrolls
  EXPECT_EQ(Cells(10, 2, 5), "fghij");
  // The row is blank because the wrap happens as soon as the last column is filled, not when the
  // next character arrives.
  EXPECT_EQ(Cells(10, 3, 5), "     ");
  EXPECT_EQ(CursorRow(), 2);
  EXPECT_EQ(CursorColumn(), 1);
  // The cursor is already on the bottom row, so this line feed scrolls again and "fghij" is lost
  // too.
  WriteText("\r\n");
  EXPECT_EQ(Cells(10, 2, 5), "     ");
  EXPECT_EQ(Cells(1, 1, 7), "OUTSIDE");
  EXPECT_EQ(ScreenCharAt(9, 2), ' ');
}

TEST(ConsoleOutput, ControlsAndGlyphs) {
  StartHeadless();
  // A backspace only moves the cursor left; it is the X that replaces the b. The carriage return
  // below works alike: Z replaces a, and X stays.
  WriteText("ab\bX");
  EXPECT_EQ(Cells(1, 1, 3), "aX ");
  WriteText("\rZ");
  EXPECT_EQ(Cells(1, 1, 2), "ZX");
  WriteLineEnd();
  WriteChar(1);
  WriteChar(16);
  WriteChar(251);
  // Each of the three glyphs takes three bytes in UTF-8, hence the 9.
  EXPECT_EQ(ScreenRowText(2).substr(0, 9), "☺►√");
}

// The transcript of a long run: the text since the screen was cleared, cut
// back to its last 8192 bytes (from a line start) whenever it has grown to
// twice that; plain text and text with line ends alike.
TEST(ConsoleOutput, TheTranscriptKeepsItsTailFromALineStart) {
  StartHeadless();
  ClearWindow();
  std::string model;
  // This must run after each write, as the console trims by the size reached at that moment. At
  // 16384 bytes or more the cut starts 8192 from the end and moves on to just after the next line
  // feed, unless there is none or nothing follows it.
  auto keep = [&model] {
    if (model.size() < 2 * 8192) return;
    size_t cut = model.size() - 8192;
    size_t lineStart = model.find('\n', cut);
    if (lineStart != std::string::npos && lineStart + 1 < model.size()) cut = lineStart + 1;
    model.erase(0, cut);
  };
  for (int round = 0; round < 3000; ++round) {
    // The dots vary the length from write to write, so that the cuts fall at different places
    // within a line.
    std::string plain = "field " + std::to_string(round) + std::string(static_cast<size_t>(round % 70), '.');
    WriteText(plain);
    model += plain;
    keep();
    if (round % 7 == 0) {
      // Of the control characters only the line feed reaches the transcript; the carriage return,
      // backspace and bell leave no trace, and the backspace does not remove the "e".
      WriteText("\r\nline\b\a");
      model += "\nline";
      keep();
    }
    if (round % 500 == 0) {
      ASSERT_EQ(ConsoleTranscript(), model) << round;
    }
  }
  EXPECT_EQ(ConsoleTranscript(), model);
  ClearWindow();
  EXPECT_EQ(ConsoleTranscript(), "");
  WriteText("after");
  EXPECT_EQ(ConsoleTranscript(), "after");
}

TEST(ConsoleMode, TextModeResetsWindowAttributeAndCursor) {
  StartHeadless();
  // The cursor is hidden, the window shrunk and the attribute changed first, so that each has
  // something to be reset from.
  SetCursorShape(0x4F, 0x00);
  EXPECT_FALSE(CursorVisible());
  SetTextWindow(5, 5, 10, 10);
  TextAttribute = 0x1E;
  WriteText("x");
  SetTextMode(3);
  EXPECT_EQ(BiosVideoMode(), 3);
  EXPECT_TRUE(CursorVisible());
  EXPECT_EQ(TextWindow.Left, 1);
  EXPECT_EQ(TextWindow.Bottom, 25);
  EXPECT_EQ(TextAttribute, 0x07);
  EXPECT_EQ(ScreenCharAt(5, 5), ' ');
}

TEST(ConsoleMode, MonochromeShowsTheB000Segment) {
  StartHeadless("", false);
  EXPECT_EQ(BiosVideoMode(), 7);
  EXPECT_EQ(BiosScreenColumns(), 80);
  WriteText("M");
  // The text goes to the monochrome segment alone, the colour one stays blank, and a segment that
  // is neither gives a null pointer.
  EXPECT_EQ(VideoSegment(MonochromeVideoSegment)[0], 'M');
  EXPECT_EQ(VideoSegment(ColourVideoSegment)[0], ' ');
  EXPECT_EQ(VideoSegment(0xA000), nullptr);
}

TEST(ConsoleKeys, ExtendedKeysGiveZeroThenTheirScanCode) {
  StartHeadless("a<Up><F10>Z<Esc><Enter><Tab><Bksp><<");
  // Up and F10 take two reads each, 0 and then 72 or 68, and KeyPressed must stay true between the
  // two. A doubled "<" in the script is one plain "<".
  const uint8_t expected[] = {'a', 0, 72, 0, 68, 'Z', 27, 13, 9, 8, '<'};
  for (uint8_t code : expected) {
    EXPECT_TRUE(KeyPressed());
    EXPECT_EQ(ReadKey(), code);
  }
  EXPECT_FALSE(KeyPressed());
}

TEST(ConsoleKeys, IdleHoldsTheScriptFromKeyPressedUntilAKeyRead) {
  StartHeadless("A<Idle>B");
  EXPECT_TRUE(KeyPressed());
  EXPECT_EQ(ReadKey(), 'A');
  EXPECT_FALSE(KeyPressed());
  // Asking twice shows that KeyPressed does not use up the idle mark; the key read after it does.
  EXPECT_FALSE(KeyPressed());
  EXPECT_EQ(ReadKey(), 'B');
}

TEST(ConsoleKeys, BreakIsCtrlCWhileBreakCheckIsOff) {
  StartHeadless("<Break>x");
  // This has to come before the output, which would otherwise end the program at the waiting
  // break. The output leaves the break in place, and the key read returns it as 3.
  BreakCheck = false;
  WriteText("no break here");
  EXPECT_EQ(ReadKey(), 3);
  EXPECT_EQ(ReadKey(), 'x');
}

TEST(ConsoleKeysDeathTest, BreakEndsTheProgramAtAKeyRead) {
  EXPECT_EXIT(
      {
        StartHeadless("<Break>");
        ReadKey();
      },
      testing::ExitedWithCode(ExitBreak), "");
}

TEST(ConsoleKeysDeathTest, BreakEndsTheProgramAtConsoleOutput) {
  // The std::exit(0) is reached only if the output returns instead of ending the program.
  EXPECT_EXIT(
      {
        StartHeadless("<Break>");
        WriteText("x");
        std::exit(0);
      },
      testing::ExitedWithCode(ExitBreak), "");
}

TEST(ConsoleKeysDeathTest, AHeadlessRunEndsWhenItsKeysRunOut) {
  EXPECT_EXIT(
      {
        StartHeadless("q");
        ReadKey();
        ReadKey();
      },
      testing::ExitedWithCode(ExitKeysRanOut), "key script has run out");
}

TEST(ConsoleTime, TonesAndWaitsAreLoggedOnAVirtualClock) {
  StartHeadless();
  PlayTone(1500, 40);
  Delay(2000);
  PlayTone(18, 10);  // too low to sound: only the wait remains
  ToneOn(3000);
  Delay(250);
  ToneOff();
  // A delay while a tone is on counts as the length of that tone and not as a wait. The clock adds
  // up both kinds: 40 + 2000 + 10 + 250 = 2300.
  EXPECT_EQ(LoggedTones(), (std::vector<Sound>{{1500, 40}, {3000, 250}}));
  EXPECT_EQ(LoggedWaits(), (std::vector<unsigned>{2000, 10}));
  EXPECT_EQ(VirtualClock(), 2300u);
  ASSERT_EQ(ConsoleEvents().size(), 4u);
  // An event is stamped with its start, so the first wait stands at 40, when the first tone is
  // over.
  EXPECT_EQ(ConsoleEvents()[1].At, 40u);
}

TEST(ConsoleScreen, RowsReadAsUtf8Glyphs) {
  StartHeadless();
  MoveCursor(1, 3);
  // The six code page bytes become five glyphs of three bytes and a space, 16 bytes in all; the
  // 17th compared is the blank cell after them.
  WriteText(std::string("\xC9\xCD\xBB \xB0\xDB", 6));
  EXPECT_EQ(ScreenRowText(3).substr(0, 17), "╔═╗ ░█ ");
  EXPECT_EQ(ScreenText().substr(0, 81), std::string(80, ' ') + "\n");
  EXPECT_EQ(ScreenRowText(0), "");
}

}  // namespace
