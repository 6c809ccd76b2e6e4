// SPDX-License-Identifier: MIT
// The drive scan: pre-order, the attribute filter, the full table, whole
// paths and the progress listing.
#include "dirtables/drive_scan.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dirtables/list_window.h"
#include "dirtables/table_fixture.h"
#include "platform/dos/basics/dos_names.h"

namespace {

// Maps D: to the fixture, resets the side's table and scans D: into it in
// the source list window.
void ScanFixture(const TempDir& drive, ListSide side = ListSide::Source) {
  // The drive must be mapped before the scan can read it, and the panel drawn before the scan
  // lists its progress there. ScanNewDrive keeps the same order of reset, panel and scan.
  MapDrive('D', drive.Path);
  (side == ListSide::Source ? SourcePath : TargetPath) = "D:";
  InitTable(side);
  DrawListPanel(side);
  ScanDrive("D:", side);
}

// The expected list is built from the order the file services report, because the order of names
// in a host directory is not fixed. The tree holds five directories, and FILE.TXT must not appear
// among them.
TEST(DriveScan, ExampleTreeIsInPreOrderAsTheFileServicesReportIt) {
  StartTables();
  TempDir drive("scan-order");
  MakeDirs(drive / "A/A1/A1A");
  MakeDirs(drive / "A/A2");
  MakeDirs(drive / "B");
  WriteFile(drive / "A/FILE.TXT", "x");
  ScanFixture(drive);

  std::vector<std::string> expected;
  for (const std::string& top : ReportedDirs("D:")) {
    expected.push_back("D:\\" + top);
    // Only A has directories below it. They go in right after A and before the next top name, and
    // A1A right after A1, which is what pre-order means here.
    if (top != "A") continue;
    for (const std::string& below : ReportedDirs("D:\\A")) {
      expected.push_back("D:\\A\\" + below);
      if (below == "A1") expected.push_back("D:\\A\\A1\\A1A");
    }
  }
  // Guards the expected list itself: if ReportedDirs missed a name, the comparison below could
  // pass with a directory absent from both lists.
  ASSERT_EQ(expected.size(), 5u);
  EXPECT_EQ(TableEntries(ListSide::Source), expected);
  // Five entries fill indexes 1 to 5, so the next free one is 6, and it must carry the free mark.
  EXPECT_EQ(SourceNext, 6);
  EXPECT_EQ(SourceList.Entry[6], FreeMark);
  EXPECT_EQ(ScanDepth, 0);

  // The progress listing: each name on its own row, one blank per level
  // below the first, in the list panel's colours.
  for (size_t i = 0; i < expected.size(); ++i) {
    // For example, D:\A\A1 is on level 2 and is listed as one blank and A1, padded to the window's
    // 21 columns.
    int level = EntryLevel(expected[i]);
    std::string line = std::string(static_cast<size_t>(level - 1), ' ') + EntryName(expected[i]);
    EXPECT_EQ(ListRow(ListSide::Source, static_cast<int>(i) + 1), Padded(line, 21)) << i;
  }
  EXPECT_EQ(ScreenAttrAt(4, 5), Attr(4, 7));
}

TEST(DriveScan, RootWithoutDirectoriesLeavesTheTableEmpty) {
  StartTables();
  TempDir drive("scan-empty");
  WriteFile(drive / "ONLY.TXT", "x");
  ScanFixture(drive);
  // The file in the root is not listed, and 1 is the value of a table with no entries.
  EXPECT_EQ(SourceNext, 1);
  EXPECT_EQ(ScanDepth, 0);
}

// A rejected directory is not entered either: ALL3 and ARC are missing from the result together
// with the KID below each, while RO and .config bring theirs along.
TEST(DriveScan, AttributeFilterTakesRoHiddenSystemAndDotNamesOnly) {
  StartTables();
  TempDir drive("scan-attrs");
  for (const char* name : {"PLAIN", "RO/INNER", "HID", "SYS", "HIDSYS", "ALL3/KID", "ARC/KID",
                           ".config/KID"}) {
    MakeDirs(drive / name);
  }
  MapDrive('D', drive.Path);
  struct Setting {
    const char* Name;
    uint8_t Attributes;
  };
  for (const Setting& setting : {Setting{"D:\\HID", AttrHidden}, Setting{"D:\\SYS", AttrSystem},
                                 Setting{"D:\\HIDSYS", AttrHidden | AttrSystem},
                                 Setting{"D:\\ALL3", AttrReadOnly | AttrHidden | AttrSystem},
                                 Setting{"D:\\ARC", AttrArchive}, Setting{"D:\\RO", AttrReadOnly}}) {
    SetFileAttributes(setting.Name, setting.Attributes);
    ASSERT_EQ(FindStatus, 0) << setting.Name;
    // Reads the attributes back, so that a setting which did not take stops the test here instead
    // of showing up as a wrong scan result.
    ASSERT_EQ(GetFileAttributes(setting.Name), AttrDirectory | setting.Attributes) << setting.Name;
  }
  // No attribute was set on this one: the leading dot alone makes it report as hidden.
  ASSERT_EQ(GetFileAttributes("D:\\.config"), AttrDirectory | AttrHidden);
  ScanFixture(drive);

  std::vector<std::string> entries = TableEntries(ListSide::Source);
  // Sorting makes the comparison independent of the host's listing order. The unsorted list is
  // kept for the checks that a child directly follows its parent.
  std::vector<std::string> sorted = entries;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{"D:\\.config", "D:\\.config\\KID", "D:\\HID",
                                              "D:\\HIDSYS", "D:\\PLAIN", "D:\\RO", "D:\\RO\\INNER",
                                              "D:\\SYS"}));
  auto at = [&](const std::string& entry) { return std::find(entries.begin(), entries.end(), entry) - entries.begin(); };
  EXPECT_EQ(at("D:\\RO\\INNER"), at("D:\\RO") + 1);
  EXPECT_EQ(at("D:\\.config\\KID"), at("D:\\.config") + 1);
}

// 30 directories with 9 below each: 300 in all.
void MakeThreeHundred(const TempDir& drive) {
  for (int top = 0; top < 30; ++top) {
    for (int below = 0; below < 9; ++below) {
      MakeDirs(drive / ("T" + std::to_string(top) + "/S" + std::to_string(below)));
    }
  }
}

TEST(DriveScan, FullTableKeepsTheFirst253AndEntry254Free) {
  StartTables();
  TempDir drive("scan-full");
  MakeThreeHundred(drive);
  ScanFixture(drive);
  // The tree has 300 directories, of which entries 1 to 253 are kept and 47 find no room.
  EXPECT_EQ(SourceNext, 254);
  EXPECT_EQ(SourceList.Entry[254], FreeMark);
  // The depth must come back to 0 even when the scan is cut short by a full table.
  EXPECT_EQ(ScanDepth, 0);
  // Still pre-order: every entry below the root follows its parent's run.
  std::vector<std::string> entries = TableEntries(ListSide::Source);
  for (size_t i = 0; i < entries.size(); ++i) {
    if (EntryLevel(entries[i]) == 1) continue;
    std::string parent = entries[i].substr(0, entries[i].rfind('\\'));
    // Walks back over the level 2 entries to the nearest level 1 entry. With a parent at index 10
    // and its nine children at 11 to 19, i = 15 stops at j = 11 and compares entry 10.
    size_t j = i;
    while (j > 0 && EntryLevel(entries[j - 1]) == 2) --j;
    // Reaching 0 would mean a child with no parent above it, and j - 1 below would be out of
    // range.
    ASSERT_GT(j, 0u);
    EXPECT_EQ(entries[j - 1], parent) << entries[i];
  }

  // A second scan right after lists its names without the first's depth.
  TempDir small("scan-after-full");
  MakeDirs(small / "ONE");
  MapDrive('E', small.Path);
  InitTable(ListSide::Target);
  TargetPath = "E:";
  DrawListPanel(ListSide::Target);
  ScanDrive("E:", ListSide::Target);
  EXPECT_EQ(TableEntries(ListSide::Target), std::vector<std::string>{"E:\\ONE"});
  EXPECT_EQ(ListRow(ListSide::Target, 1), Padded("ONE", 21));
  EXPECT_EQ(ScanDepth, 0);
}

TEST(DriveScan, PathLongerThan65IsKeptWholeAndScannedBelow) {
  StartTables();
  TempDir drive("scan-long");
  std::string first(40, 'F');
  std::string second(40, 'S');
  MakeDirs(drive / (first + "/" + second + "/LEAF"));
  ScanFixture(drive);
  // 3 + 40 + 1 + 40 = 84 characters, well past 65, with LEAF one level further down.
  std::string path = "D:\\" + first + "\\" + second;
  ASSERT_GT(path.size(), 65u);
  EXPECT_EQ(TableEntries(ListSide::Source),
            (std::vector<std::string>{"D:\\" + first, path, path + "\\LEAF"}));
  // The tag adds a character in front, and the long path must still keep its end.
  TagEntry(SourceList.Entry[2]);
  EXPECT_EQ(SourceList.Entry[2], "*" + path);
}

TEST(DriveScan, NamesWiderThanTheWindowTakeOneRowEach) {
  StartTables();
  TempDir drive("scan-wide");
  std::string exact(21, 'E');       // fills the window's row exactly
  std::string wide(30, 'W');        // one blank and 30 characters
  MakeDirs(drive / (exact + "/" + wide + "/X"));
  ScanFixture(drive);
  EXPECT_EQ(SourceNext, 4);
  // A name that fills all 21 columns must not push the next name down a row.
  EXPECT_EQ(ListRow(ListSide::Source, 1), exact);
  // The blank for level 2 takes one column, which leaves room for 20 of the 30 characters.
  EXPECT_EQ(ListRow(ListSide::Source, 2), " " + wide.substr(0, 20));
  EXPECT_EQ(ListRow(ListSide::Source, 3), Padded("  X", 21));
  // An empty fourth row shows that the cut-off characters did not run on into a row of their own.
  EXPECT_EQ(ListRow(ListSide::Source, 4), std::string(21, ' '));
}

// The subdirectories of a host directory in the order readdir gives them.
std::vector<std::string> HostListing(const std::string& directory) {
  std::vector<std::string> names;
  DIR* listing = opendir(directory.c_str());
  if (listing == nullptr) return names;
  while (struct dirent* item = readdir(listing)) {
    std::string name = item->d_name;
    if (name != "." && name != ".." && item->d_type == DT_DIR) names.push_back(name);
  }
  closedir(listing);
  return names;
}

// The table a scan in the file system's order gives: pre-order, each level
// as readdir lists it.
void AppendHostOrder(const std::string& host, const std::string& dos, std::vector<std::string>& out) {
  for (const std::string& name : HostListing(host)) {
    std::string entry = dos + "\\" + HostNameToDos(name);
    out.push_back(entry);
    AppendHostOrder(host + "/" + name, entry, out);
  }
}

// Each level in the order of the names as shown, letters without case, in
// both modes and on both sides; --host-order keeps readdir's order.
TEST(DriveScan, EachLevelInNameOrderOrInTheFileSystemsOrder) {
  TempDir drive("scan-name-order");
  // Made out of order; an invalid UTF-8 byte and a control byte are escaped.
  for (const char* path : {"dir20", "b/z", "C", "\xFF", "a", "Dir10", "b/Y", ".cfg", "2", "ABC",
                           "dir1", "10", "b/x1", "abc", "\x01q", "b/Y/deep"}) {
    MakeDirs(drive / path);
  }
  const std::vector<std::string> nameOrder = {
      "D:\\.cfg", "D:\\10", "D:\\2", "D:\\a", "D:\\ABC", "D:\\abc",
      "D:\\b", "D:\\b\\x1", "D:\\b\\Y", "D:\\b\\Y\\deep", "D:\\b\\z", "D:\\C",
      "D:\\dir1", "D:\\Dir10", "D:\\dir20", "D:\\\xF0" "01q", "D:\\\xF0" "FF"};
  std::vector<std::string> hostOrder;
  AppendHostOrder(drive.Path, "D:", hostOrder);
  ASSERT_EQ(hostOrder.size(), nameOrder.size());
  // Made out of order, the names are not listed in name order by the host.
  ASSERT_NE(hostOrder, nameOrder);
  for (bool noLimits : {false, true}) {
    for (bool keepHostOrder : {false, true}) {
      for (ListSide side : {ListSide::Source, ListSide::Target}) {
        StartTables();
        SetStartValues(noLimits);
        SetHostListingOrder(keepHostOrder);
        ScanFixture(drive, side);
        const std::vector<std::string>& wanted = keepHostOrder ? hostOrder : nameOrder;
        std::string what = std::string(noLimits ? "no limits" : "limits") +
                           (keepHostOrder ? ", host order" : ", name order") +
                           (side == ListSide::Source ? ", source" : ", target");
        EXPECT_EQ(TableEntries(side), wanted) << what;
        // The list shows the same order, indented by level (one page).
        ASSERT_LE(wanted.size(), 17u);
        ShowPage(side, 1);
        for (size_t i = 0; i < wanted.size(); ++i) {
          int level = EntryLevel(wanted[i]);
          std::string line = std::string(static_cast<size_t>(level) - 1, ' ') + EntryName(wanted[i]);
          EXPECT_EQ(ListRow(side, static_cast<int>(i) + 1), Padded("   " + line, 21))
              << what << " row " << i + 1;
        }
      }
    }
  }
}

}  // namespace
