// SPDX-License-Identifier: MIT
// Drive selection: the prompts, the drive test against the mapped drives,
// the scan of an accepted drive and the "Select A Drive" submenu.
#include "shell/drive_selection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dirtables/list_window.h"
#include "dirtables/table_fixture.h"
#include "platform/console/console_state.h"
#include "screen/popup_windows.h"
#include "dirtables/program_flags.h"

namespace {

// Drives the source and target prompts with key scripts and checks the resulting paths, directory
// tables, flags, tones and screen cells. Each test creates its directories, calls StartTables with
// the keys, maps the drives and then runs a selection, which reads the script until a drive is
// accepted or Esc leaves. The state lives in program-wide variables, so some tests fill them with
// stale values beforehand to see which ones a selection resets. Messages that may already be off
// the screen are looked up in the console transcript.
const std::vector<Sound> NoSound;

// The expected sound log after the given number of refused tries, one tone for each.
std::vector<Sound> NotAvailableTones(int times) { return std::vector<Sound>(times, Sound{1200, 50}); }

// Two temporary directories to serve as drives D and E, with one subdirectory each, so a scan
// finds one entry. Map is a separate step because the tests call StartTables between creating the
// directories and mapping them.
struct Drives {
  TempDir Source{"select-d"};
  TempDir Target{"select-e"};
  Drives() {
    MakeDirs(Source / "DOCS");
    MakeDirs(Target / "BACKUP");
  }
  void Map() {
    MapDrive('D', Source.Path);
    MapDrive('E', Target.Path);
  }
};

TEST(DriveSelection, PromptAndLetterPanels) {
  Drives drives;
  StartTables("d");
  drives.Map();
  SelectSourceDrive();
  EXPECT_EQ(CellText(58, 4, 20), Padded("Select Source Drive", 20));
  EXPECT_EQ(ScreenAttrAt(58, 4), Attr(1, 7));
  EXPECT_EQ(CellText(58, 5, 20), std::string(20, ' '));  // no Esc while never selected
  EXPECT_EQ(ScreenAttrAt(58, 5) >> 4, 3);
  EXPECT_EQ(CellText(58, 22, 20), Padded(" Press Drive Letter", 20));
  // The letters stand in two columns of 13: A to M on rows 7 to 19, and N to Z beside them.
  EXPECT_EQ(CellText(62, 7, 3), " A:");
  EXPECT_EQ(CellText(62, 19, 3), " M:");
  EXPECT_EQ(CellText(69, 7, 3), " N:");
  EXPECT_EQ(CellText(69, 19, 3), " Z:");
  EXPECT_EQ(ScreenAttrAt(63, 7), Attr(14, 0));
  EXPECT_EQ(ScreenCharAt(61, 6), 201);
  EXPECT_EQ(ScreenCharAt(73, 20), 188);
  EXPECT_TRUE(Contains(ScreenRowText(25), "Select a menu option."));
}

TEST(DriveSelection, OnlyLettersTestAndAnyOtherKeyRetriesTheLastLetter) {
  Drives drives;
  // Before a letter: digits, function keys, Enter and Esc re-show the
  // prompt. After the unmapped Q: Enter and an arrow try Q again.
  StartTables("1<F1><Enter><Esc>q<Enter><Down>d");
  drives.Map();
  SelectSourceDrive();
  // The three refusals are q, then Enter and the arrow, which both repeat Q. The four keys before
  // any letter cause no tone and no wait.
  EXPECT_EQ(LoggedTones(), NotAvailableTones(3));
  EXPECT_EQ(LoggedWaits(), std::vector<unsigned>(3, 2000));
  EXPECT_TRUE(Contains(ConsoleTranscript(), "Drive not available!"));
  EXPECT_EQ(SourcePath, "D:");
  EXPECT_TRUE(SourceSelected);
  EXPECT_EQ(WindowDepth, 0);
}

TEST(DriveSelection, MissingDirectoryOfAMappedDriveIsNotAvailable) {
  Drives drives;
  StartTables("fd");
  drives.Map();
  // F is mapped, unlike Q in the test above, but its directory does not exist; the refusal is the
  // same.
  MapDrive('F', drives.Target / "not-there");
  SelectSourceDrive();
  EXPECT_EQ(LoggedTones(), NotAvailableTones(1));
  EXPECT_EQ(SourcePath, "D:");
}

TEST(DriveSelection, AcceptedSourceIsTestedScannedAndShown) {
  Drives drives;
  MakeDirs(drives.Source / "DOCS/OLD");
  StartTables("d");
  drives.Map();
  // Leftovers of an earlier selection: one tagged entry, both flags set and a later page.
  // Accepting a drive has to clear them all, or marks would carry over to a list they were not
  // made in.
  IncludeRoot = true;
  TagsPresent = true;
  SourceList.Entry[1] = "*X:\\STALE";
  SourceNext = 2;
  MarkedCount = 1;
  SourcePage = 4;
  SelectSourceDrive();
  EXPECT_EQ(LoggedTones(), NoSound);
  EXPECT_EQ(TableEntries(ListSide::Source), (std::vector<std::string>{"D:\\DOCS", "D:\\DOCS\\OLD"}));
  EXPECT_FALSE(IncludeRoot);
  EXPECT_FALSE(TagsPresent);
  EXPECT_EQ(MarkedCount, 0);
  EXPECT_EQ(SourcePage, 1);
  EXPECT_TRUE(SourceSelected);
  EXPECT_FALSE(TargetSelected);
  // The tested drive is current at its root.
  EXPECT_EQ(CurrentDriveLetter(), 'D');
  EXPECT_EQ(GetCurrentDirectory(0), "D:\\");
  EXPECT_EQ(CellText(2, 3, 10), " SOURCE D:");
  EXPECT_EQ(CellText(13, 3, 11), "= 2 Entries");
  EXPECT_EQ(ListRow(ListSide::Source, 1), Padded("   DOCS", 21));
  EXPECT_EQ(ListRow(ListSide::Source, 2), Padded("    OLD", 21));
  EXPECT_TRUE(Contains(ConsoleTranscript(), "Scanning Source Drive for Directories..."));
}

TEST(DriveSelection, AcceptedTargetDropsThePickAndShowsTheRoot) {
  Drives drives;
  StartTables("e");
  drives.Map();
  TargetDir = "\\OLD";
  TargetDirPicked = true;
  SelectTargetDrive();
  EXPECT_EQ(TargetPath, "E:");
  EXPECT_EQ(TableEntries(ListSide::Target), std::vector<std::string>{"E:\\BACKUP"});
  EXPECT_TRUE(TargetSelected);
  EXPECT_FALSE(TargetDirPicked);
  EXPECT_TRUE(TargetDir.empty());
  EXPECT_EQ(CellText(30, 3, 10), " TARGET E:");
  EXPECT_EQ(CellText(41, 3, 11), "= 1 Entries");
  EXPECT_EQ(CellText(30, 24, 26), "Target Directory = E:\\ROOT");
  EXPECT_EQ(CellText(58, 4, 19), "Select Target Drive");
  EXPECT_EQ(ScreenAttrAt(58, 4), Attr(4, 7));
  EXPECT_TRUE(Contains(ConsoleTranscript(), "Scanning Target Drive for Directories..."));
}

TEST(DriveSelection, EscOnASelectedSideRedrawsWithoutRescanning) {
  Drives drives;
  for (int i = 0; i < 20; ++i) MakeDirs(drives.Source / ("DIR" + std::to_string(i)));
  StartTables("d<Esc>");
  drives.Map();
  SelectSourceDrive();
  // SourceNext is one past the last entry: DOCS and the 20 new directories make 21 entries, so it
  // is 22.
  ASSERT_EQ(SourceNext, 22);
  TagEntry(SourceList.Entry[18]);
  MarkedCount = 1;
  TagsPresent = true;
  IncludeRoot = true;
  SourcePage = 2;
  // Created after the scan as a probe: a rescan would count 22 entries and move SourceNext to 23.
  MakeDirs(drives.Source / "NEWCOMER");
  // The first call used up d, so this one reads Esc and must keep the tag, the flags and the page.
  // Entry 18 opens page 2, as a page holds 17.
  SelectSourceDrive();
  EXPECT_EQ(SourceNext, 22);
  EXPECT_TRUE(IsTagged(SourceList.Entry[18]));
  EXPECT_TRUE(TagsPresent);
  EXPECT_TRUE(IncludeRoot);
  EXPECT_EQ(SourcePage, 2);
  EXPECT_EQ(CellText(58, 5, 20), Padded(" ESC for Last Menu", 20));
  EXPECT_EQ(ScreenCharAt(6, 5), TagArrow);  // entry 18 on row 1 of page 2
  EXPECT_EQ(CellText(13, 3, 12), "= 21 Entries");
}

TEST(DriveSelection, TheSameDriveMayBeSourceAndTarget) {
  Drives drives;
  // Each call takes one d. Choosing D as target must fill the target table without disturbing the
  // source table.
  StartTables("dd");
  drives.Map();
  SelectSourceDrive();
  SelectTargetDrive();
  EXPECT_EQ(SourcePath, "D:");
  EXPECT_EQ(TargetPath, "D:");
  EXPECT_EQ(TableEntries(ListSide::Target), std::vector<std::string>{"D:\\DOCS"});
  EXPECT_EQ(TableEntries(ListSide::Source), std::vector<std::string>{"D:\\DOCS"});
}

TEST(DriveSelection, SubmenuSelectsBothSidesAndLeavesOnEsc) {
  Drives drives;
  // x is ignored, s opens the source prompt and d answers it; T shows that capitals work too, e
  // answers the target prompt, and Esc leaves the submenu.
  StartTables("xsdTe<Esc>");
  drives.Map();
  SelectDrives();
  EXPECT_EQ(SourcePath, "D:");
  EXPECT_EQ(TargetPath, "E:");
  EXPECT_EQ(CellText(58, 7, 19), " * Select A Drive *");
  EXPECT_EQ(ScreenAttrAt(58, 7), Attr(15, 3));
  EXPECT_EQ(CellText(58, 8, 20), Padded("   Source Drive", 20));
  // The text starts in column 58 with three spaces, so column 61 holds the S, the key to press, in
  // its own colour; column 62 has the colour of the rest.
  EXPECT_EQ(ScreenAttrAt(61, 8), Attr(14, 7));
  EXPECT_EQ(ScreenAttrAt(62, 8), Attr(4, 7));
  EXPECT_EQ(CellText(58, 10, 20), Padded("   Target Drive", 20));
  EXPECT_EQ(CellText(58, 12, 20), Padded("   ESC to EXIT!", 20));
  EXPECT_EQ(CellText(58, 9, 20), std::string(20, ' '));
  EXPECT_EQ(ScreenAttrAt(58, 9) >> 4, 3);
  // Below the submenu's panel the prompt panel is gone.
  EXPECT_EQ(CellText(56, 20, 23), std::string(23, ' '));
  EXPECT_TRUE(Contains(ScreenRowText(25), "Select a Drive."));
}

}  // namespace
