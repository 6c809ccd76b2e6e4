// SPDX-License-Identifier: MIT
// Tag all and untag all: the marking runs, their counts, row 24 and waits.
#include "dirtables/tag_all.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dirtables/list_window.h"
#include "dirtables/table_fixture.h"
#include "platform/console/console_state.h"
#include "screen/key_prompt.h"
#include "screen/message_line.h"
#include "screen/popup_windows.h"

namespace {

// The source side with its first page, then the whole screen current as a
// menu leaves it after its prompt.
void ShowSource(const std::vector<std::string>& entries) {
  SourcePath = "D:";
  FillTable(ListSide::Source, entries);
  DrawListPanel(ListSide::Source);
  ShowPage(ListSide::Source, 1);
  ShowEntryCount(ListSide::Source);
  ShowMessage("Select a menu option.");
}

// The list is taken by value, so the caller's own entries stay unmarked and can still be compared:
// "D:\DIR001" comes back as "*D:\DIR001" while the original keeps its form.
std::vector<std::string> Tagged(std::vector<std::string> entries) {
  for (std::string& entry : entries) entry.insert(entry.begin(), TagMark);
  return entries;
}

// The waits of the run: every 50 ms wait follows the previous one at once.
void ExpectMarkingRun(size_t entries) {
  std::vector<ConsoleEvent> waits;
  for (const ConsoleEvent& event : ConsoleEvents()) {
    // The length filter keeps the marking steps and drops the 2000 ms pause that follows a
    // confirmation.
    if (event.What == ConsoleEvent::Wait && event.Milliseconds == 50) waits.push_back(event);
  }
  // A wrong count ends this helper alone; the calling test goes on with its own checks.
  ASSERT_EQ(waits.size(), entries);
  // The clock must move by exactly one wait from step to step, so a pause or tone that took time
  // in between would show up here. Starting at 1 keeps a run of no entries or one entry valid.
  for (size_t i = 1; i < waits.size(); ++i) EXPECT_EQ(waits[i].At, waits[i - 1].At + 50) << i;
}

TEST(TagAll, MarksEveryEntryInThePopupThenConfirms) {
  StartTables();
  std::vector<std::string> entries = NumberedDirs(40);
  ShowSource(entries);
  // 40 entries fill pages of 17, 17 and 6, so 3 is the last page. It is set to prove that tag all
  // goes back to page 1.
  SourcePage = 3;
  TagAll();
  EXPECT_EQ(TableEntries(ListSide::Source), Tagged(entries));
  EXPECT_EQ(MarkedCount, 40);
  EXPECT_TRUE(TagsPresent);
  EXPECT_EQ(SourcePage, 1);
  ExpectMarkingRun(40);
  std::vector<unsigned> waits = LoggedWaits();
  EXPECT_EQ(waits.back(), 2000u);
  // 40 marking waits and the confirmation's.
  EXPECT_EQ(waits.size(), 41u);
  EXPECT_TRUE(LoggedTones().empty());
  // 40 * 50 + 2000 = 4000 ms, so neither drawing nor marking may use time beyond the logged waits.
  EXPECT_EQ(VirtualClock(), 40u * 50 + 2000);

  std::string transcript = ConsoleTranscript();
  // The search goes on from the last match, so the paths must appear in table order. They are
  // looked for with the drive, which the list's rows leave out.
  size_t at = 0;
  for (const std::string& entry : entries) {
    at = transcript.find(entry, at);
    ASSERT_NE(at, std::string::npos) << entry;
  }
  EXPECT_TRUE(Contains(transcript, "Directories are Marked!"));

  // The text is 18 cells long; the last two must be blank.
  EXPECT_EQ(CellText(6, 24, 20), "* 40 Dirs Marked *  ");
  EXPECT_EQ(ScreenAttrAt(6, 24), Attr(14, 1));
  // A list row starts at column 4, so its third cell is column 6. The 17 rows of the page are
  // screen rows 5 to 21.
  for (int row = 1; row <= 17; ++row) EXPECT_EQ(ScreenCharAt(6, 4 + row), TagArrow) << row;
  EXPECT_EQ(ListRow(ListSide::Source, 1), Padded(std::string("  ") + char(TagArrow) + "DIR001", 21));
  EXPECT_EQ(WindowDepth, 0);
}

TEST(TagAll, SecondTimeOnlyTonesAndConfirms) {
  StartTables();
  std::vector<std::string> entries = NumberedDirs(40);
  ShowSource(entries);
  TagAll();
  // The log must hold the second run alone, or the first run's 41 waits would be counted too.
  ClearConsoleEvents();
  TagAll();
  EXPECT_EQ(TableEntries(ListSide::Source), Tagged(entries));
  EXPECT_EQ(LoggedTones(), (std::vector<Sound>{{2500, 40}}));
  EXPECT_EQ(LoggedWaits(), std::vector<unsigned>{2000});
}

TEST(TagAll, EmptyListDoesNothing) {
  StartTables();
  ShowSource({});
  TagAll();
  // The log is not cleared after the drawing, so ShowSource must not wait or sound a tone either.
  EXPECT_TRUE(ConsoleEvents().empty());
  EXPECT_FALSE(TagsPresent);
}

TEST(UntagAll, UnmarksEveryTaggedEntryAndErasesTheCountLine) {
  StartTables();
  std::vector<std::string> entries = NumberedDirs(40);
  ShowSource(entries);
  TagAll();
  ClearConsoleEvents();
  // Tag all has written to the screen since ShowSource, so the prompt is shown again to give untag
  // all the state a menu leaves.
  ShowMessage("Select a menu option.");
  UntagAll();
  EXPECT_EQ(TableEntries(ListSide::Source), entries);
  EXPECT_EQ(MarkedCount, 0);
  EXPECT_FALSE(TagsPresent);
  ExpectMarkingRun(40);
  // All the waits are marking steps: unlike tag all, no confirmation pause follows.
  EXPECT_EQ(LoggedWaits().size(), 40u);
  EXPECT_EQ(CellText(1, 24, 26), std::string(26, ' '));
  EXPECT_EQ(ScreenAttrAt(1, 24) >> 4, 1);
  for (int row = 1; row <= 17; ++row) EXPECT_EQ(ScreenCharAt(6, 4 + row), ' ') << row;
  EXPECT_EQ(WindowDepth, 0);
}

TEST(UntagAll, ShowsAndUnmarksOnlyTheTaggedEntries) {
  StartTables();
  ShowSource({"D:\\ONE", "*D:\\TWO", "D:\\THREE", "D:\\FOUR", "*D:\\FIVE"});
  // FillTable just appends the texts, marked or not, so the flag and the count have to be set by
  // hand to agree with the two "*" entries.
  TagsPresent = true;
  MarkedCount = 2;
  UntagAll();
  EXPECT_EQ(TableEntries(ListSide::Source),
            (std::vector<std::string>{"D:\\ONE", "D:\\TWO", "D:\\THREE", "D:\\FOUR", "D:\\FIVE"}));
  EXPECT_EQ(LoggedWaits(), (std::vector<unsigned>{50, 50}));
  std::string transcript = ConsoleTranscript();
  // The entry is shown with its mark still on, before the table loses it.
  EXPECT_TRUE(Contains(transcript, "*D:\\TWO"));
  EXPECT_TRUE(Contains(transcript, "*D:\\FIVE"));
  EXPECT_FALSE(Contains(transcript, "D:\\THREE"));
}

TEST(UntagAll, NothingTaggedReportsOnlyForTheKeyU) {
  // Untag all reads the key from KeyChar. With nothing tagged, U in either case brings a tone, the
  // message and a 2000 ms wait, while Esc (27) and R end silently.
  for (uint8_t key : {uint8_t('U'), uint8_t('u'), uint8_t(27), uint8_t('R')}) {
    // Each key needs a fresh start, since the log and the transcript would otherwise still hold
    // the message of the key before.
    StartTables();
    ShowSource(NumberedDirs(3));
    KeyChar = key;
    UntagAll();
    bool asked = key == 'U' || key == 'u';
    std::vector<Sound> tones;
    std::vector<unsigned> waits;
    if (asked) {
      tones = {{1500, 50}};
      waits = {2000};
    }
    EXPECT_EQ(LoggedTones(), tones) << key;
    EXPECT_EQ(LoggedWaits(), waits) << key;
    EXPECT_EQ(Contains(ConsoleTranscript(), "NO directories are tagged!"), asked) << key;
  }
}

TEST(UntagAll, LeavesNoPartOfAThreeDigitCountLine) {
  StartTables();
  std::vector<std::string> entries = Tagged(NumberedDirs(120));
  ShowSource(entries);
  MarkedCount = 120;
  TagsPresent = true;
  ShowMarkedCount();
  ASSERT_EQ(CellText(6, 24, 19), "* 120 Dirs Marked *");
  ShowMessage("Select a menu option.");
  UntagAll();
  EXPECT_EQ(CellText(1, 24, 30), std::string(30, ' '));
}

TEST(TagAll, PathWiderThanThePopupShowsItsEnd) {
  StartTables();
  // The path has 3 + 60 + 1 + 30 + 8 = 102 characters. Three dots and its last 70 make the 73 that
  // fit: 31 P, the backslash, 30 Q and "\OWNNAME".
  std::string path = "D:\\" + std::string(60, 'P') + "\\" + std::string(30, 'Q') + "\\OWNNAME";
  ShowSource({path});
  TagAll();
  // Shortening is for the display; the table keeps the whole path behind its mark.
  EXPECT_EQ(SourceList.Entry[1], "*" + path);
  // The interior is 75 wide and a centred text at most 73.
  EXPECT_TRUE(Contains(ConsoleTranscript(), "..." + path.substr(path.size() - 70)));
  EXPECT_FALSE(Contains(ConsoleTranscript(), path));
}

}  // namespace
