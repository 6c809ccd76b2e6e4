// SPDX-License-Identifier: MIT
// The list panels, page painting, page movement and the source browser.
#include "dirtables/list_browser.h"
#include "dirtables/list_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dirtables/table_fixture.h"
#include "screen/field_text.h"
#include "screen/message_line.h"

namespace {

// Checks the list panels and the source browser through what a user would see and what later steps
// read. Each browser test hands StartTables a script of keys, fills and draws the lists, runs
// BrowseSource, and then inspects the table entries, the shared counters and single screen cells.
// Entries are numbered from 1, and the source list's first row is screen row 5, its first column
// screen column 4.
constexpr uint8_t Pointer = ListPointer;
constexpr uint8_t Arrow = TagArrow;

// The source side drawn with page `page` of the entries, as the menus
// leave it before they call the browser.
void ShowSource(const std::vector<std::string>& entries, uint8_t page = 1) {
  SourcePath = "D:";
  FillTable(ListSide::Source, entries);
  DrawListPanel(ListSide::Source);
  // The browser starts from SourcePage while ShowPage paints the page it is given, so both must
  // get the same number.
  SourcePage = page;
  ShowPage(ListSide::Source, page);
  ShowEntryCount(ListSide::Source);
}

// Gives the indexes in ascending order, whatever order the tags were set in, so tests can compare
// them with a literal list.
std::vector<int> TaggedIndexes() {
  std::vector<int> tagged;
  for (int index = 1; index < SourceNext; ++index) {
    if (IsTagged(SourceList.Entry[index])) tagged.push_back(index);
  }
  return tagged;
}

// In pre-order, so the subtree of A is the unbroken run of entries 1 to 4, and B at 5 lies outside
// it.
const std::vector<std::string> RemoveExample = {"D:\\A", "D:\\A\\A1", "D:\\A\\A1\\A1A", "D:\\A\\A2",
                                                "D:\\B"};

TEST(ListPanel, HeadingCountAndPanelOfBothSides) {
  StartTables();
  SourcePath = "D:";
  TargetPath = "E:";
  FillTable(ListSide::Source, NumberedDirs(5));
  FillTable(ListSide::Target, NumberedDirs(12, "E:"));
  DrawListPanel(ListSide::Source);
  EXPECT_EQ(TextWindow.Left, 4);
  EXPECT_EQ(TextWindow.Top, 5);
  EXPECT_EQ(TextWindow.Right, 24);
  EXPECT_EQ(TextWindow.Bottom, 22);
  ShowEntryCount(ListSide::Source);
  DrawListPanel(ListSide::Target);
  EXPECT_EQ(TextWindow.Left, 32);
  EXPECT_EQ(TextWindow.Right, 52);
  ShowEntryCount(ListSide::Target);

  EXPECT_EQ(CellText(2, 3, 10), " SOURCE D:");
  EXPECT_EQ(ScreenAttrAt(2, 3), Attr(14, 4));
  // The heading fills columns 2 to 11 and the count starts after one blank, at 13. The target side
  // keeps the same spacing, with 30 to 39 and then 41.
  EXPECT_EQ(CellText(13, 3, 11), "= 5 Entries");
  EXPECT_EQ(ScreenAttrAt(13, 3), Attr(15, 4));
  EXPECT_EQ(CellText(30, 3, 10), " TARGET E:");
  EXPECT_EQ(CellText(41, 3, 12), "= 12 Entries");
  // Frames: source black, target red, both on light grey; right border one
  // column right of the panel's right column.
  EXPECT_EQ(ScreenCharAt(2, 4), 201);
  EXPECT_EQ(ScreenCharAt(26, 23), 188);
  EXPECT_EQ(ScreenAttrAt(2, 4), Attr(0, 7));
  EXPECT_EQ(ScreenCharAt(30, 4), 201);
  EXPECT_EQ(ScreenCharAt(54, 23), 188);
  EXPECT_EQ(ScreenAttrAt(30, 4), Attr(4, 7));
}

TEST(ListPanel, PageShowsArrowsIndentationAndNamesInTheSideColour) {
  StartTables();
  ShowSource({"D:\\A", "*D:\\A\\A1", "D:\\A\\A1\\A1A"});
  EXPECT_EQ(ListRow(ListSide::Source, 1), Padded("   A", 21));
  // A row has three leading columns, the first for the pointer and the third for the arrow, then
  // one blank per level below the first. A1 is on level 2, so its name starts in window column 5,
  // which is screen column 8.
  EXPECT_EQ(ListRow(ListSide::Source, 2), Padded(std::string("  ") + char(Arrow) + " A1", 21));
  EXPECT_EQ(ListRow(ListSide::Source, 3), Padded("     A1A", 21));
  EXPECT_EQ(ScreenAttrAt(6, 6), Attr(14, 7));  // the arrow
  EXPECT_EQ(ScreenAttrAt(8, 6), Attr(4, 7));   // source names red
  EXPECT_EQ(ListRow(ListSide::Source, 4), std::string(21, ' '));

  TargetPath = "E:";
  FillTable(ListSide::Target, {"E:\\BACKUP"});
  DrawListPanel(ListSide::Target);
  ShowPage(ListSide::Target, 1);
  EXPECT_EQ(ListRow(ListSide::Target, 1), Padded("   BACKUP", 21));
  EXPECT_EQ(ScreenAttrAt(35, 5), Attr(0, 7));  // target names black
}

TEST(ListPanel, WideRowsAreCutAtTheWindowEdgeOneEntryPerRow) {
  StartTables();
  std::string deep = "D:";
  // Level 19 is indented by 18 blanks after the three leading columns. That makes 21, the whole
  // width of the window, so nothing of the name is visible.
  for (int level = 1; level <= 19; ++level) deep += "\\L" + std::to_string(level);
  ShowSource({"D:\\" + std::string(30, 'W'), deep, "D:\\NEXT"});
  EXPECT_EQ(ListRow(ListSide::Source, 1), "   " + std::string(18, 'W'));
  EXPECT_EQ(ListRow(ListSide::Source, 2), std::string(21, ' '));  // 18 blanks of indentation
  EXPECT_EQ(ListRow(ListSide::Source, 3), Padded("   NEXT", 21));
  EXPECT_EQ(ListRow(ListSide::Source, 4), std::string(21, ' '));
  // The whole entry stays in the table.
  EXPECT_EQ(SourceList.Entry[1], "D:\\" + std::string(30, 'W'));
}

// One walk of the pointer. The T that the test adds after Keys tags the entry the pointer rests
// on, which turns its position into something the table can show.
struct MoveCase {
  const char* Name;
  int Entries;
  const char* Keys;     // before the final T and Esc
  int TaggedIndex;      // the entry under the pointer at the end
  int PageAfter;
};

class PageMovement : public testing::TestWithParam<MoveCase> {};

TEST_P(PageMovement, PointerEndsOnTheEntry) {
  const MoveCase& move = GetParam();
  StartTables(std::string(move.Keys) + "T<Esc>");
  ShowSource(NumberedDirs(move.Entries));
  BrowseSource(BrowseMode::Mirror);
  EXPECT_EQ(TaggedIndexes(), std::vector<int>{move.TaggedIndex});
  EXPECT_EQ(SourcePage, move.PageAfter);
  // A page holds 17 entries, so page 3 starts at 17 * 2 + 1 = 35.
  int firstOnPage = 17 * (move.PageAfter - 1) + 1;
  // Skips the three columns of pointer and arrow, then compares the six characters of a name such
  // as DIR035.
  EXPECT_EQ(ListRow(ListSide::Source, 1).substr(3, 6), NumberedDirs(firstOnPage).back().substr(3));
}

// With 18 entries page 2 holds a single one; with 40, page 3 holds entries 35 to 40. Up on row 1
// wraps to the bottom of page 1, but from page 2 it goes to the last row of the page before. Down
// on a full page's last row opens the next page, and on the last entry it wraps to row 1 of the
// same page: End lands on 35, five Downs reach 40, and the sixth returns to 35. Home on page 1
// leaves the pointer alone.
INSTANTIATE_TEST_SUITE_P(
    Browser, PageMovement,
    testing::Values(
        MoveCase{"Of18UpOnRow1GoesToRow17", 18, "<Up>", 17, 1},
        MoveCase{"Of18PgDnShowsTheSingleEntry", 18, "<PgDn>", 18, 2},
        MoveCase{"Of18DownOnTheLastPageStays", 18, "<PgDn><Down>", 18, 2},
        MoveCase{"Of18DownFromRow17ShowsPage2", 18, "<Up><Down>", 18, 2},
        MoveCase{"Of5DownFromRow5GoesToRow1", 5, "<Down><Down><Down><Down><Down>", 1, 1},
        MoveCase{"Of5UpFromRow1GoesToRow5", 5, "<Up>", 5, 1},
        MoveCase{"Of5PagingKeysDoNothing", 5, "<Down><Home><End><PgUp><PgDn>", 2, 1},
        MoveCase{"Of40EndShowsPage3", 40, "<End>", 35, 3},
        MoveCase{"Of40HomeShowsPage1Again", 40, "<End><Down><Home>", 1, 1},
        MoveCase{"Of40HomeOnPage1KeepsThePointer", 40, "<Down><Down><Home>", 3, 1},
        MoveCase{"Of40UpFromPage2Row1", 40, "<PgDn><Up>", 17, 1},
        MoveCase{"Of40PgUpShowsThePageAbove", 40, "<End><PgUp>", 18, 2},
        MoveCase{"Of40DownOnTheLastEntryWraps", 40, "<End><Down><Down><Down><Down><Down><Down>", 35, 3},
        MoveCase{"Of40DownOnRow17ShowsNextPage", 40,
                 "<Down><Down><Down><Down><Down><Down><Down><Down><Down><Down><Down><Down><Down>"
                 "<Down><Down><Down><Down>",
                 18, 2}),
    [](const testing::TestParamInfo<MoveCase>& param) { return std::string(param.param.Name); });

TEST(Browser, PointerIsDrawnInWhiteAndMovedWithoutTheCountLine) {
  StartTables();
  ShowSource(NumberedDirs(5));
  // MovePointer is called without BrowseSource here, so the test selects the list window and its
  // background itself.
  SelectListWindow(ListSide::Source);
  SetBackground(7);
  int row = 1;
  ASSERT_TRUE(MovePointer(ListSide::Source, ScanDown, row));
  EXPECT_EQ(row, 2);
  EXPECT_EQ(ScreenCharAt(4, 6), Pointer);
  EXPECT_EQ(ScreenAttrAt(4, 6), Attr(15, 7));
  EXPECT_EQ(ScreenCharAt(4, 5), ' ');
  // False tells the caller that the key was not a movement; the row must then be unchanged.
  EXPECT_FALSE(MovePointer(ListSide::Source, ScanRight, row));
  EXPECT_EQ(row, 2);
}

TEST(Browser, EntryAndLeaveClearTheMenuAreaAndThePointer) {
  StartTables("<Down><Esc>");
  ShowSource(NumberedDirs(3));
  BrowseSource(BrowseMode::Mirror);
  EXPECT_TRUE(Contains(ScreenRowText(25), "UP,DN,HME,END,Up/Dn Arw,Rgt Arw to swtch windws,T/Tag & Untag,ESC"));
  // Columns 56 to 78 are where the menus stand, which is why a menu redraws itself after browsing.
  for (int row = 2; row <= 23; ++row) EXPECT_EQ(CellText(56, row, 23), std::string(23, ' ')) << row;
  // The upper four bits of the attribute hold the background, and 1 is blue.
  EXPECT_EQ(ScreenAttrAt(56, 10) >> 4, 1);
  EXPECT_EQ(CellText(4, 6, 2), "  ");  // Esc wrote two blanks over the pointer
}

TEST(Browser, TTwiceRestoresTheEntryAndTheCountLine) {
  // One script serves both BrowseSource calls: each Esc ends one call, and the next call reads on
  // from there. The second call starts at row 1 again, so its T meets the entry tagged by the
  // first.
  StartTables("T<Esc>T<Esc>");
  ShowSource(NumberedDirs(3));
  BrowseSource(BrowseMode::Mirror);
  EXPECT_EQ(SourceList.Entry[1], "*D:\\DIR001");
  EXPECT_EQ(MarkedCount, 1);
  EXPECT_TRUE(TagsPresent);
  EXPECT_EQ(CellText(6, 24, 20), "* 1 Dirs Marked *   ");
  EXPECT_EQ(ScreenAttrAt(6, 24), Attr(15, 1));
  EXPECT_EQ(ScreenCharAt(6, 5), Arrow);

  BrowseSource(BrowseMode::Mirror);
  EXPECT_EQ(TableEntries(ListSide::Source), NumberedDirs(3));
  EXPECT_EQ(MarkedCount, 0);
  EXPECT_FALSE(TagsPresent);
  EXPECT_EQ(CellText(1, 24, 26), std::string(26, ' '));
  EXPECT_EQ(ScreenCharAt(6, 5), ' ');
}

TEST(Browser, RemoveModeTagsSubtreesAndUntagsAncestors) {
  StartTables("T<Esc><Down><Down>T<Esc>");
  ShowSource(RemoveExample);
  BrowseSource(BrowseMode::Remove);
  EXPECT_EQ(TaggedIndexes(), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(MarkedCount, 4);
  for (int row = 1; row <= 4; ++row) EXPECT_EQ(ScreenCharAt(6, 4 + row), Arrow) << row;
  EXPECT_EQ(ScreenCharAt(6, 9), ' ');
  EXPECT_EQ(CellText(6, 24, 20), "* 4 Dirs Marked *   ");

  BrowseSource(BrowseMode::Remove);
  // The second run untags A1A at entry 3 and with it the ancestors A1 and A, since a tagged
  // directory must not contain an untagged one. The sibling A2 is no ancestor and keeps its tag.
  EXPECT_EQ(TaggedIndexes(), std::vector<int>{4});
  EXPECT_EQ(SourceList.Entry[4], "*D:\\A\\A2");
  EXPECT_EQ(MarkedCount, 1);
  EXPECT_TRUE(TagsPresent);
  for (int row : {1, 2, 3, 5}) EXPECT_EQ(ScreenCharAt(6, 4 + row), ' ') << row;
  EXPECT_EQ(ScreenCharAt(6, 8), Arrow);
}

TEST(Browser, MirrorModeTagsSingleEntries) {
  // T leaves the pointer where it is, so two Downs lead from entry 1 to 3 and then to 5, and four
  // Ups lead back to 1.
  StartTables("T<Down><Down>T<Down><Down>T<Up><Up><Up><Up>T<Esc>");
  ShowSource(RemoveExample);
  BrowseSource(BrowseMode::Mirror);
  // Tagged 1, 3 and 5, then 1 again (untagged): ancestors keep their state.
  EXPECT_EQ(TaggedIndexes(), (std::vector<int>{3, 5}));
  EXPECT_EQ(MarkedCount, 2);
}

TEST(Browser, UUntagsTheEntryUnderThePointerOnly) {
  StartTables("U<Down>TU<Down>T<Esc><Down><Down>U<Esc>");
  ShowSource(RemoveExample);
  BrowseSource(BrowseMode::Mirror);
  // U on untagged entry 1: nothing; T then U on entry 2; T on entry 3.
  EXPECT_EQ(TaggedIndexes(), std::vector<int>{3});
  EXPECT_EQ(MarkedCount, 1);
  // In Remove mode, U on a tagged child also untags its tagged parents.
  FillTable(ListSide::Source, {"*D:\\A", "*D:\\A\\A1", "*D:\\A\\A1\\A1A", "*D:\\A\\A2", "D:\\B"});
  // The asterisks were written straight into the table, so the count is set to match. Untagging
  // entries 3, 2 and 1 must then bring it from 4 down to 1.
  MarkedCount = 4;
  SelectListWindow(ListSide::Source);
  ShowPage(ListSide::Source, 1);
  BrowseSource(BrowseMode::Remove);
  EXPECT_EQ(TaggedIndexes(), std::vector<int>{4});
  EXPECT_EQ(MarkedCount, 1);
}

TEST(Browser, RightArrowDoesNothingInRemoveModeOrWithoutTargetEntries) {
  for (BrowseMode mode : {BrowseMode::Remove, BrowseMode::Mirror}) {
    StartTables("<Right>T<Esc>");
    ShowSource(NumberedDirs(3));
    // Each mode tests one reason on its own: Remove has target entries but must not move to them,
    // and Mirror may move but has an empty target list.
    FillTable(ListSide::Target, mode == BrowseMode::Remove ? NumberedDirs(2, "E:") : std::vector<std::string>{});
    BrowseSource(mode);
    // The T after Right still lands on source entry 1, which shows that the source list kept the
    // keys.
    EXPECT_EQ(TaggedIndexes(), std::vector<int>{1});
    EXPECT_FALSE(TargetDirPicked);
  }
}

TEST(Browser, RightArrowLeadsIntoThePickerAndBack) {
  // Down moves to source row 2 and Right enters the target list, where Down and T pick entry 2.
  // Left returns, and the last T tags the source entry.
  StartTables("<Down><Right><Down>T<Left>T<Esc>");
  ShowSource(NumberedDirs(3));
  TargetPath = "E:";
  FillTable(ListSide::Target, NumberedDirs(2, "E:"));
  DrawListPanel(ListSide::Target);
  ShowPage(ListSide::Target, 1);
  BrowseSource(BrowseMode::Mirror);
  EXPECT_EQ(TargetList.Entry[2], "*E:\\DIR002");
  // The picked directory is kept without its drive letter and colon.
  EXPECT_EQ(TargetDir, "\\DIR002");
  // Back in the source list, on the row it left.
  EXPECT_EQ(TaggedIndexes(), std::vector<int>{2});
  EXPECT_EQ(ScreenCharAt(32, 6), ' ');  // the picker's pointer is gone
}

TEST(Browser, LeavingWithoutTagsClearsTagsPresent) {
  StartTables("<Esc>");
  ShowSource(NumberedDirs(3));
  // A leftover flag with no tagged entry behind it. Leaving the browser must correct it, because
  // the mirror menu's key M relies on this flag alone to tell whether anything is tagged.
  TagsPresent = true;
  BrowseSource(BrowseMode::Mirror);
  EXPECT_FALSE(TagsPresent);
}

TEST(Browser, TagKeepsAPathLongerThan65Whole) {
  StartTables("T<Esc>");
  // 3 + 50 + 1 + 30 = 84 characters.
  std::string path = "D:\\" + std::string(50, 'L') + "\\" + std::string(30, 'M');
  ShowSource({"D:\\" + std::string(50, 'L'), path});
  // T falls on the parent in row 1; the long path gets its tag as part of that subtree.
  BrowseSource(BrowseMode::Remove);
  EXPECT_EQ(SourceList.Entry[2], "*" + path);
  UntagEntry(SourceList.Entry[2]);
  EXPECT_EQ(SourceList.Entry[2], path);
}

TEST(PathTail, FitsAPathToItsFieldKeepingTheEnd) {
  EXPECT_EQ(PathTail("D:\\SHORT", 20), "D:\\SHORT");
  // Three of the ten columns go to the dots, which leaves the last seven characters of the path.
  EXPECT_EQ(PathTail("D:\\ABCDEFGHIJ\\LEAF", 10), "...IJ\\LEAF");
  EXPECT_EQ(PathTail("D:\\ABCDEFGHIJ\\LEAF", 10).size(), 10u);
}

}  // namespace
