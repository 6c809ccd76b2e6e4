// SPDX-License-Identifier: MIT
// The mirror menu on real directories: entry, its keys S, G, T, U, P, I, M
// and Esc, the same-drive exchange of the lists and the "Dirs Marked" line.
#include "shell/mirror_menu.h"

#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "dirtables/list_window.h"
#include "dirtables/table_fixture.h"
#include "mirror/dir_grafting.h"
#include "platform/console/console_state.h"
#include "screen/popup_windows.h"
#include "dirtables/program_flags.h"

namespace {

// Drives the mirror menu with scripted keys on temporary directories mapped to drive letters, then
// checks the screen, the logged tones and waits, the list tables and the files. MirrorMenu returns
// when Esc leaves it, but drives, lists, tags and options live in globals, so a test can call it
// again with more keys and find the same state. Within a test the first call asks for the drives,
// hence the "de" or "dd" that starts a script. Tests that must know where an entry stands make
// that call with a bare Esc, then build their keys from the filled tables.
constexpr uint8_t CheckMark = 251;

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// D: holds DOCS (with a file) and GAMES; E: holds DOCS and BACKUP.
struct MirrorDrives {
  TempDir Source{"mirror-d"};
  TempDir Target{"mirror-e"};
  MirrorDrives() {
    WriteFile(Source / "DOCS/A.TXT", "alpha");
    MakeDirs(Source / "GAMES");
    MakeDirs(Target / "DOCS");
    MakeDirs(Target / "BACKUP");
  }
  // Separate from the constructor because the letters are mapped after StartTables, which
  // StartMirror calls with the fixture already built.
  void Map() {
    MapDrive('D', Source.Path);
    MapDrive('E', Target.Path);
  }
};

// The keys pick D: and E: at the forced prompts, then go on with `keys`.
void StartMirror(MirrorDrives& drives, const std::string& keys) {
  StartTables("de" + keys);
  drives.Map();
}

// Gives the 1-based row of an exact match, or 0 for none. SideNext is the first free row, so it is
// excluded. A tag is a star at the front of the entry itself, so a tagged directory is no longer
// found by its plain path.
int IndexOf(ListSide side, const std::string& entry) {
  for (int index = 1; index < SideNext(side); ++index) {
    if (SideTable(side).Entry[index] == entry) return index;
  }
  return 0;
}

// The keys that move the source pointer from row 1 to the entry, then T.
std::string TagKeys(const std::string& entry) {
  std::string keys = "T";
  // Row 3 gives "<Down><Down>T". An entry that is not listed has index 0 and gives a bare T, which
  // would tag row 1. The table is read now, so the list must be filled before the keys are built.
  for (int index = 1; index < IndexOf(ListSide::Source, entry); ++index) keys = "<Down>" + keys;
  return keys;
}

struct MenuArea {
  std::string Cells;
  std::string Attrs;
  bool operator==(const MenuArea&) const = default;
};

// Takes in one column left of the panel's frame and rows above and below it, 22 rows of 23 cells,
// so stray drawing at those edges shows too.
MenuArea CopyMenuArea() {
  MenuArea area;
  for (int row = 2; row <= 23; ++row) {
    for (int column = 56; column <= 78; ++column) {
      area.Cells += static_cast<char>(ScreenCharAt(column, row));
      area.Attrs += static_cast<char>(ScreenAttrAt(column, row));
    }
  }
  return area;
}

TEST(MirrorMenu, FirstEntryAsksForBothDrivesThenDrawsTheMenu) {
  MirrorDrives drives;
  StartMirror(drives, "<Esc>");
  MirrorMenu();
  EXPECT_TRUE(SourceSelected);
  EXPECT_TRUE(TargetSelected);
  EXPECT_EQ(SourcePath, "D:");
  EXPECT_EQ(TargetPath, "E:");
  EXPECT_EQ(CellText(58, 4, 20), Padded("  * Mirror Menu *", 20));
  EXPECT_EQ(ScreenAttrAt(58, 4), Attr(15, 3));
  const char* items[] = {" Select Drives", " Grab All Dir", " Tag a Dir", " Untag all Dirs",
                         " Pick Target Dir", " Mirror Tagged Dirs", " Include ROOT Dir",
                         " ESC to Main Menu!"};
  for (int i = 0; i < 8; ++i) {
    // Items stand on every second row: i = 0 is row 5 and i = 7 is row 19. Column 58 holds a
    // blank, so the first letter's colour is read at 59.
    EXPECT_EQ(CellText(58, 5 + 2 * i, 20), Padded(items[i], 20)) << i;
    EXPECT_EQ(ScreenAttrAt(59, 5 + 2 * i), Attr(14, 7)) << i;
  }
  EXPECT_EQ(ScreenCharAt(57, 3), 201);
  EXPECT_EQ(ScreenCharAt(78, 21), 188);
  EXPECT_EQ(CellText(30, 24, 26), "Target Directory = E:\\ROOT");
  EXPECT_TRUE(Contains(ScreenRowText(25), "Select a menu option."));
}

TEST(MirrorMenu, EntryPutsTheTargetSideBackWithItsPageAndPick) {
  MirrorDrives drives;
  // These 20 and the fixture's DOCS and BACKUP make the 22 entries expected below. A page shows
  // 17, so entry 18 is the first row of page 2, which is screen row 5.
  for (int i = 0; i < 20; ++i) MakeDirs(drives.Target / ("T" + std::to_string(i)));
  StartMirror(drives, "<Esc><Esc>");
  MirrorMenu();
  TargetPage = 2;
  TagEntry(TargetList.Entry[18]);
  TargetDir = TargetList.Entry[18].substr(3);
  TargetDirPicked = true;
  // The main menu erases the target side.
  SetTextWindow(29, 3, 80, 24);
  SetBackground(1);
  ClearWindow();
  MirrorMenu();
  EXPECT_EQ(CellText(30, 3, 10), " TARGET E:");
  EXPECT_EQ(CellText(41, 3, 12), "= 22 Entries");
  EXPECT_EQ(ScreenCharAt(34, 5), TagArrow);
  EXPECT_EQ(CellText(30, 24, 9), "Target = ");
}

// The terminal runs in the user's locale, whose case pairs need not be
// ASCII's: in Turkish, i is the small letter of a dotted capital.
TEST(MirrorMenu, KeysAreUpperCasedAsAsciiInATurkishLocale) {
  TempDir locales("kavrol-locales");
  std::string reason;
  if (!MakeLocale(locales.Path, "tr_TR", "ISO-8859-9", reason)) GTEST_SKIP() << reason;
  // glibc looks at LOCPATH when setlocale loads a locale, so it has to be set first.
  setenv("LOCPATH", locales.Path.c_str(), 1);
  // Copied at once, because a later setlocale call may overwrite the string that the pointer
  // refers to.
  std::string before = std::setlocale(LC_ALL, nullptr);
  bool turkish = std::setlocale(LC_ALL, "tr_TR.ISO-8859-9") != nullptr && std::toupper('i') != 'I';
  MirrorDrives drives;
  if (turkish) {
    StartMirror(drives, "<Esc>");
    MirrorMenu();
    FeedKeys("i<Esc>");
    MirrorMenu();
  }
  // Restored before the skip below, which returns from the test, so later tests do not run in the
  // Turkish locale.
  std::setlocale(LC_ALL, before.c_str());
  unsetenv("LOCPATH");
  if (!turkish) GTEST_SKIP() << "the generated locale has no Turkish case pairs";
  EXPECT_TRUE(IncludeRoot);
}

TEST(MirrorMenu, IncludeRootCheckMarkBlinksSurvivesARedrawAndGoesAgain) {
  MirrorDrives drives;
  StartMirror(drives, "<Esc>");
  MirrorMenu();
  MenuArea before = CopyMenuArea();

  FeedKeys("I<Esc>");
  MirrorMenu();
  EXPECT_TRUE(IncludeRoot);
  EXPECT_EQ(ScreenCharAt(58, 17), CheckMark);
  // The top bit makes a text cell blink: Attr(14, 7) is 0x7E, and with the bit 0xFE. The mark
  // takes the item's leading blank, so the words still start at column 59.
  EXPECT_EQ(ScreenAttrAt(58, 17), 0x80 | Attr(14, 7));
  EXPECT_EQ(CellText(59, 17, 16), "Include ROOT Dir");

  FeedKeys("S<Esc><Esc>");  // the Select A Drive submenu, then the redraw
  MirrorMenu();
  EXPECT_EQ(ScreenCharAt(58, 17), CheckMark);
  EXPECT_EQ(ScreenAttrAt(58, 17), 0x80 | Attr(14, 7));

  FeedKeys("I<Esc>");
  MirrorMenu();
  EXPECT_FALSE(IncludeRoot);
  EXPECT_TRUE(CopyMenuArea() == before);
}

TEST(MirrorMenu, SelectDrivesLeadsToTheSubmenuAndANewSourceDropsTags) {
  MirrorDrives drives;
  StartMirror(drives, "ITT<Esc>SSe<Esc><Esc>");
  MirrorMenu();
  EXPECT_EQ(SourcePath, "E:");
  EXPECT_FALSE(TagsPresent);
  EXPECT_EQ(MarkedCount, 0);
  EXPECT_FALSE(IncludeRoot);
  EXPECT_EQ(CellText(2, 3, 10), " SOURCE E:");
  EXPECT_EQ(CellText(58, 4, 17), "  * Mirror Menu *");
}

TEST(MirrorMenu, GrabTagsEveryDirectoryAndUntagRemovesThem) {
  MirrorDrives drives;
  StartMirror(drives, "G<Esc>");
  MirrorMenu();
  EXPECT_TRUE(TagsPresent);
  EXPECT_EQ(MarkedCount, 2);
  EXPECT_TRUE(IsTagged(SourceList.Entry[1]));
  EXPECT_TRUE(IsTagged(SourceList.Entry[2]));
  EXPECT_EQ(CellText(6, 24, 17), "* 2 Dirs Marked *");
  EXPECT_EQ(LoggedWaits(), (std::vector<unsigned>{50, 50, 2000}));
  // G does not redraw the menu: the prompt follows at once.
  EXPECT_EQ(CellText(58, 4, 17), "  * Mirror Menu *");

  ClearConsoleEvents();
  FeedKeys("GU<Esc>");
  MirrorMenu();
  EXPECT_EQ(LoggedTones(), (std::vector<Sound>{{2500, 40}}));
  EXPECT_FALSE(TagsPresent);
  EXPECT_EQ(MarkedCount, 0);
  EXPECT_FALSE(IsTagged(SourceList.Entry[1]));
  EXPECT_EQ(CellText(1, 24, 26), std::string(26, ' '));
}

TEST(MirrorMenu, TagADirBrowsesTheSourceAndRedraws) {
  MirrorDrives drives;
  // The first T opens the browser on row 1, the second tags the row the pointer was moved to. One
  // Esc leaves the browser and one the menu.
  StartMirror(drives, "T<Down>T<Esc><Esc>");
  MirrorMenu();
  EXPECT_EQ(MarkedCount, 1);
  EXPECT_TRUE(TagsPresent);
  EXPECT_TRUE(IsTagged(SourceList.Entry[2]));
  EXPECT_FALSE(IsTagged(SourceList.Entry[1]));
  EXPECT_EQ(CellText(58, 4, 17), "  * Mirror Menu *");
}

TEST(MirrorMenu, PickTargetDirPicksAndRedraws) {
  MirrorDrives drives;
  StartMirror(drives, "PT<Esc><Esc>");
  MirrorMenu();
  EXPECT_TRUE(TargetDirPicked);
  EXPECT_EQ(TargetDir, TargetList.Entry[1].substr(3));
  EXPECT_EQ(CellText(30, 24, 12), "Target = E:\\");
  EXPECT_EQ(CellText(58, 4, 17), "  * Mirror Menu *");
}

struct RefusalCase {
  const char* Key;
  const char* Message;
};

TEST(MirrorMenu, EmptyListsRefuseGrabTagUntagAndPick) {
  for (const RefusalCase& refusal : {RefusalCase{"G", "NO DIRECTORIES TO GRAB!"},
                                     RefusalCase{"T", "NO DIRECTORIES TO TAG!"},
                                     RefusalCase{"U", "NO DIRECTORIES TO UNTAG!"},
                                     RefusalCase{"P", "NO TARGET DIRECTORIES!"}}) {
    TempDir empty("mirror-empty");
    // Both prompts get the same empty drive, so source and target lists are both empty and P is
    // refused like the other keys.
    StartTables("dd" + std::string(refusal.Key) + "<Esc>");
    MapDrive('D', empty.Path);
    MirrorMenu();
    EXPECT_EQ(LoggedTones(), (std::vector<Sound>{{1000, 100}})) << refusal.Key;
    EXPECT_EQ(LoggedWaits(), std::vector<unsigned>{2000}) << refusal.Key;
    EXPECT_TRUE(Contains(ConsoleTranscript(), refusal.Message)) << refusal.Key;
    EXPECT_EQ(WindowDepth, 0);
  }
}

TEST(MirrorMenu, EscKeepsTagsPickAndIncludeRoot) {
  MirrorDrives drives;
  StartMirror(drives, "IT<Down>T<Esc>PT<Esc><Esc>");
  MirrorMenu();
  EXPECT_TRUE(IncludeRoot);
  EXPECT_TRUE(TagsPresent);
  EXPECT_TRUE(TargetDirPicked);
  // Nothing but Esc, so whatever the second visit ends with was kept from the first.
  FeedKeys("<Esc>");
  MirrorMenu();
  EXPECT_TRUE(IncludeRoot);
  EXPECT_TRUE(TagsPresent);
  EXPECT_EQ(MarkedCount, 1);
  EXPECT_TRUE(TargetDirPicked);
}

TEST(MirrorMenu, MirrorWithoutTagsIsRefused) {
  MirrorDrives drives;
  StartMirror(drives, "M<Esc>");
  MirrorMenu();
  EXPECT_EQ(LoggedTones(), (std::vector<Sound>{{1500, 50}}));
  EXPECT_EQ(LoggedWaits(), std::vector<unsigned>{2000});
  // The transcript is searched, not the cells, because it also keeps text that later drawing has
  // covered.
  EXPECT_TRUE(Contains(ConsoleTranscript(), "YOU MUST GRAB OR TAG DIRECTORIES FIRST"));
  EXPECT_FALSE(Contains(ConsoleTranscript(), "Comparing Directories..."));
}

// Two letters for one tree (the same directory, or one inside the other):
// the mirror is refused before anything is created or copied.
TEST(MirrorMenu, MirrorBetweenOverlappingDrivesIsRefused) {
  struct Case {
    const char* Name;
    const char* Source;  // below the fixture
    const char* Target;
  } cases[] = {
      {"the same directory", "x", "x"},
      {"target inside the source", "x", "x/SUB"},
      {"source inside the target", "x/SUB", "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDir tree("mirror-overlap");
    WriteFile(tree / "x/A/data.txt", "outer");
    // The two files differ, so an overwrite shows. With x as D: and x/SUB as E:, mirroring A would
    // put "outer" over x/SUB/A/data.txt.
    WriteFile(tree / "x/SUB/A/data.txt", "the only copy");
    StartTables("deGM<Esc>");
    MapDrive('D', tree / c.Source);
    MapDrive('E', tree / c.Target);
    MirrorMenu();
    EXPECT_TRUE(Contains(ConsoleTranscript(), "SOURCE AND TARGET DRIVES OVERLAP: CANNOT MIRROR"));
    EXPECT_FALSE(Contains(ConsoleTranscript(), "Comparing Directories..."));
    EXPECT_FALSE(Contains(ConsoleTranscript(), "TRANSFER FILES"));
    EXPECT_EQ(LoggedTones(), (std::vector<Sound>{{1500, 50}}));
    // G logs waits of its own, so only the last one is the refusal's. ASSERT keeps back() from
    // running on an empty list.
    ASSERT_FALSE(LoggedWaits().empty());
    EXPECT_EQ(LoggedWaits().back(), 2000u);
    EXPECT_EQ(ReadFile(tree / "x/SUB/A/data.txt"), "the only copy");
    EXPECT_FALSE(Exists(tree / "x/SUB/SUB"));
    EXPECT_FALSE(Exists(tree / "x/SUB/A/A"));
  }
}

TEST(MirrorMenu, MirrorOntoTheRootOfTheSourceDriveAsksNothing) {
  MirrorDrives drives;
  // D: serves as both drives and no target directory is picked, so the target is the root of the
  // drive the tagged directory is already on.
  StartTables("ddTT<Esc>M<Esc>");
  drives.Map();
  MirrorMenu();
  std::string transcript = ConsoleTranscript();
  EXPECT_TRUE(Contains(transcript, "Comparing Directories..."));
  EXPECT_FALSE(Contains(transcript, "TRANSFER FILES FROM TAGGED DIRECTORIES TO TARGET DISK? Y/N"));
  EXPECT_TRUE(TagsPresent);
  EXPECT_EQ(CellText(6, 24, 17), "* 1 Dirs Marked *");
}

TEST(MirrorMenu, AnswerNTransfersNothingAndShowsTheMarkedLine) {
  MirrorDrives drives;
  StartMirror(drives, "<Esc>");
  MirrorMenu();
  // DOCS, which E: holds already; x and q are dropped at the question.
  FeedKeys("T" + TagKeys("D:\\DOCS") + "<Esc>Mxqn<Esc>");
  MirrorMenu();
  EXPECT_EQ(PopupTitle, " PREPARE FOR FILE TRANSFER ");
  EXPECT_TRUE(Contains(ConsoleTranscript(), "TRANSFER FILES FROM TAGGED DIRECTORIES TO TARGET DISK? Y/N"));
  EXPECT_FALSE(Exists(drives.Target / "DOCS/A.TXT"));
  EXPECT_TRUE(TagsPresent);
  EXPECT_EQ(MarkedCount, 1);
  EXPECT_EQ(CellText(6, 24, 23), "* 1 Dirs Marked *      ");
  EXPECT_EQ(ScreenAttrAt(6, 24), Attr(15, 1));
  EXPECT_EQ(WindowDepth, 0);
}

TEST(MirrorMenu, AnswerYTransfersAndRedrawsEverything) {
  MirrorDrives drives;
  StartMirror(drives, "<Esc>");
  MirrorMenu();
  // <Idle>: the Esc waits for the menu's prompt; the copier's look at the
  // keyboard between files sees no key.
  FeedKeys("T" + TagKeys("D:\\DOCS") + "<Esc>My<Idle><Esc>");
  MirrorMenu();
  EXPECT_EQ(ReadFile(drives.Target / "DOCS/A.TXT"), "alpha");
  EXPECT_TRUE(Contains(ScreenRowText(1), "KAVROLIN"));
  EXPECT_EQ(CellText(2, 3, 10), " SOURCE D:");
  EXPECT_EQ(CellText(30, 3, 10), " TARGET E:");
  EXPECT_EQ(CellText(30, 24, 26), "Target Directory = E:\\ROOT");
  EXPECT_EQ(CellText(58, 4, 17), "  * Mirror Menu *");
  EXPECT_EQ(CellText(6, 24, 23), "* 1 Dirs Marked *      ");
  EXPECT_EQ(SourcePage, 1);
  EXPECT_EQ(TargetPage, 1);
  EXPECT_EQ(WindowDepth, 0);
}

TEST(MirrorMenu, SameDriveIntoAPickedDirectoryAdoptsTheRescannedTargetList) {
  for (char answer : {'y', 'n'}) {
    TempDir drive("mirror-same");
    WriteFile(drive / "DOCS/A.TXT", "alpha");
    MakeDirs(drive / "BACKUP");
    StartTables("dd");
    MapDrive('D', drive.Path);
    // Goes behind the "dd" still waiting in the queue: the two letters answer the drive prompts,
    // then Esc leaves the menu.
    FeedKeys("<Esc>");
    MirrorMenu();
    std::string keys = "T" + TagKeys("D:\\DOCS") + "<Esc>P";
    for (int index = 1; index < IndexOf(ListSide::Target, "D:\\BACKUP"); ++index) keys += "<Down>";
    keys += "T<Esc>M";
    keys += answer;
    keys += "<Idle><Esc>";
    FeedKeys(keys);
    MirrorMenu();
    // The directory is made under either answer; the answer decides only about the files in it.
    ASSERT_TRUE(Exists(drive / "BACKUP/DOCS")) << answer;
    EXPECT_EQ(Exists(drive / "BACKUP/DOCS/A.TXT"), answer == 'y');
    // The source list is the rescanned target list without any mark.
    std::vector<std::string> target = TableEntries(ListSide::Target);
    // Works on a copy of the table, so the target list itself keeps the tags it has.
    for (std::string& entry : target) {
      if (IsTagged(entry)) UntagEntry(entry);
    }
    EXPECT_EQ(TableEntries(ListSide::Source), target) << answer;
    EXPECT_NE(IndexOf(ListSide::Source, "D:\\BACKUP\\DOCS"), 0) << answer;
    EXPECT_EQ(MarkedCount, 0);
    EXPECT_FALSE(TagsPresent);
    if (answer == 'n') {
      EXPECT_FALSE(DirsCreated);
    }
    EXPECT_EQ(CellText(1, 24, 29), std::string(29, ' ')) << answer;
    EXPECT_EQ(CellText(13, 3, 11), "= " + std::to_string(SourceNext - 1) + " Entries");
  }
}

TEST(MirrorMenu, AdoptTargetListCopiesTheTargetUntagged) {
  StartTables();
  // Three rows here against two in the target, so row 3 shows whether the leftovers of a longer
  // source list are freed.
  FillTable(ListSide::Source, {"*D:\\OLD", "*D:\\OLD\\X", "D:\\Y"});
  MarkedCount = 2;
  TagsPresent = true;
  FillTable(ListSide::Target, {"*D:\\BACKUP", "D:\\BACKUP\\DOCS"});
  AdoptTargetList();
  EXPECT_EQ(TableEntries(ListSide::Source), (std::vector<std::string>{"D:\\BACKUP", "D:\\BACKUP\\DOCS"}));
  EXPECT_EQ(SourceNext, TargetNext);
  EXPECT_EQ(SourceList.Entry[3], FreeMark);
  EXPECT_EQ(TargetList.Entry[1], "*D:\\BACKUP");
  EXPECT_EQ(MarkedCount, 0);
  EXPECT_FALSE(TagsPresent);
}

TEST(MirrorMenu, DirsMarkedLineShowsTheCountOrBlanks) {
  StartTables();
  SetTextWindow(1, 24, 80, 24);
  // Background 4 marks the cells that the line leaves alone. With 12 the text starts at column 6
  // and column 5 keeps the 4; with 0 the blanks cover columns 1 to 29 and column 30 keeps it.
  SetBackground(4);
  ClearWindow();
  MarkedCount = 12;
  ShowDirsMarkedLine();
  EXPECT_EQ(CellText(1, 24, 30), "     * 12 Dirs Marked *       ");
  EXPECT_EQ(ScreenAttrAt(6, 24), Attr(15, 1));
  EXPECT_EQ(ScreenAttrAt(5, 24) >> 4, 4);
  MarkedCount = 0;
  ShowDirsMarkedLine();
  EXPECT_EQ(CellText(1, 24, 29), std::string(29, ' '));
  EXPECT_EQ(ScreenAttrAt(1, 24), Attr(15, 1));
  EXPECT_EQ(ScreenAttrAt(30, 24) >> 4, 4);
}

}  // namespace
