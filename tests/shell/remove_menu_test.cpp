// SPDX-License-Identifier: MIT
#include "shell/remove_menu.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "dirtables/dir_tables.h"
#include "dirtables/drive_scan.h"
#include "dirtables/list_window.h"
#include "platform/console/console.h"
#include "platform/console/console_start.h"
#include "platform/console/console_state.h"
#include "platform/dos/basics/dos_services.h"
#include "platform/base/program_exit.h"
#include "screen/key_prompt.h"
#include "screen/popup_windows.h"
#include "dirtables/program_flags.h"
#include "shell/start_up.h"
#include "support/test_support.h"

namespace {

// Runs DrawRemoveMenu and RemoveMenu inside the test process, on a headless console whose keys are
// queued beforehand and with drive D mapped to a temporary directory. StartAtMainMenu comes first
// because it resets the program's variables; SelectDriveD then fills the source list, except where
// the menu itself has to ask for the drive. The checks read screen cells, colours, the tag
// variables and the log of waits and tones. Tests that look at the log clear it after the set-up,
// so that what they find there comes from the menu.
constexpr uint8_t WhiteOnCyan = 0x3F;
constexpr uint8_t YellowOnGrey = 0x7E;
constexpr uint8_t RedOnGrey = 0x74;

std::string CellsAt(int column, int row, int count) {
  std::string text;
  // The cast to char lets a frame character compare equal to a literal such as "\xC9".
  for (int i = 0; i < count; ++i) text += static_cast<char>(ScreenCharAt(column + i, row));
  return text;
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Searches the transcript, not the present screen, so a message is found even when its pop-up has
// closed again.
bool Shown(std::string_view text) { return ConsoleTranscript().find(text) != std::string::npos; }

// Drive D: on the fixture, the keys, and the main menu's last key R.
void StartAtMainMenu(const TempDir& drive, std::string_view keys) {
  StartHeadless(keys);
  SetStartValues();
  ResetDosServices();
  // ASSERT_TRUE needs a function returning void and leaves only this helper; the calling test runs
  // on.
  ASSERT_TRUE(MapDrive('D', drive.Path));
  // Set last, because SetStartValues puts KeyChar back to 0.
  KeyChar = 'R';
}

// The source side as a drive selection leaves it.
void SelectDriveD() {
  SourcePath = "D:";
  InitTable(ListSide::Source);
  DrawListPanel(ListSide::Source);
  ScanDrive(SourcePath, ListSide::Source);
  SourcePage = 1;
  ShowPage(ListSide::Source, 1);
  ShowEntryCount(ListSide::Source);
  // With this set the menu does not ask for a drive, so the queued keys begin at the menu itself.
  SourceSelected = true;
}

// Entries are numbered from 1 and SourceNext is the first free index, so an empty list has
// SourceNext 1 and counts 0.
int TaggedEntries() {
  int tagged = 0;
  for (int index = 1; index < SourceNext; ++index) tagged += IsTagged(SourceList.Entry[index]) ? 1 : 0;
  return tagged;
}

// Sets the three things that make up the tag state together: the mark on each entry, the count and
// the flag. Three entries give SourceNext 4 and MarkedCount 3; the count is a byte, so it holds up
// to 255.
void TagEverything() {
  for (int index = 1; index < SourceNext; ++index) TagEntry(SourceList.Entry[index]);
  MarkedCount = static_cast<uint8_t>(SourceNext - 1);
  TagsPresent = true;
}

// The frame spans columns 57 to 78 and rows 3 to 15, which leaves 20 cells inside, columns 58 to
// 77. Tests also call this after RemoveMenu has returned, to see that no pop-up has damaged the
// panel.
void ExpectPanelAndItems() {
  EXPECT_EQ(CellsAt(57, 3, 22), "\xC9" + std::string(20, '\xCD') + "\xBB");
  EXPECT_EQ(CellsAt(57, 15, 22), "\xC8" + std::string(20, '\xCD') + "\xBC");
  EXPECT_EQ(CellsAt(58, 4, 20), "  * Remove Menu *   ");
  EXPECT_EQ(ScreenAttrAt(60, 4), WhiteOnCyan);
  EXPECT_EQ(ScreenAttrAt(77, 4), WhiteOnCyan);
  struct {
    int Row;
    std::string HotKey;
    std::string Rest;
  } items[] = {{5, " S", "elect Drive"},
               {7, " T", "ag Dirs"},
               {9, " U", "ntag All Dirs"},
               {11, " R", "emove Dirs"},
               {13, " ESC", " to Main Menu!"}};
  for (const auto& item : items) {
    SCOPED_TRACE(item.Row);
    std::string text = item.HotKey + item.Rest;
    EXPECT_EQ(CellsAt(58, item.Row, 20), text + std::string(20 - text.size(), ' '));
    EXPECT_EQ(ScreenAttrAt(59, item.Row), YellowOnGrey);
    // The cell just after the hot key has the normal item colour. " S" fills columns 58 and 59, so
    // column 60 is red; " ESC" reaches column 61, so column 62 is checked.
    EXPECT_EQ(ScreenAttrAt(58 + static_cast<int>(item.HotKey.size()), item.Row), RedOnGrey);
    EXPECT_EQ(ScreenAttrAt(77, item.Row) >> 4, 7);
    // The row below each item keeps the panel's cyan background, since 0x3F >> 4 is 3.
    EXPECT_EQ(ScreenAttrAt(60, item.Row + 1) >> 4, 3);
  }
}

TEST(RemoveMenu, DrawsItsPanelAndNeverTheTargetSide) {
  TempDir drive("kavrol-remove-menu");
  MakeDirs(drive / "A");
  StartAtMainMenu(drive, "");
  SelectDriveD();
  // Something in the target list's place and in the menu area.
  SetTextWindow(29, 2, 78, 24);
  SetBackground(2);
  ClearWindow();
  for (int row = 2; row <= 24; ++row) {
    MoveCursor(1, row - 1);
    // 49 characters in a window 50 columns wide stop short of its edge, so the cursor does not
    // wrap and the last row does not scroll. Rows are relative to the window: screen row 2 is its
    // row 1.
    WriteText(std::string(49, '#'));
  }

  DrawRemoveMenu();

  ExpectPanelAndItems();
  // The target list's place is cleared down to row 24, while the menu's own area ends at row 23,
  // as the surviving "#" below shows.
  for (int row = 3; row <= 24; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(CellsAt(29, row, 26), std::string(26, ' '));
    EXPECT_EQ(ScreenAttrAt(40, row) >> 4, 1);
  }
  for (int row : {2, 16, 23}) {
    EXPECT_EQ(CellsAt(56, row, 23), std::string(23, ' ')) << row;
    EXPECT_EQ(ScreenAttrAt(70, row) >> 4, 1) << row;
  }
  // Row 24 at the right is not the menu's.
  EXPECT_EQ(CellsAt(56, 24, 1), "#");
  EXPECT_EQ(CellsAt(2, 3, 10), " SOURCE D:");
}

TEST(RemoveMenu, ForcesTheSourceDriveAtFirstEntry) {
  TempDir drive("kavrol-remove-menu");
  MakeDirs(drive / "A");
  // The d answers the forced drive choice, in lower case on purpose; Esc then leaves the menu.
  StartAtMainMenu(drive, "d<Esc>");

  RemoveMenu();

  EXPECT_TRUE(SourceSelected);
  EXPECT_EQ(SourcePath, "D:");
  EXPECT_EQ(SourceNext, 2);
  EXPECT_EQ(SourceList.Entry[1], "D:\\A");
  ExpectPanelAndItems();
}

// The fixture has three directories, A, A1 and A1A, and tagging A tags all three. Dropping them
// once shows three entries; tags brought in and then set again are dropped on entry and on
// leaving, 3 + 3 = 6.
TEST(RemoveMenu, DropsEveryTagOnEntryAndOnLeaving) {
  struct Case {
    const char* What;
    bool TaggedBefore;
    const char* Keys;
    size_t Untagged;  // entries shown by the untagging pop-ups
  } cases[] = {
      {"tags from elsewhere, left at once", true, "<Esc>", 3},
      {"nothing tagged, left at once", false, "<Esc>", 0},
      {"tagged in the menu", false, "TT<Esc><Esc>", 3},
      {"tags from elsewhere, tagged again", true, "TT<Esc><Esc>", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TempDir drive("kavrol-remove-menu");
    MakeDirs(drive / "A/A1/A1A");
    StartAtMainMenu(drive, c.Keys);
    SelectDriveD();
    if (c.TaggedBefore) TagEverything();
    ClearConsoleEvents();

    RemoveMenu();

    EXPECT_EQ(TaggedEntries(), 0);
    EXPECT_EQ(MarkedCount, 0);
    EXPECT_FALSE(TagsPresent);
    EXPECT_EQ(WindowDepth, 0);
    // Each untagged entry shows for 50 ms; nothing else waits or sounds.
    EXPECT_EQ(LoggedWaits(), std::vector<unsigned>(c.Untagged, 50));
    EXPECT_TRUE(LoggedTones().empty());
    // No key is left over, so the menu ended at the last Esc and not earlier.
    EXPECT_FALSE(KeyPressed());
    EXPECT_TRUE(Exists(drive / "A/A1/A1A"));
  }
}

// Each refused key is followed by Esc, which must still reach the menu. T is refused only on a
// drive without directories, so that case creates none.
TEST(RemoveMenu, RefusesWhatCannotBeDone) {
  struct Case {
    const char* Keys;
    bool WithDirectories;
    std::string Text;
    Sound Tone;
  } cases[] = {
      {"T<Esc>", false, "NO DIRECTORIES TO TAG!", {1000, 100}},
      {"u<Esc>", true, "NO directories are tagged!", {1500, 50}},
      {"r<Esc>", true, "You Must Tag Directories First!", {1500, 75}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Keys);
    TempDir drive("kavrol-remove-menu");
    if (c.WithDirectories) MakeDirs(drive / "A");
    StartAtMainMenu(drive, c.Keys);
    SelectDriveD();
    ClearConsoleEvents();

    RemoveMenu();

    EXPECT_TRUE(Shown(c.Text));
    EXPECT_EQ(LoggedTones(), std::vector<Sound>{c.Tone});
    EXPECT_EQ(LoggedWaits(), std::vector<unsigned>{2000});
    EXPECT_EQ(WindowDepth, 0);
    ExpectPanelAndItems();
  }
}

TEST(RemoveMenu, RemovesTaggedTreesAndStays) {
  TempDir drive("kavrol-remove-menu");
  WriteFile(drive / "A/a.txt", "a");
  WriteFile(drive / "A/A1/b.txt", "b");
  WriteFile(drive / "root.txt", "r");
  // T tags A and with it A1; R and two Y remove both.
  StartAtMainMenu(drive, "TT<Esc>RYY<Esc>");
  SelectDriveD();

  RemoveMenu();

  EXPECT_FALSE(Exists(drive / "A"));
  EXPECT_TRUE(Exists(drive / "root.txt"));
  // Only a file is left in the root, so the list is empty and its next free index is 1.
  EXPECT_EQ(SourceNext, 1);
  EXPECT_EQ(CellsAt(13, 3, 11), "= 0 Entries");
  EXPECT_FALSE(TagsPresent);
  ExpectPanelAndItems();
}

// Ctrl-Break typed after the menu key ends the run at the next text
// written: the refusal's text. The exit hook tells whether the tone had
// sounded by then.
void ReportRefusal() {
  // Written to stderr because that is the stream a death test matches. A depth of 1 means that the
  // message's window is open.
  std::fprintf(stderr, "tones=%zu depth=%d\n", LoggedTones().size(), WindowDepth);
}

void RefuseUntilBreak(const char* keys) {
  TempDir drive("kavrol-remove-menu");
  StartAtMainMenu(drive, keys);
  SelectDriveD();
  ClearConsoleEvents();
  SetExitHook(ReportRefusal);
  RemoveMenu();
}

TEST(RemoveMenuDeathTest, TheToneOfAnEmptyListComesBeforeItsMessage) {
  // In this style the child process starts the test binary anew instead of going on from a fork of
  // the running one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RefuseUntilBreak("T<Break>"), ::testing::ExitedWithCode(ExitBreak),
              "tones=1 depth=1");
  // The removal's refusal shows its message first.
  EXPECT_EXIT(RefuseUntilBreak("R<Break>"), ::testing::ExitedWithCode(ExitBreak), "tones=0 depth=1");
}

}  // namespace
