// SPDX-License-Identifier: MIT
// The directory tables without the fixed limits: tables that grow with the
// tree and no further, pages of a long list, and counts too wide for the
// fields they were laid out for.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dirtables/dir_tables.h"
#include "dirtables/drive_scan.h"
#include "dirtables/list_browser.h"
#include "dirtables/list_window.h"
#include "dirtables/table_fixture.h"
#include "dirtables/tag_all.h"
#include "shell/mirror_menu.h"

namespace {

void StartUnlimited(std::string_view keys = "") {
  StartHeadless(keys);
  SetStartValues(true);
  ResetDosServices();
}

// "D:\N00001" and so on: `count` entries of one level.
std::vector<std::string> ManyDirs(int count) {
  std::vector<std::string> entries;
  entries.reserve(static_cast<size_t>(count));
  for (int i = 1; i <= count; ++i) {
    std::string number = std::to_string(i);
    entries.push_back("D:\\N" + std::string(number.size() < 5 ? 5 - number.size() : 0, '0') + number);
  }
  return entries;
}

TEST(NoLimitsTables, TablesGrowWithTheirEntriesAndStartSmall) {
  StartTables();
  EXPECT_FALSE(NoLimits);
  // With the limits the table is the fixed 254 entries and stays full at 253.
  EXPECT_EQ(SourceList.Entry.size(), static_cast<size_t>(TableSize) + 2);
  FillTable(ListSide::Source, NumberedDirs(253));
  EXPECT_TRUE(TableFull(ListSide::Source));

  StartUnlimited();
  EXPECT_TRUE(NoLimits);
  EXPECT_LE(SourceList.Entry.capacity(), 2u);
  EXPECT_EQ(SourceList.Entry[1], FreeMark);
  FillTable(ListSide::Source, ManyDirs(3));
  EXPECT_LE(SourceList.Entry.capacity(), 8u);
  // The entry at Next always reads as free.
  EXPECT_EQ(SourceList.Entry[4], FreeMark);

  FillTable(ListSide::Source, ManyDirs(100000));
  EXPECT_EQ(SourceNext, 100001);
  EXPECT_FALSE(TableFull(ListSide::Source));
  EXPECT_EQ(SourceList.Entry[100000], "D:\\N100000");
  EXPECT_EQ(SourceList.Entry[100001], FreeMark);
  // One slot per entry, at most doubled by the growth, and no more.
  EXPECT_LE(SourceList.Entry.capacity(), 2u * 100002u);
  // A new table gives the memory back.
  InitTable(ListSide::Source);
  EXPECT_LE(SourceList.Entry.capacity(), 2u);
  EXPECT_EQ(SourceNext, 1);

  // A copy is the entries and Next, also beyond 254.
  FillTable(ListSide::Target, ManyDirs(300));
  CopyTable(ListSide::Target, ListSide::Source);
  EXPECT_EQ(SourceNext, 301);
  EXPECT_EQ(TableEntries(ListSide::Source), ManyDirs(300));
}

// The drive's whole tree, in pre-order, past 253 directories.
TEST(NoLimitsTables, TheScanTakesEveryDirectoryInPreOrder) {
  TempDir drive("no-limits-scan");
  for (int top = 0; top < 20; ++top) {
    for (int sub = 0; sub < 15; ++sub) {
      MakeDirs(drive / ("T" + std::to_string(top) + "/S" + std::to_string(sub)));
    }
  }
  // 25 levels below T0\S0.
  std::string deep = drive / "T0/S0";
  for (int level = 0; level < 25; ++level) deep += "/L" + std::to_string(level);
  MakeDirs(deep);

  for (bool noLimits : {false, true}) {
    noLimits ? StartUnlimited() : StartTables();
    MapDrive('D', drive.Path);
    InitTable(ListSide::Source);
    ScanDrive("D:", ListSide::Source);
    EXPECT_EQ(ScanDepth, 0);
    // The expected order: each directory, then its subtree, siblings in
    // the order the search reports them.
    std::vector<std::string> expected;
    std::function<void(const std::string&)> walk = [&](const std::string& path) {
      for (const std::string& name : ReportedDirs(path)) {
        expected.push_back(path + "\\" + name);
        walk(path + "\\" + name);
      }
    };
    walk("D:");
    ASSERT_EQ(expected.size(), 20u + 300u + 25u);
    if (noLimits) {
      EXPECT_EQ(TableEntries(ListSide::Source), expected);
    } else {
      expected.resize(253);
      EXPECT_EQ(TableEntries(ListSide::Source), expected);
      EXPECT_EQ(SourceList.Entry[254], FreeMark);
    }
  }
}

struct PageCase {
  std::string Keys;  // in the browser, before Esc
  int Page;
  int Row;           // the pointer's row
};

// 5,000 directories page as any list does: 295 pages, the last with 2.
TEST(NoLimitsTables, FiveThousandDirectoriesPageBySeventeen) {
  const PageCase cases[] = {
      {"<End>", 295, 1},
      {"<End><Down>", 295, 2},
      {"<End><Down><Down>", 295, 1},
      {"<End><Up>", 294, 17},
      {"<End><PgUp><PgUp>", 293, 1},
      {"<End><PgDn>", 295, 1},
      {"<End><Home>", 1, 1},
      {"<Up>", 1, 17},
      {"<PgDn><PgDn><PgDn>", 4, 1},
      {"<PgDn><Up>", 1, 17},
  };
  for (const PageCase& item : cases) {
    StartUnlimited(item.Keys + "<Esc>");
    FillTable(ListSide::Source, ManyDirs(5000));
    SourcePath = "D:";
    DrawListPanel(ListSide::Source);
    ShowPage(ListSide::Source, 1);
    BrowseSource(BrowseMode::Mirror);
    EXPECT_EQ(SourcePage, item.Page) << item.Keys;
    int first = 17 * (item.Page - 1) + 1;
    EXPECT_EQ(ListRow(ListSide::Source, 1), Padded("   N" + ManyDirs(5000)[first - 1].substr(4), 21))
        << item.Keys;
    // The pointer's row, by the entry a T then tags.
    StartUnlimited(item.Keys + "T<Esc>");
    FillTable(ListSide::Source, ManyDirs(5000));
    ShowPage(ListSide::Source, 1);
    BrowseSource(BrowseMode::Mirror);
    int index = first + item.Row - 1;
    EXPECT_TRUE(IsTagged(SourceList.Entry[index])) << item.Keys << " entry " << index;
    EXPECT_EQ(MarkedCount, 1) << item.Keys;
  }
}

struct CountCase {
  int Count;
  std::string Heading;   // columns 13 to 27 of row 3 (the source count)
  std::string Browser;   // columns 1 to 30 of row 24 after the browser
  std::string Menu;      // the same after the mirror menu's line
  std::string TagAll;    // the same after tag all
};

// A count stays within the cells its field always had: the heading's
// blanks (to column 26), the marked line's columns 6 to 26 that every
// blanking covers, its trailing blanks before the target line at 30.
TEST(NoLimitsTables, WideCountsFitTheirFields) {
  const CountCase cases[] = {
      {253, "= 253 Entries  ", "     * 253 Dirs Marked *      ", "     * 253 Dirs Marked *      ",
       "     * 253 Dirs Marked *      "},
      {1000, "= 1000 Entries ", "     * 1000 Dirs Marked *     ", "     * 1000 Dirs Marked *     ",
       "     * 1000 Dirs Marked *     "},
      {12345, "=12345 Entries ", "     * 12345 Dirs Marked *    ", "     * 12345 Dirs Marked *    ",
       "     * 12345 Dirs Marked *    "},
      {123456, "= 123456       ", "     *123456 Dirs Marked*     ", "     *123456 Dirs Marked*     ",
       "     *123456 Dirs Marked*     "},
  };
  for (const CountCase& item : cases) {
    StartUnlimited("T<Esc>");
    FillTable(ListSide::Source, ManyDirs(item.Count));
    SourcePath = "D:";
    DrawListPanel(ListSide::Source);
    ShowEntryCount(ListSide::Source);
    EXPECT_EQ(CellText(13, 3, 15), item.Heading) << item.Count;
    EXPECT_EQ(ScreenAttrAt(27, 3), 0x07) << item.Count;  // nothing written past the heading

    // The browser's line after a T on an untagged entry of a list with
    // Count - 1 tags.
    for (int index = 2; index <= item.Count; ++index) TagEntry(SourceList.Entry[index]);
    MarkedCount = item.Count - 1;
    ShowPage(ListSide::Source, 1);
    BrowseSource(BrowseMode::Mirror);
    EXPECT_EQ(MarkedCount, item.Count);
    EXPECT_EQ(CellText(1, 24, 30), item.Browser) << item.Count;

    ShowDirsMarkedLine();
    EXPECT_EQ(CellText(1, 24, 30), item.Menu) << item.Count;
    MarkedCount = 0;
    ShowMarkedCount();
    EXPECT_EQ(CellText(1, 24, 30), std::string(30, ' ')) << item.Count;

    StartUnlimited();
    FillTable(ListSide::Source, ManyDirs(item.Count));
    TagAll();
    EXPECT_EQ(MarkedCount, item.Count);
    EXPECT_EQ(CellText(1, 24, 30), item.TagAll) << item.Count;
    UntagAll();
    EXPECT_EQ(CellText(1, 24, 30), std::string(30, ' ')) << item.Count;
  }
}

}  // namespace
