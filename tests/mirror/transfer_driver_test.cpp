// SPDX-License-Identifier: MIT
#include "mirror/transfer_driver.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>

#include "mirror/file_copier.h"
#include "mirror_fixture.h"
#include "platform/host/platform_start.h"
#include "platform/base/program_exit.h"
#include "dirtables/program_flags.h"

using namespace mirror_test;

namespace {

// SourceList as a scan and the browser leave it: the entries in order,
// "*" in front of a tagged one.
void SetSourceList(const std::vector<std::string>& entries) {
  // SourceList is filled from index 1 and SourceNext ends on the first free slot: three entries
  // take 1 to 3 and leave SourceNext at 4. Starting over at 1 lets a later call write over an
  // earlier test's entries.
  SourceNext = 1;
  MarkedCount = 0;
  for (const std::string& entry : entries) {
    SourceList.Entry[SourceNext++] = entry;
    // The mark stays in front of the stored path and is counted as well, so MarkedCount agrees
    // with the list.
    if (entry[0] == TagMark) ++MarkedCount;
  }
}

// Keeps the newest `count` tones, for tests that care only about how a run ends. A shorter log
// comes back whole, so the comparison then fails on its length.
std::vector<Sound> LastTones(size_t count) {
  std::vector<Sound> tones = LoggedTones();
  if (tones.size() > count) tones.erase(tones.begin(), tones.end() - static_cast<long>(count));
  return tones;
}

// Matches the text anywhere in the row, so a message test does not depend on the column where the
// message starts.
bool RowHas(int row, const std::string& text) { return ScreenRowText(row).find(text) != std::string::npos; }

// A frame character expected at one screen position, with columns and rows counted from 1.
struct Corner {
  int Column;
  int Row;
  uint8_t Char;
};

TEST(DrawStatusScreen, SixPanelsAndTheLabelsInLightRed) {
  StartHeadless();
  SetStartValues();
  DrawStatusScreen();
  // The entries come in pairs, 201 at a panel's top left and 188 at its bottom right. The first
  // pair is a panel from column 2, row 3 to column 79, row 7.
  const Corner corners[] = {
      {2, 3, 201},  {79, 7, 188},  {33, 9, 201},  {48, 12, 188}, {10, 9, 201},  {31, 12, 188},
      {50, 9, 201}, {71, 12, 188}, {10, 14, 201}, {71, 18, 188}, {10, 20, 201}, {71, 24, 188},
  };
  for (const Corner& corner : corners) {
    EXPECT_EQ(ScreenCharAt(corner.Column, corner.Row), corner.Char) << corner.Column << "," << corner.Row;
    // In a text mode attribute the low four bits are the foreground and the bits above them the
    // background, so 0x0F is bright white on black.
    EXPECT_EQ(ScreenAttrAt(corner.Column, corner.Row), 0x0F);
  }
  struct LabelAt {
    int Column;
    int Row;
    std::string Text;
  };
  const LabelAt labels[] = {
      {3, 4, "Source:"},       {3, 5, "Current File:"},     {38, 10, "Copied"},
      {3, 6, "Target:"},       {16, 10, "File Size"},       {53, 10, "Size Transfered"},
      {34, 15, "Status Report"}, {27, 21, "Destination Disk Statistics"},
  };
  for (const LabelAt& label : labels) {
    // Reads just as many cells as the label is long, so whatever follows it in the row does not
    // matter. The colour is checked on the first letter only.
    EXPECT_EQ(CellsAt(label.Column, label.Row, static_cast<int>(label.Text.size())), label.Text);
    EXPECT_EQ(ScreenAttrAt(label.Column, label.Row), 0x0C) << label.Text;
  }
}

// The status screen rows while the first block of a file is copied.
struct StatusRows {
  std::string Title, Source, Target, File;
};
// Global because the hook takes no argument through which it could hand the rows back.
StatusRows SeenRows;
void NoteRows() {
  // Each call overwrites the last one, so after a run SeenRows describes the last file for which
  // the hook was called. The path fields are 69 wide, columns 10 to 78, which stops just short of
  // the frame in column 79.
  SeenRows = {TrimmedCells(1, 1), FieldAt(10, 4, 69), FieldAt(10, 6, 69), FieldAt(17, 5, 13)};
}

// One run of TransferTagged on a pair of drives of its own. A test first puts files into Drives,
// then calls Run and looks at the target and SeenRows.
struct Transfer {
  MirrorDrives Drives;
  void Run(const std::vector<std::string>& entries, const std::string& targetDir = "",
           bool includeRoot = false, std::string_view keys = "") {
    StartMirror(Drives, keys);
    SetSourceList(entries);
    TargetDir = targetDir;
    IncludeRoot = includeRoot;
    // Emptied so that a run in which no block is copied cannot pass with the rows of the run
    // before.
    SeenRows = {};
    CopyBlockHook = NoteRows;
    TransferTagged();
    // The hook is global too and would otherwise still be called by the copies of later tests.
    CopyBlockHook = nullptr;
  }
};

// Only the tagged entries are copied, and their paths are put below TargetDir: \DOS\UTIL becomes
// \BACKUP\DOS\UTIL. The target directories are made beforehand, since the transfer enters them and
// does not count on making them.
TEST(TransferTagged, TaggedDirectoriesGoBelowThePickedDirectory) {
  Transfer transfer;
  WriteFile(transfer.Drives.InSource("DOS/A.TXT"), "a");
  WriteFile(transfer.Drives.InSource("DOS/UTIL/B.TXT"), "b");
  WriteFile(transfer.Drives.InSource("GAMES/C.TXT"), "not tagged");
  MakeDirs(transfer.Drives.InTarget("BACKUP/DOS/UTIL"));
  transfer.Run({"*E:\\DOS", "*E:\\DOS\\UTIL", "E:\\GAMES"}, "\\BACKUP");
  EXPECT_EQ(ReadFile(transfer.Drives.InTarget("BACKUP/DOS/A.TXT")), "a");
  EXPECT_EQ(ReadFile(transfer.Drives.InTarget("BACKUP/DOS/UTIL/B.TXT")), "b");
  EXPECT_FALSE(std::filesystem::exists(transfer.Drives.InTarget("GAMES")));
  // SeenRows holds the rows for B.TXT, because DOS\UTIL is the last tagged entry.
  EXPECT_EQ(SeenRows.Title, std::string(22, ' ') + " KAVROLIN FILE TRANSFER IN PROGRESS");
  EXPECT_EQ(SeenRows.Target, "F:\\BACKUP\\DOS\\UTIL");
  EXPECT_EQ(SeenRows.Source, "E:\\DOS\\UTIL");
  EXPECT_EQ(SeenRows.File, "B.TXT");
  // The completion panel on a cleared black screen.
  EXPECT_EQ(CellsAt(29, 11, 24), "FILE TRANSFERS COMPLETED");
  EXPECT_EQ(ScreenAttrAt(29, 11), 0x3E);
  EXPECT_EQ(TrimmedCells(1, 4), "");
  // The mask 0x70 leaves only the background colour, where 0 is black.
  EXPECT_EQ(ScreenAttrAt(1, 4) & 0x70, 0x00);
  EXPECT_EQ(LastTones(3), (std::vector<Sound>{{1000, 100}, {2000, 100}, {3000, 100}}));
  EXPECT_EQ(LoggedWaits().back(), 2000u);
  // Three entries were set, so a SourceNext of 4 shows that the run left the list at its length.
  EXPECT_EQ(SourceNext, 4);
  EXPECT_TRUE(BreakCheck);
}

// The parent GAMES is not tagged, so the tagged directory loses that part of its path: \GAMES\SAVE
// goes to \SAVE. The target has no GAMES directory at all.
TEST(TransferTagged, AGraftedDirectoryIsFoundOneLevelHigher) {
  Transfer transfer;
  WriteFile(transfer.Drives.InSource("GAMES/SAVE/S1.DAT"), "saved");
  MakeDirs(transfer.Drives.InTarget("SAVE"));
  transfer.Run({"E:\\GAMES", "*E:\\GAMES\\SAVE"});
  EXPECT_EQ(ReadFile(transfer.Drives.InTarget("SAVE/S1.DAT")), "saved");
  EXPECT_EQ(SeenRows.Target, "F:\\SAVE");
}

// The directory picked on the target, the path the status screen then shows, and where the root's
// file ends up as a host path below the target.
struct RootCase {
  std::string TargetDir;
  std::string TargetLine;
  std::string Copy;
};

TEST(TransferTagged, TheSourceRootComesLastWhenIncluded) {
  const RootCase cases[] = {
      {"", "F:\\", "README"},
      {"\\BACKUP", "F:\\BACKUP", "BACKUP/README"},
  };
  for (const RootCase& entry : cases) {
    SCOPED_TRACE(entry.TargetLine);
    Transfer transfer;
    WriteFile(transfer.Drives.InSource("README"), "root file");
    WriteFile(transfer.Drives.InSource("DOS/A.TXT"), "a");
    // The tagged DOS needs its directory at the root in one case and below BACKUP in the other, so
    // both are made for each case.
    MakeDirs(transfer.Drives.InTarget("BACKUP/DOS"));
    MakeDirs(transfer.Drives.InTarget("DOS"));
    transfer.Run({"*E:\\DOS"}, entry.TargetDir, true);
    EXPECT_EQ(ReadFile(transfer.Drives.InTarget(entry.Copy)), "root file");
    // The rows show the root and not DOS, which proves the order: SeenRows keeps the last file
    // copied.
    EXPECT_EQ(SeenRows.Source, "E:\\");
    EXPECT_EQ(SeenRows.Target, entry.TargetLine);
    // The root leaves no entry behind: the list still holds one path, with SourceNext at 2 and one
    // mark.
    EXPECT_EQ(SourceNext, 2);
    EXPECT_EQ(MarkedCount, 1);
    EXPECT_TRUE(Temporaries(transfer.Drives.Target).empty());
  }
}

TEST(TransferTagged, AnUnadjustablePathIsSkippedAndTheRunGoesOn) {
  Transfer transfer;
  WriteFile(transfer.Drives.InSource("NOPE/A.TXT"), "a");
  WriteFile(transfer.Drives.InSource("DOS/B.TXT"), "b");
  WriteFile(transfer.Drives.InSource("LAST/C.TXT"), "c");
  MakeDirs(transfer.Drives.InTarget("DOS"));
  // NOPE and LAST have no directory on the target. One failure comes before the good directory and
  // one after it, so the test sees both the run going on and the run ending on a failure.
  transfer.Run({"*E:\\NOPE", "*E:\\DOS", "*E:\\LAST"});
  EXPECT_EQ(ReadFile(transfer.Drives.InTarget("DOS/B.TXT")), "b");
  std::vector<Sound> tones = LoggedTones();
  // One such tone is expected for each of the two directories skipped.
  EXPECT_EQ(std::count(tones.begin(), tones.end(), Sound{1020, 155}), 2);
  // The status screen came with the first directory entered, and the last
  // one's failure leaves it beneath the completion panel.
  EXPECT_TRUE(RowHas(1, "UNADJUSTABLE PATH ERROR"));
  EXPECT_EQ(CellsAt(3, 4, 7), "Source:");
  EXPECT_EQ(FieldAt(10, 4, 54), "E:\\DOS");
  EXPECT_EQ(CellsAt(29, 11, 24), "FILE TRANSFERS COMPLETED");
}

struct EndCase {
  int Files;
  std::string Text;
  std::vector<Sound> Tones;
};

// TransferDirectory is called here without TransferTagged, so the test fills in the run's fields
// and changes to the target directory itself.
TEST(TransferDirectory, TheEndOfADirectoryIsAnnounced) {
  const EndCase cases[] = {
      {1, "FINISHED THIS DIRECTORY", {{1200, 100}, {2400, 100}}},
      {0, "NO FILES IN DIRECTORY", {{1200, 30}}},
  };
  for (const EndCase& entry : cases) {
    SCOPED_TRACE(entry.Text);
    MirrorDrives drives;
    MakeDirs(drives.InSource("DOS"));
    MakeDirs(drives.InTarget("DOS"));
    if (entry.Files == 1) WriteFile(drives.InSource("DOS/ONE.TXT"), "1");
    StartMirror(drives);
    SetSourceList({"*E:\\DOS"});
    TransferRun run;
    run.SourceRoot = "E:";
    run.TargetRoot = "F:";
    run.EntryIndex = 1;
    run.EntryPath = "\\DOS";
    run.TargetSubPath = "\\DOS";
    run.DirsCopied = 1;
    ChangeDirectory("F:\\DOS");
    TransferDirectory(run);
    EXPECT_TRUE(RowHas(17, entry.Text));
    // The mask 0x0F drops the background and leaves the foreground, where 14 is yellow.
    EXPECT_EQ(ScreenAttrAt(30, 17) & 0x0F, 14);
    // The whole log is compared, not just its end, so one tone too many fails as well.
    EXPECT_EQ(LoggedTones(), entry.Tones);
    EXPECT_EQ(LoggedWaits().back(), 1000u);
    // This cell lies below the "Copied" label. It shows the count after one file and stays blank
    // when there was none.
    EXPECT_EQ(CellsAt(40, 11, 1), entry.Files == 1 ? "1" : " ");
  }
}

// A path below a root of `length` characters: components of eight letters
// after their backslashes, the last one ENDNAME.
std::string PathOfLength(size_t length) {
  // `length` must be at least 8, since the subtraction in the loop is unsigned. For 58 the loop
  // stops at 50 characters, with backslashes at 0, 9, 18, 27, 36 and 45, and the ending adds the
  // last 8.
  std::string path;
  while (path.size() < length - 8) path += path.size() % 9 == 0 ? '\\' : 'A';
  return path + "\\ENDNAME";
}

struct PathRowCase {
  size_t SourceLength;  // of the whole path, drive letter and colon included
  size_t TargetLength;
  bool Whole;
};

// The field holds 69 characters. A path of 70 is the first one too long and is shown as "..." and
// its last 66, again 69 in all. The test creates none of these directories, as only the rows on
// the screen matter here.
TEST(TransferDirectory, PathsFillTheTopPanelAndALongerOneKeepsItsEnd) {
  const PathRowCase cases[] = {
      {60, 60, true},   // beyond the old 54 characters, inside the frame
      {69, 69, true},   // up to column 78
      {70, 90, false},
  };
  for (const PathRowCase& entry : cases) {
    SCOPED_TRACE(std::to_string(entry.SourceLength) + "/" + std::to_string(entry.TargetLength));
    MirrorDrives drives;
    StartMirror(drives);
    TransferRun run;
    run.SourceRoot = "E:";
    run.TargetRoot = "F:";
    run.EntryIndex = 1;
    // The two characters taken off are the drive letter and colon, which SourceRoot and TargetRoot
    // supply.
    run.EntryPath = PathOfLength(entry.SourceLength - 2);
    run.TargetSubPath = PathOfLength(entry.TargetLength - 2);
    run.DirsCopied = 1;
    const std::string source = "E:" + run.EntryPath;
    const std::string target = "F:" + run.TargetSubPath;
    ASSERT_EQ(source.size(), entry.SourceLength);
    ASSERT_EQ(target.size(), entry.TargetLength);
    TransferDirectory(run);
    for (const auto& [row, path] : {std::pair{4, source}, std::pair{6, target}}) {
      std::string shown = FieldAt(10, row, 69);
      if (entry.Whole) {
        EXPECT_EQ(shown, path);
      } else {
        // For the target of 90 characters this drops the first 24 and keeps the rest.
        EXPECT_EQ(shown, "..." + path.substr(path.size() - 66));
        EXPECT_EQ(shown.substr(shown.size() - 8), "\\ENDNAME");
      }
      EXPECT_EQ(ScreenCharAt(79, row), 186) << "the frame stays";
      EXPECT_EQ(ScreenAttrAt(10, row), 0x07);
    }
    // The next directory's shorter paths leave nothing of these behind.
    run.EntryPath = "\\DOS";
    run.TargetSubPath = "\\DOS";
    // The same run goes on with its second directory, so the long paths are still on the screen
    // when the short ones are written.
    run.DirsCopied = 2;
    TransferDirectory(run);
    EXPECT_EQ(FieldAt(10, 4, 69), "E:\\DOS");
    EXPECT_EQ(FieldAt(10, 6, 69), "F:\\DOS");
  }
}

TEST(CheckTargetDrive, ADriveThatNeverAnswersIsReportedThreeTimesThenRefused) {
  MirrorDrives drives;
  StartMirror(drives);
  // Removing the host directory behind F: is what keeps the drive from answering.
  std::filesystem::remove_all(drives.Target);
  TransferRun run;
  run.TargetRoot = "F:";
  DirTransfer transfer;
  // The check gets at the target drive through this pointer, so it must be set before the call.
  transfer.Run = &run;
  CheckTargetDrive(transfer);
  EXPECT_EQ(transfer.DiskKB, 0);
  EXPECT_EQ(transfer.DriveTries, 3);
  EXPECT_EQ(transfer.ErrorCode, 5);
  // Four tones for three tries: the refusal at the end sounds as well.
  EXPECT_EQ(LoggedTones(), std::vector<Sound>(4, Sound{1200, 100}));
  EXPECT_TRUE(RowHas(17, "ACCESS DENIED"));
}

// raise returns only after the handler has run, so the signal takes effect right at this block and
// not at some later moment.
void RaiseTerm() { raise(SIGTERM); }

// Started as the program starts (its exit path and signal handlers), with a
// SIGTERM arriving while the first block is copied.
void TransferUntilSignal(Transfer& transfer) {
  CommandLine line;
  line.Console.Headless = true;
  line.Drives = {{'E', transfer.Drives.Source}, {'F', transfer.Drives.Target}};
  // A failed assertion only returns from this function. The process then does not exit as the
  // death test demands, so the test still fails.
  ASSERT_TRUE(StartPlatform(line));
  SetStartValues();
  SourcePath = "E:";
  TargetPath = "F:";
  SetSourceList({"*E:\\DOS"});
  CopyBlockHook = RaiseTerm;
  TransferTagged();
  // Reached only if the signal did not end the process. The code differs from the one expected, so
  // a transfer that runs to its end fails the test.
  std::exit(1);
}

TEST(TransferTaggedDeathTest, ASignalDuringACopyLeavesNoTemporaryAndNoConvertedSource) {
  Transfer transfer;
  // Large enough for more than one block, so the signal arrives while part of the file is still to
  // be copied.
  WriteFile(transfer.Drives.InSource("DOS/BIG.BIN"), Pattern(150000));
  SetHostAttributes(transfer.Drives.InSource("DOS/BIG.BIN"), AttrReadOnly | AttrHidden | AttrArchive);
  // An earlier copy must survive the broken off transfer with its content unchanged.
  WriteFile(transfer.Drives.InTarget("DOS/BIG.BIN"), "old");
  // The statement runs in a child process, but the files are on disk, so the checks below see what
  // the child left there.
  EXPECT_EXIT(TransferUntilSignal(transfer), testing::ExitedWithCode(ExitSignalBase + SIGTERM), "");
  EXPECT_TRUE(Temporaries(transfer.Drives.InTarget("DOS")).empty());
  EXPECT_EQ(HostAttributes(transfer.Drives.InSource("DOS/BIG.BIN")), AttrReadOnly | AttrHidden | AttrArchive);
  EXPECT_EQ(ReadFile(transfer.Drives.InTarget("DOS/BIG.BIN")), "old");
}

TEST(TransferTaggedDeathTest, AHaltByTheUserLeavesTheConvertedFileAndItsCopyWhole) {
  Transfer transfer;
  WriteFile(transfer.Drives.InSource("DOS/RO.TXT"), Pattern(70000));
  WriteFile(transfer.Drives.InSource("DOS/NEXT.TXT"), "next");
  SetModified(transfer.Drives.InSource("DOS/RO.TXT"), 1111111111, 222222222);
  // Both files get the same time and attributes because the order in which the directory yields
  // them is not fixed. The checks then hold whichever one is copied first.
  SetModified(transfer.Drives.InSource("DOS/NEXT.TXT"), 1111111111, 222222222);
  SetHostAttributes(transfer.Drives.InSource("DOS/RO.TXT"), AttrReadOnly | AttrArchive);
  SetHostAttributes(transfer.Drives.InSource("DOS/NEXT.TXT"), AttrReadOnly | AttrArchive);
  MakeDirs(transfer.Drives.InTarget("DOS"));
  EXPECT_EXIT(transfer.Run({"*E:\\DOS"}, "", false, "<Esc>y"), testing::ExitedWithCode(0), "");
  // Whichever file came first is complete, with its time and attributes;
  // neither source keeps the converted attributes.
  for (const char* name : {"DOS/RO.TXT", "DOS/NEXT.TXT"}) {
    EXPECT_EQ(HostAttributes(transfer.Drives.InSource(name)), AttrReadOnly | AttrArchive) << name;
  }
  int copies = 0;
  for (const char* name : {"DOS/RO.TXT", "DOS/NEXT.TXT"}) {
    std::string copy = transfer.Drives.InTarget(name);
    // The file the halt came before has no copy, and its absence is no failure. The count below
    // makes sure that it is only one.
    if (!std::filesystem::exists(copy)) continue;
    ++copies;
    EXPECT_EQ(ReadFile(copy), ReadFile(transfer.Drives.InSource(name)));
    EXPECT_EQ(HostAttributes(copy), AttrReadOnly | AttrArchive);
    EXPECT_TRUE(SameTime(Modified(copy), Modified(transfer.Drives.InSource(name))));
  }
  // Exactly one: the file being copied is finished before the halt, and the next one is not begun.
  EXPECT_EQ(copies, 1);
  EXPECT_TRUE(Temporaries(transfer.Drives.InTarget("DOS")).empty());
}

}  // namespace
