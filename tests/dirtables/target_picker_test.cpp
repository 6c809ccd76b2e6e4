// SPDX-License-Identifier: MIT
// The target directory picker and the target line.
#include "dirtables/target_picker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dirtables/list_window.h"
#include "dirtables/table_fixture.h"
#include "platform/console/console_state.h"
#include "screen/popup_windows.h"

namespace {

// The second entry lies two levels below the root and is refused. The first and third are both
// allowed, so a refusal of one of them must have another cause.
const std::vector<std::string> TargetTree = {"E:\\BACKUP", "E:\\BACKUP\\OLD", "E:\\WORK"};

// The target side drawn with its first page, as the mirror menu shows it.
void ShowTarget(const std::vector<std::string>& entries) {
  TargetPath = "E:";
  FillTable(ListSide::Target, entries);
  DrawListPanel(ListSide::Target);
  TargetPage = 1;
  ShowPage(ListSide::Target, 1);
  ShowEntryCount(ListSide::Target);
}

// Columns 30 to 80, the full width of the target line, so text left over from a longer line is
// seen as well.
std::string TargetLine() { return CellText(30, 24, 51); }

// Dir has no drive, as in TargetDir, and is empty for the root. Shown is without the trailing
// blanks, which the test adds.
struct LineCase {
  const char* Name;
  std::string Dir;
  std::string Shown;
};

class TargetLineForms : public testing::TestWithParam<LineCase> {};

TEST_P(TargetLineForms, ShowTheRootTheDirectoryOrItsEnd) {
  StartTables();
  TargetPath = "E:";
  // Row 24 is first filled with background 4. Finding background 1 at both column 30 and column 80
  // then proves that the line paints its whole width, blanks included.
  SetTextWindow(1, 24, 80, 24);
  SetBackground(4);
  ClearWindow();
  ShowTargetLine(GetParam().Dir);
  EXPECT_EQ(TargetLine(), Padded(GetParam().Shown, 51));
  EXPECT_EQ(ScreenAttrAt(30, 24), Attr(15, 1));
  EXPECT_EQ(ScreenAttrAt(80, 24), Attr(15, 1));
  EXPECT_EQ(TextWindow.Left, 1);
  // The window was row 24 alone before the call, so a bottom of 25 shows that the whole screen has
  // been made current again.
  EXPECT_EQ(TextWindow.Bottom, 25);
}

// 32 characters with the backslash, the longest directory shown whole.
const std::string Dir32 = "\\" + std::string(31, 'A');
// At 33 characters the dots appear, but the last 33 are still the entire directory, so nothing is
// cut yet: "E:\..." is followed by all of it.
const std::string Dir33 = "\\" + std::string(31, 'A') + "B";
// Of these 40 characters the first 7, "\ABCDEF", are cut. The distinct letters make a cut that is
// off by one visible, as G must come first.
const std::string Dir40 = "\\ABCDEFG" + std::string(32, 'X');

// The names become part of the test names, so they must be unique and hold just letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Picker, TargetLineForms,
    testing::Values(LineCase{"Root", "", "Target Directory = E:\\ROOT"},
                    LineCase{"Picked", "\\BACKUP", "Target = E:\\BACKUP"},
                    LineCase{"Of32Whole", Dir32, "Target = E:" + Dir32},
                    LineCase{"Of33ItsEnd", Dir33, "Target = E:\\..." + Dir33.substr(Dir33.size() - 33)},
                    LineCase{"Of40ItsEnd", Dir40, "Target = E:\\...G" + std::string(32, 'X')}),
    [](const testing::TestParamInfo<LineCase>& param) { return std::string(param.param.Name); });

TEST(Picker, TPicksADirectoryDirectlyUnderTheRoot) {
  StartTables("T<Esc>");
  ShowTarget(TargetTree);
  PickTargetDir();
  // The directory is kept without drive and mark, while the table entry gets the "*".
  EXPECT_EQ(TargetDir, "\\BACKUP");
  EXPECT_TRUE(TargetDirPicked);
  EXPECT_EQ(TableEntries(ListSide::Target),
            (std::vector<std::string>{"*E:\\BACKUP", "E:\\BACKUP\\OLD", "E:\\WORK"}));
  // The target rows start at column 32, so the arrow is in the third cell of the first row.
  EXPECT_EQ(ScreenCharAt(34, 5), TagArrow);
  EXPECT_EQ(ScreenAttrAt(34, 5), Attr(14, 7));
  EXPECT_EQ(TargetLine(), Padded("Target = E:\\BACKUP", 51));
  EXPECT_TRUE(LoggedTones().empty());
  // The menu area is left blue and empty.
  for (int row = 2; row <= 23; ++row) EXPECT_EQ(CellText(56, row, 23), std::string(23, ' ')) << row;
}

TEST(Picker, DeeperDirectoryIsRefusedWithTheSelectionError) {
  StartTables("<Down>T<Esc>");
  ShowTarget(TargetTree);
  PickTargetDir();
  EXPECT_EQ(TableEntries(ListSide::Target), TargetTree);
  EXPECT_TRUE(TargetDir.empty());
  EXPECT_FALSE(TargetDirPicked);
  EXPECT_EQ(LoggedTones(), (std::vector<Sound>{{1200, 30}}));
  EXPECT_EQ(LoggedWaits(), std::vector<unsigned>{2500});
  EXPECT_EQ(PopupTitle, " SELECTION ERROR ");
  EXPECT_TRUE(Contains(ConsoleTranscript(), "DIRECTORY CANNOT BE MORE THAN ONE LEVEL FROM ROOT"));
  EXPECT_EQ(WindowDepth, 0);
  // Esc still writes the line after a refusal, and it names the root because TargetDir stayed
  // empty.
  EXPECT_EQ(TargetLine(), Padded("Target Directory = E:\\ROOT", 51));
}

TEST(Picker, SecondPickIsRefusedWhicheverEntry) {
  // The second T is on E:\WORK, which would be allowed by itself, and the third is on the picked
  // entry again. Both are refused, hence two tones and two waits.
  StartTables("T<Down><Down>T<Up><Up>T<Esc>");
  ShowTarget(TargetTree);
  PickTargetDir();
  EXPECT_EQ(TableEntries(ListSide::Target),
            (std::vector<std::string>{"*E:\\BACKUP", "E:\\BACKUP\\OLD", "E:\\WORK"}));
  EXPECT_EQ(TargetDir, "\\BACKUP");
  EXPECT_EQ(LoggedTones(), (std::vector<Sound>{{1200, 30}, {1200, 30}}));
  EXPECT_EQ(LoggedWaits(), (std::vector<unsigned>{2000, 2000}));
  EXPECT_TRUE(Contains(ConsoleTranscript(), "TARGET DIRECTORY IS ALREADY SELECTED."));
  // This message has no title, unlike the selection error.
  EXPECT_TRUE(PopupTitle.empty());
}

TEST(Picker, UUnpicksOnlyThePickedEntry) {
  // T picks the third entry, the first U falls on E:\BACKUP and changes nothing, and the second U,
  // back on E:\WORK, takes the pick away.
  StartTables("<Down><Down>T<Up><Up>U<Down><Down>U<Esc>");
  ShowTarget(TargetTree);
  PickTargetDir();
  EXPECT_TRUE(TargetDir.empty());
  EXPECT_FALSE(TargetDirPicked);
  EXPECT_EQ(TableEntries(ListSide::Target), TargetTree);
  EXPECT_EQ(ScreenCharAt(34, 7), ' ');
  EXPECT_EQ(TargetLine(), Padded("Target Directory = E:\\ROOT", 51));

  // U on another entry leaves the pick as it is.
  FeedKeys("T<Down><Down>U<Esc>");
  // The table is carried over from the first run. T picks E:\BACKUP at once, so the pointer starts
  // on the first entry again, although it was left on the third.
  PickTargetDir();
  EXPECT_EQ(TargetDir, "\\BACKUP");
  EXPECT_EQ(TargetList.Entry[1], "*E:\\BACKUP");
}

TEST(Picker, EscWritesTheTargetLineAndLeftArrowDoesNot) {
  // Each call of the picker takes one key: the first ends on the left arrow, the second on Esc.
  StartTables("<Left><Esc>");
  ShowTarget(TargetTree);
  SetTextWindow(1, 24, 80, 24);
  SetBackground(4);
  ClearWindow();
  PickTargetDir();
  EXPECT_EQ(TargetLine(), std::string(51, ' '));
  // Blanks alone could also come from an erased line; the untouched background 4 shows that
  // nothing was written.
  EXPECT_EQ(ScreenAttrAt(30, 24) >> 4, 4);
  EXPECT_EQ(CellText(32, 5, 2), "  ");
  PickTargetDir();
  EXPECT_EQ(TargetLine(), Padded("Target Directory = E:\\ROOT", 51));
}

TEST(Picker, PageMovementPicksOnTheSecondPage) {
  std::vector<std::string> entries = NumberedDirs(20, "E:");
  // The second page starts at entry 17 + 1 = 18, so one step down is entry 19.
  StartTables("<PgDn><Down>T<Esc>");
  ShowTarget(entries);
  PickTargetDir();
  EXPECT_EQ(TargetPage, 2);
  EXPECT_EQ(TargetDir, "\\DIR019");
  EXPECT_EQ(TargetList.Entry[19], "*E:\\DIR019");
}

TEST(Picker, LongDirectoryNameIsKeptWholeAndShownByItsEnd) {
  std::string name(70, 'N');
  // The name is 60 N and ten digits. With its backslash it has 71 characters, of which the line
  // shows the last 33: 23 N and the digits.
  name.replace(60, 10, "0123456789");
  StartTables("T<Esc>");
  ShowTarget({"E:\\" + name});
  PickTargetDir();
  EXPECT_EQ(TargetDir, "\\" + name);
  EXPECT_EQ(TargetList.Entry[1], "*E:\\" + name);
  EXPECT_EQ(TargetLine(), Padded("Target = E:\\..." + name.substr(name.size() - 33), 51));
}

}  // namespace
