// SPDX-License-Identifier: MIT
#include "remove/dir_removal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "dirtables/dir_tables.h"
#include "platform/console/console.h"
#include "platform/console/console_start.h"
#include "platform/console/console_state.h"
#include "platform/dos/basics/dos_services.h"
#include "platform/base/program_exit.h"
#include "screen/popup_windows.h"
#include "dirtables/program_flags.h"
#include "shell/start_up.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Runs the removal of tagged directories on real temporary directories mapped as DOS drives, with
// scripted keys on a headless console. A case builds its files, calls StartOnDrive for a fresh
// console, fresh program values and the drive mapping, fills the source table with LoadSourceList
// and then calls the code under test. Results are read from the host directory, from the logged
// tones, waits and transcript, and from the screen cells. The table, tag counters and window depth
// are shared globals, so each case has to set them up before the call, and ClearConsoleEvents
// keeps the set-up out of the log.
constexpr uint8_t YellowOnBlack = 0x0E;
constexpr uint8_t WhiteOnBlack = 0x0F;

// The first tone comes with the first question. The other two, and the one QuestionPause, are
// logged when the second question is asked.
const std::vector<Sound> QuestionTones = {{1200, 100}, {1200, 50}, {1500, 100}};
// ErrorTone and ErrorWait are logged once for each directory that could not be removed.
constexpr Sound ErrorTone = {1200, 100};
constexpr unsigned ErrorWait = 2000;
constexpr unsigned QuestionPause = 50;
// Logged once for each file whose attributes had to be cleared, however many bits it had.
constexpr unsigned ConvertWait = 100;

// Drive D: on the fixture directory, a headless console with the keys, and
// the source side as the remove menu leaves it.
void StartOnDrive(const TempDir& drive, std::string_view keys) {
  StartHeadless(keys);
  SetStartValues();
  ResetDosServices();
  // A fatal assertion leaves only this helper, not the test that called it. After a failed mapping
  // SourcePath therefore stays unset while the caller goes on.
  ASSERT_TRUE(MapDrive('D', drive.Path));
  SourcePath = "D:";
  SourceSelected = true;
}

// SourceList as the browser leaves it: the entries, their count and tags.
void LoadSourceList(const std::vector<std::string>& entries) {
  // MarkedCount and TagsPresent have to agree with the entries, since the removal relies on tags
  // made elsewhere. The list {"*D:\A", "D:\B"} gives a count of 1 and TagsPresent true.
  InitTable(ListSide::Source);
  int tagged = 0;
  for (const std::string& entry : entries) {
    AppendEntry(ListSide::Source, entry);
    if (IsTagged(entry)) ++tagged;
  }
  MarkedCount = tagged;
  TagsPresent = tagged > 0;
}

// Tables count from 1 and next is the first free index, so a next of 3 gives Entry[1] and
// Entry[2], and a next of 1 gives an empty list.
std::vector<std::string> Entries(const DirTable& table, int next) {
  return std::vector<std::string>(table.Entry.begin() + 1, table.Entry.begin() + next);
}

// Exists, without following a link.
bool Exists(const std::string& path) {
  // A link that leads nowhere still counts as existing, which a plain stat would deny.
  struct stat status {};
  return lstat(path.c_str(), &status) == 0;
}

// A path that does not exist gives false as well, so a false result alone does not tell a removed
// link from a plain file.
bool IsLink(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

// Cells of a screen row from a column, as code page 437 bytes.
std::string CellsAt(int column, int row, int count) {
  // Columns and rows count from 1, and one byte stands for one cell, so count is also the length
  // of the result.
  std::string text;
  for (int i = 0; i < count; ++i) text += static_cast<char>(ScreenCharAt(column + i, row));
  return text;
}

// Holds character and attribute of each cell in turn, so comparing two copies also finds a change
// of colour alone.
struct ScreenCopy {
  std::vector<uint8_t> Cells;
  bool operator==(const ScreenCopy&) const = default;
};

ScreenCopy CopyScreen() {
  ScreenCopy copy;
  for (int row = 1; row <= ScreenRows; ++row) {
    for (int column = 1; column <= ScreenColumns; ++column) {
      copy.Cells.push_back(ScreenCharAt(column, row));
      copy.Cells.push_back(ScreenAttrAt(column, row));
    }
  }
  return copy;
}

// The texts occur in the transcript in this order; the first missing one
// is named.
::testing::AssertionResult ShownInOrder(const std::vector<std::string>& texts) {
  std::string transcript = ConsoleTranscript();
  size_t at = 0;
  for (const std::string& text : texts) {
    // The search begins behind the previous match, so a text listed twice must have been shown
    // twice. A\A1 listed after A\A1\A1A is not satisfied by the beginning of the longer path.
    size_t found = transcript.find(text, at);
    if (found == std::string::npos) {
      return ::testing::AssertionFailure() << "not shown (in this order): " << text << "\nshown: " << transcript;
    }
    at = found + text.size();
  }
  return ::testing::AssertionSuccess();
}

// The transcript keeps what was written even after its pop-up has closed, so this finds texts that
// are no longer on the screen.
bool Shown(std::string_view text) { return ConsoleTranscript().find(text) != std::string::npos; }

// Gives a braced list the type of LoggedWaits, and lets it stand in a ?: expression, where bare
// braces are not allowed.
std::vector<unsigned> Waits(std::initializer_list<unsigned> waits) { return waits; }

// The first list is taken by value, so QuestionTones itself is not extended.
std::vector<Sound> Tones(std::vector<Sound> first, std::initializer_list<Sound> more = {}) {
  first.insert(first.end(), more.begin(), more.end());
  return first;
}

void SetDosAttributes(const std::string& dosName, uint8_t attributes) {
  // The DOS name needs the mapped drive, so this may be called only after StartOnDrive. Reading
  // the attributes back makes sure the file really has them. The mask 07h compares the read-only,
  // hidden and system bits and leaves the archive bit out.
  SetFileAttributes(dosName, attributes);
  ASSERT_EQ(FindStatus, 0) << dosName;
  ASSERT_EQ(GetFileAttributes(dosName) & 0x07, attributes & 0x07) << dosName;
}

// ---- refusal and questions ---------------------------------------------------

TEST(RemoveTaggedDirs, RefusesWhenNothingIsTagged) {
  TempDir drive("kavrol-remove");
  MakeDirs(drive / "A");
  WriteFile(drive / "A/a.txt", "a");
  StartOnDrive(drive, "");
  // No entry begins with "*", so TagsPresent is false and MarkedCount is 0, although the directory
  // exists and holds a file.
  LoadSourceList({"D:\\A"});
  ScreenCopy before = CopyScreen();
  ClearConsoleEvents();

  // The empty key script would end the run at any key read.
  RemoveTaggedDirs();

  EXPECT_TRUE(Shown("You Must Tag Directories First!"));
  EXPECT_EQ(LoggedTones(), (std::vector<Sound>{{1500, 75}}));
  EXPECT_EQ(LoggedWaits(), Waits({2000}));
  EXPECT_EQ(WindowDepth, 0);
  // The refusal's pop-up must give back characters and colours beneath it exactly.
  EXPECT_EQ(CopyScreen(), before);
  EXPECT_TRUE(Exists(drive / "A/a.txt"));
  EXPECT_EQ(Entries(SourceList, SourceNext), (std::vector<std::string>{"D:\\A"}));
}

TEST(RemoveTaggedDirs, NoAtEitherQuestionChangesNothing) {
  struct Case {
    const char* Keys;
    // Keys other than Y and N leave a question standing: "xN" is answered by its second key, and
    // in "Y<Esc>xn" the second question passes over <Esc> and x before n answers it.
    bool SecondAsked;
  } cases[] = {
      {"N", false}, {"n", false}, {"xN", false}, {"YN", true}, {"yn", true}, {"Y<Esc>xn", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Keys);
    TempDir drive("kavrol-remove");
    WriteFile(drive / "A/a.txt", "a");
    WriteFile(drive / "A/A1/b.txt", "b");
    StartOnDrive(drive, c.Keys);
    const std::vector<std::string> list = {"*D:\\A", "*D:\\A\\A1"};
    LoadSourceList(list);
    SourcePage = 1;
    ScreenCopy before = CopyScreen();
    ClearConsoleEvents();

    RemoveTaggedDirs();

    EXPECT_TRUE(Shown("TAGGED DIRECTORIES WILL BE REMOVED ARE YOU SURE Y/N ?"));
    EXPECT_EQ(Shown("CONFIRM REMOVAL OF DIRECTORIES Y/N !"), c.SecondAsked);
    const std::vector<Sound> firstOnly = {{1200, 100}};
    EXPECT_EQ(LoggedTones(), c.SecondAsked ? QuestionTones : firstOnly);
    EXPECT_EQ(LoggedWaits(), c.SecondAsked ? Waits({QuestionPause}) : Waits({}));
    // Nothing of the script is left, so each question read on until its answer came.
    EXPECT_FALSE(KeyPressed());
    EXPECT_EQ(WindowDepth, 0);
    EXPECT_EQ(CopyScreen(), before);
    EXPECT_TRUE(Exists(drive / "A/a.txt"));
    EXPECT_TRUE(Exists(drive / "A/A1/b.txt"));
    // Declining also keeps the tags, so the user can go on from the same selection.
    EXPECT_EQ(Entries(SourceList, SourceNext), list);
    EXPECT_TRUE(TagsPresent);
    EXPECT_EQ(MarkedCount, 2);
  }
}

// What the screen shows while a question waits for its key: the key script
// runs out there, and the exit hook reports.
void ReportQuestion() {
  // Written to stderr because that is the stream a death test matches. The title is read from row
  // 7 and the question from the 75 inner cells of row 8.
  std::fprintf(stderr, "depth=%d title=[%s] text=[%s] attr=%02X\n", WindowDepth,
               CellsAt(25, 7, 31).c_str(), CellsAt(3, 8, 75).c_str(), ScreenAttrAt(30, 8));
}

void AskUntilKeysRunOut(const char* keys) {
  TempDir drive("kavrol-remove");
  MakeDirs(drive / "A");
  StartOnDrive(drive, keys);
  LoadSourceList({"*D:\\A"});
  // RemoveTaggedDirs does not return here: the read after the last scripted key ends the process,
  // and the hook runs on the way out, while the pop-up is still open.
  SetExitHook(ReportQuestion);
  RemoveTaggedDirs();
}

TEST(RemoveTaggedDirsDeathTest, TheQuestionsStandInTheWidePopup) {
  // In this style the child process runs the test program anew instead of going on from a bare
  // fork, so it does not inherit a console that an earlier test started.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The question has 53 characters, and 11 blanks on either side fill the 75 cells.
  EXPECT_EXIT(AskUntilKeysRunOut(""), ::testing::ExitedWithCode(ExitKeysRanOut),
              "depth=1 title=\\[ PREPARE FOR DIRECTORY REMOVAL \\] text=\\[ {11}TAGGED DIRECTORIES "
              "WILL BE REMOVED ARE YOU SURE Y/N \\? {11}\\] attr=0E");
  // The second question has 36 characters, which leaves 39 blanks: 20 before it and 19 after it.
  // The depth is still 1, so it replaces the first question in the same pop-up.
  EXPECT_EXIT(AskUntilKeysRunOut("Y"), ::testing::ExitedWithCode(ExitKeysRanOut),
              "depth=1 title=\\[ PREPARE FOR DIRECTORY REMOVAL \\] text=\\[ {20}CONFIRM REMOVAL OF "
              "DIRECTORIES Y/N ! {19}\\] attr=0E");
}

// ---- the removal pass --------------------------------------------------------

TEST(RemoveTaggedDirs, RemovesATaggedTreeDeepestFirstAndRescans) {
  TempDir drive("kavrol-remove");
  WriteFile(drive / "A/a.txt", "a");
  WriteFile(drive / "A/A1/b.txt", "b");
  WriteFile(drive / "A/A1/A1A/c.txt", "c");
  MakeDirs(drive / "A/A2");
  WriteFile(drive / "B/d.txt", "d");
  WriteFile(drive / "root.txt", "r");
  StartOnDrive(drive, "YY");
  // Parents stand before their subdirectories, as a scan lists them. Removal works through the
  // table from the end, so A\A2 goes first and A last.
  LoadSourceList({"*D:\\A", "*D:\\A\\A1", "*D:\\A\\A1\\A1A", "*D:\\A\\A2", "D:\\B"});
  SourcePage = 2;
  // Puts the line of the marked directories on row 24 by hand, so that its removal can be seen
  // afterwards.
  SetTextWindow(1, 1, 80, 25);
  MoveCursor(6, 24);
  WriteText("* 4 Dirs Marked *   ");
  ClearConsoleEvents();

  RemoveTaggedDirs();

  EXPECT_FALSE(Exists(drive / "A"));
  EXPECT_TRUE(Exists(drive / "B/d.txt"));
  EXPECT_TRUE(Exists(drive / "root.txt"));
  // A directory tried before its subdirectories would fail and sound.
  EXPECT_EQ(LoggedTones(), QuestionTones);
  EXPECT_EQ(LoggedWaits(), Waits({QuestionPause}));
  // Each directory is followed by its own files: c.txt belongs to A\A1\A1A, b.txt to A\A1 and
  // a.txt to A. The rescan comes once, after the last removal.
  EXPECT_TRUE(ShownInOrder({"A\\A2", "A\\A1\\A1A", "c.txt", "A\\A1", "b.txt", "a.txt",
                            "Scanning Source Drive for Directories..."}));
  EXPECT_EQ(WindowDepth, 0);

  EXPECT_EQ(Entries(SourceList, SourceNext), (std::vector<std::string>{"D:\\B"}));
  // The five old entries shrank to one; the slot behind it must be marked free and not keep an old
  // path.
  EXPECT_EQ(SourceList.Entry[2], FreeMark);
  EXPECT_EQ(MarkedCount, 0);
  EXPECT_FALSE(TagsPresent);
  EXPECT_EQ(SourcePage, 1);
  // The marked line is gone, the list shows the drive as it now is.
  EXPECT_EQ(CellsAt(1, 24, 80), std::string(80, ' '));
  // The upper four bits of an attribute are the background, so the emptied line must have
  // background 1 in all its cells.
  for (int column = 1; column <= 80; ++column) EXPECT_EQ(ScreenAttrAt(column, 24) >> 4, 1);
  EXPECT_EQ(CellsAt(2, 3, 10), " SOURCE D:");
  EXPECT_EQ(CellsAt(13, 3, 11), "= 1 Entries");
  // Row 5 is the first row of the list; the entry D:\B is shown there without drive and backslash.
  EXPECT_EQ(CellsAt(4, 5, 5), "   B ");
  EXPECT_EQ(CellsAt(9, 25, 40), "Scanning Source Drive for Directories...");
}

TEST(RemoveTaggedDirs, ConvertsReadOnlyHiddenAndSystemFilesAndDeletesThem) {
  const std::string readOnly = "-READ-ONLY file converted for delete.";
  const std::string hidden = "-HIDDEN file converted for delete.";
  const std::string system = "-SYSTEM file converted for delete.";
  // Notes lists the texts in the order they are written: read-only, then hidden, then system, one
  // for each bit that is set.
  struct File {
    const char* Name;
    uint8_t Attributes;
    std::string Notes;  // shown right after the name
  } files[] = {
      {"plain.txt", AttrArchive, ""},
      {"ro.txt", AttrReadOnly | AttrArchive, readOnly},
      {"hid.txt", AttrHidden | AttrArchive, hidden},
      {"sys.txt", AttrSystem | AttrArchive, system},
      {"rh.txt", AttrReadOnly | AttrHidden, readOnly + hidden},
      {"all.txt", AttrReadOnly | AttrHidden | AttrSystem, readOnly + hidden + system},
      {".dot", AttrHidden | AttrArchive, hidden},
  };
  TempDir drive("kavrol-remove");
  for (const File& file : files) WriteFile(drive / "F/" + file.Name, file.Name);
  StartOnDrive(drive, "YY");
  // Host files cannot be given these attributes before the drive is mapped, hence the second loop
  // behind StartOnDrive.
  for (const File& file : files) SetDosAttributes(std::string("D:\\F\\") + file.Name, file.Attributes);
  LoadSourceList({"*D:\\F"});
  ClearConsoleEvents();

  RemoveTaggedDirs();

  EXPECT_FALSE(Exists(drive / "F"));
  EXPECT_EQ(WindowDepth, 0);
  EXPECT_EQ(LoggedTones(), QuestionTones);
  // Six of the seven files carry one of the three bits, so there are six waits. A file with
  // several bits, such as all.txt, still waits once.
  EXPECT_EQ(LoggedWaits(), Waits({QuestionPause, ConvertWait, ConvertWait, ConvertWait, ConvertWait,
                                  ConvertWait, ConvertWait}));
  std::string transcript = ConsoleTranscript();
  for (const File& file : files) {
    SCOPED_TRACE(file.Name);
    size_t at = transcript.find(std::string(file.Name) + file.Notes);
    ASSERT_NE(at, std::string::npos) << transcript;
    size_t after = at + std::string(file.Name).size() + file.Notes.size();
    // The character after the expected notes must not begin another one, so a note too many is
    // found as well.
    EXPECT_NE(transcript.substr(after, 1), "-");
  }
  EXPECT_EQ(Entries(SourceList, SourceNext), std::vector<std::string>{});
}

// The notes of one file are written over each other at the same place. For a read-only and hidden
// file the transcript holds both notes, but the screen ends with the hidden one.
TEST(DeleteDirectoryFiles, ShowsTheFileWithTheNoteOfItsLastBit) {
  struct Case {
    uint8_t Attributes;
    std::string Note;
  } cases[] = {
      {AttrArchive, ""},
      {AttrReadOnly, "-READ-ONLY file converted for delete."},
      {AttrHidden, "-HIDDEN file converted for delete."},
      {AttrSystem, "-SYSTEM file converted for delete."},
      {AttrReadOnly | AttrHidden, "-HIDDEN file converted for delete."},
      {AttrReadOnly | AttrSystem, "-SYSTEM file converted for delete."},
      {AttrHidden | AttrSystem, "-SYSTEM file converted for delete."},
      {AttrReadOnly | AttrHidden | AttrSystem | AttrArchive, "-SYSTEM file converted for delete."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Attributes));
    TempDir drive("kavrol-remove");
    WriteFile(drive / "F/NAME.TXT", "x");
    StartOnDrive(drive, "");
    SetDosAttributes("D:\\F\\NAME.TXT", c.Attributes);
    // DeleteDirectoryFiles gets no path: it works on the current directory, so the change has to
    // succeed before the call.
    ChangeDirectory("D:\\F");
    ASSERT_EQ(ReadPendingError(), 0);
    PopupWide();
    int depth = WindowDepth;
    ClearConsoleEvents();

    DeleteDirectoryFiles(depth);

    EXPECT_FALSE(Exists(drive / "F/NAME.TXT"));
    // The file pop-up stays open over the directory pop-up.
    EXPECT_EQ(WindowDepth, depth + 1);
    EXPECT_EQ(CellsAt(33, 9, 15), " DELETING FILE ");
    EXPECT_EQ(CellsAt(14, 10, 10), " NAME.TXT ");
    EXPECT_EQ(ScreenAttrAt(15, 10), YellowOnBlack);
    // The note's field is 38 cells wide. The read-only note has 37 characters and the hidden one
    // 34, so this also finds the last three characters of the longer note if they were left
    // standing.
    std::string note = c.Note + std::string(38 - c.Note.size(), ' ');
    EXPECT_EQ(CellsAt(29, 10, 38), note);
    if (!c.Note.empty()) {
      EXPECT_EQ(ScreenAttrAt(29, 10), WhiteOnBlack);
    }
    EXPECT_EQ(LoggedWaits(), c.Note.empty() ? Waits({}) : Waits({ConvertWait}));
  }
}

TEST(DeleteDirectoryFiles, ADirectoryWithoutFilesOpensNoPopup) {
  TempDir drive("kavrol-remove");
  // Holds a subdirectory and no file: subdirectories are not files to delete here, and without a
  // file the screen must stay untouched.
  MakeDirs(drive / "E/SUB");
  StartOnDrive(drive, "");
  ChangeDirectory("D:\\E");
  ASSERT_EQ(ReadPendingError(), 0);
  PopupWide();
  ScreenCopy before = CopyScreen();

  DeleteDirectoryFiles(WindowDepth);

  // The one open window is the pop-up opened above.
  EXPECT_EQ(WindowDepth, 1);
  EXPECT_EQ(CopyScreen(), before);
  EXPECT_TRUE(Exists(drive / "E/SUB"));
}

// A file name of `length` characters: letters, then ".TXT".
std::string NameOfLength(size_t length) {
  std::string name;
  // Makes length - 4 letters, so 14 gives ABCDEFGHIJ.TXT. Writing i + 4 < length avoids a
  // subtraction that would wrap around for lengths below 4. The changing letters show where a name
  // was cut.
  for (size_t i = 0; i + 4 < length; ++i) name += static_cast<char>('A' + i % 26);
  return name + ".TXT";
}

TEST(DeleteDirectoryFiles, ANotedNameShowsItsStartAndOnlyAWrappingUnnotedOneIsFitted) {
  const std::string readOnly = "-READ-ONLY file converted for delete.";
  const std::string hidden = "-HIDDEN file converted for delete.";
  const std::string system = "-SYSTEM file converted for delete.";
  // The pop-up's row is 53 cells wide: a name from column 2 wraps it when it
  // reaches column 53, so 51 characters are written whole; a longer one
  // without a note is fitted with "..." and its end. Under a note, from
  // column 16, a name of any length shows its first 14 characters.
  struct Case {
    size_t Length;
    uint8_t Attributes;
    std::string Note;
    bool Fitted;
  } cases[] = {
      {14, AttrReadOnly, readOnly, false}, {14, AttrHidden, hidden, false}, {14, AttrSystem, system, false},
      {20, AttrReadOnly, readOnly, false}, {20, AttrHidden, hidden, false}, {20, AttrSystem, system, false},
      {60, AttrReadOnly, readOnly, false}, {60, AttrHidden, hidden, false}, {60, AttrSystem, system, false},
      {64, AttrReadOnly, readOnly, false}, {64, AttrReadOnly | AttrSystem, system, false},
      {255, AttrHidden, hidden, false},
      {51, AttrArchive, "", false},        {52, AttrArchive, "", true},       {64, AttrArchive, "", true},
  };
  for (const Case& c : cases) {
    const std::string name = NameOfLength(c.Length);
    SCOPED_TRACE(name + " " + std::to_string(c.Attributes));
    TempDir drive("kavrol-remove");
    WriteFile(drive / "F/" + name, "x");
    StartOnDrive(drive, "");
    SetDosAttributes("D:\\F\\" + name, c.Attributes);
    ChangeDirectory("D:\\F");
    PopupWide();
    DeleteDirectoryFiles(WindowDepth);

    // Three dots and the last 48 characters make 51, the longest text that does not wrap.
    std::string written = c.Fitted ? "..." + name.substr(name.size() - 48) : name;
    // The 14 characters of the name fill screen columns 15 to 28, and the note begins at column
    // 29.
    std::string row = c.Note.empty() ? written : written.substr(0, 14) + c.Note;
    row.resize(52, ' ');
    // Columns 2 to 53 of the pop-up's row are screen columns 15 to 66.
    EXPECT_EQ(CellsAt(15, 10, 52), row);
    EXPECT_EQ(CellsAt(14, 10, 1), " ");
    // BAh is the double vertical line of the frame in code page 437, and CDh below is the double
    // horizontal one.
    EXPECT_EQ(ScreenCharAt(67, 10), 0xBA);
    // Nothing wrapped onto the frame below.
    EXPECT_EQ(ScreenCharAt(15, 11), 0xCD);
    EXPECT_EQ(ScreenAttrAt(15, 10), YellowOnBlack);
    if (!c.Note.empty()) {
      EXPECT_EQ(ScreenAttrAt(29, 10), WhiteOnBlack);
    }
    // What is shown may be shortened, but the file must be deleted by its full name.
    EXPECT_FALSE(Exists(drive / "F/" + name));
  }
}

TEST(ShowRemovalPath, CentresThePathAndShowsTheEndOfALongOne) {
  // 40 + 1 + 30 + 4 characters make 75, two more than the 73 that are shown at most, so the path
  // is cut to "..." and its last 70 characters.
  const std::string longPath = std::string(40, 'x') + "\\" + std::string(30, 'y') + "\\OWN";
  struct Case {
    std::string Path;
    int Column;  // screen column of the first character
    std::string Shown;
  } cases[] = {
      {"UTIL\\DOS", 37, "UTIL\\DOS"},
      {std::string(73, 'p'), 4, std::string(73, 'p')},
      {longPath, 4, "..." + longPath.substr(longPath.size() - 70)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Path);
    StartHeadless("");
    SetStartValues();
    PopupWide();
    // Text from an earlier, longer path must not remain beside a shorter one.
    WriteText("left over");

    ShowRemovalPath(c.Path);

    std::string row = std::string(static_cast<size_t>(c.Column - 3), ' ') + c.Shown;
    row += std::string(75 - row.size(), ' ');
    EXPECT_EQ(CellsAt(3, 8, 75), row);
    EXPECT_EQ(ScreenAttrAt(c.Column, 8), YellowOnBlack);
  }
}

TEST(RemoveTaggedDirs, ASubdirectoryLeftOutLeavesItsParentReported) {
  struct Case {
    const char* What;
    std::vector<std::string> List;
  } cases[] = {
      {"not in the table", {"*D:\\P", "*D:\\Z"}},
      {"not tagged", {"*D:\\P", "D:\\P\\Q", "*D:\\Z"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TempDir drive("kavrol-remove");
    WriteFile(drive / "P/p1.txt", "1");
    WriteFile(drive / "P/p2.txt", "2");
    WriteFile(drive / "P/Q/q.txt", "q");
    WriteFile(drive / "Z/z.txt", "z");
    StartOnDrive(drive, "YY");
    LoadSourceList(c.List);
    ClearConsoleEvents();

    RemoveTaggedDirs();

    EXPECT_FALSE(Exists(drive / "P/p1.txt"));
    EXPECT_FALSE(Exists(drive / "P/p2.txt"));
    EXPECT_TRUE(Exists(drive / "P/Q/q.txt"));
    // The failure with P does not undo or prevent the removal of Z.
    EXPECT_FALSE(Exists(drive / "Z"));
    EXPECT_TRUE(ShownInOrder({"Z", "z.txt", "P", "UNABLE TO REMOVE DIRECTORY", "Scanning"}));
    EXPECT_EQ(LoggedTones(), Tones(QuestionTones, {ErrorTone}));
    EXPECT_EQ(LoggedWaits(), Waits({QuestionPause, ErrorWait}));
    // One removal succeeded: the drive is rescanned, nothing is tagged.
    EXPECT_EQ(Entries(SourceList, SourceNext), (std::vector<std::string>{"D:\\P", "D:\\P\\Q"}));
    EXPECT_FALSE(TagsPresent);
    EXPECT_EQ(MarkedCount, 0);
    EXPECT_EQ(WindowDepth, 0);
  }
}

TEST(RemoveTaggedDirs, WhenEveryRemovalFailsTheListAndTagsStay) {
  TempDir drive("kavrol-remove");
  WriteFile(drive / "P/p.txt", "p");
  WriteFile(drive / "P/Q/q.txt", "q");
  WriteFile(drive / "root.txt", "r");
  StartOnDrive(drive, "YY");
  // GONE went away after the scan; P holds a directory the table lacks; the
  // drive's root (as a transfer's root entry reads) is no directory to remove.
  const std::vector<std::string> list = {"*D:\\", "*D:\\GONE", "*D:\\P", "D:\\R"};
  MakeDirs(drive / "R");
  LoadSourceList(list);
  SourcePage = 1;
  SetTextWindow(1, 1, 80, 25);
  MoveCursor(6, 24);
  WriteText("* 3 Dirs Marked *   ");
  ClearConsoleEvents();

  RemoveTaggedDirs();

  // Three tagged entries, three failures: each gets its own tone and wait, and the pass goes on to
  // the next one.
  EXPECT_EQ(LoggedTones(), Tones(QuestionTones, {ErrorTone, ErrorTone, ErrorTone}));
  EXPECT_EQ(LoggedWaits(), Waits({QuestionPause, ErrorWait, ErrorWait, ErrorWait}));
  // From the end of the table: P, whose file goes first, then GONE, then the root.
  EXPECT_TRUE(ShownInOrder({"P", "p.txt", "UNABLE TO REMOVE DIRECTORY", "GONE",
                            "UNABLE TO REMOVE DIRECTORY", "UNABLE TO REMOVE DIRECTORY"}));
  // Without a single success there is no rescan, which is why the list, the tags and the marked
  // line stay as they were.
  EXPECT_FALSE(Shown("Scanning"));
  // P's files went; nothing outside the tagged directories was touched.
  EXPECT_FALSE(Exists(drive / "P/p.txt"));
  EXPECT_TRUE(Exists(drive / "P/Q/q.txt"));
  EXPECT_TRUE(Exists(drive / "root.txt"));
  EXPECT_TRUE(Exists(drive / "R"));
  EXPECT_EQ(Entries(SourceList, SourceNext), list);
  EXPECT_TRUE(TagsPresent);
  EXPECT_EQ(MarkedCount, 3);
  // The marked line written above is still there and still agrees with MarkedCount.
  EXPECT_EQ(CellsAt(6, 24, 17), "* 3 Dirs Marked *");
  EXPECT_EQ(WindowDepth, 0);
}

TEST(RemoveTaggedDirs, ALongPathRemovesItsOwnDirectoryOnly) {
  // The entry is 85 characters; its first 70 name a directory of their own.
  const std::string parent(40, 'x');
  const std::string own(40, 'y');
  // The entry is 4 + 40 + 1 + 40 = 85 characters long. Cut after 70 it would keep 25 of the 40 y
  // and name the decoy directory.
  const std::string decoy(25, 'y');
  TempDir drive("kavrol-remove");
  WriteFile(drive / parent + "/" + own + "/f.txt", "f");
  WriteFile(drive / parent + "/" + decoy + "/decoy.txt", "keep");
  StartOnDrive(drive, "YY");
  std::string entry = "*D:\\" + parent + "\\" + own;
  // Keeps the numbers honest: if the names above are changed, the test stops instead of passing
  // without a real decoy.
  ASSERT_EQ(("*D:\\" + parent + "\\" + decoy), entry.substr(0, 70));
  LoadSourceList({"D:\\" + parent, entry, "D:\\" + parent + "\\" + decoy});
  ClearConsoleEvents();

  RemoveTaggedDirs();

  EXPECT_FALSE(Exists(drive / parent + "/" + own));
  EXPECT_EQ(ReadFile(drive / parent + "/" + decoy + "/decoy.txt"), "keep");
  EXPECT_EQ(LoggedTones(), QuestionTones);
  // The path without drive has 81 characters, so the pop-up shows its last 70 behind three dots,
  // while the removal uses all of it.
  std::string path = parent + "\\" + own;
  EXPECT_TRUE(Shown("..." + path.substr(path.size() - 70)));
}

TEST(RemoveTaggedDirs, TheTargetListFollowsOnTheSameDrive) {
  // A path of 72 characters, so the long entry must come through the rescan and the copy to the
  // target list uncut.
  const std::string deep = "B\\" + std::string(70, 'L');
  struct Case {
    const char* Target;
    bool Follows;
  } cases[] = {{"D:", true}, {"E:", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Target);
    TempDir drive("kavrol-remove");
    TempDir other("kavrol-remove-e");
    WriteFile(drive / "A/a.txt", "a");
    MakeDirs(drive / "B/" + std::string(70, 'L'));
    StartOnDrive(drive, "YY");
    ASSERT_TRUE(MapDrive('E', other.Path));
    LoadSourceList({"*D:\\A", "D:\\B", "D:\\" + deep});
    TargetPath = c.Target;
    TargetSelected = true;
    InitTable(ListSide::Target);
    // No scan of D: or E: can produce an X: path, so any such entry left afterwards is an old one.
    TargetList.Entry[1] = "X:\\OLD";
    TargetList.Entry[2] = "*X:\\PICK";
    TargetList.Entry[3] = "X:\\MORE";
    // The first free index, behind the three entries just set.
    TargetNext = 4;
    TargetDir = "\\PICK";
    TargetDirPicked = true;
    TargetPage = 2;

    RemoveTaggedDirs();

    EXPECT_FALSE(Exists(drive / "A"));
    std::vector<std::string> rescanned = {"D:\\B", "D:\\" + deep};
    EXPECT_EQ(Entries(SourceList, SourceNext), rescanned);
    // The page is kept in both cases, unlike the source page, which goes back to 1.
    EXPECT_EQ(TargetPage, 2);
    if (c.Follows) {
      EXPECT_EQ(Entries(TargetList, TargetNext), rescanned);
      // The new list has two entries, so the third slot must be freed.
      EXPECT_EQ(TargetList.Entry[3], FreeMark);
      // The picked directory belonged to the replaced list, so the pick is dropped with it.
      EXPECT_EQ(TargetDir, "");
      EXPECT_FALSE(TargetDirPicked);
    } else {
      EXPECT_EQ(Entries(TargetList, TargetNext),
                (std::vector<std::string>{"X:\\OLD", "*X:\\PICK", "X:\\MORE"}));
      EXPECT_EQ(TargetDir, "\\PICK");
      EXPECT_TRUE(TargetDirPicked);
    }
  }
}

// ---- links and names ---------------------------------------------------------

TEST(RemoveTaggedDirs, ALinkedDirectoryIsNeverEntered) {
  struct Case {
    const char* What;
    bool Outside;  // the link leads out of the drive, else to D:\K
  } cases[] = {{"out of the drive", true}, {"inside the drive", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TempDir drive("kavrol-remove");
    TempDir outside("kavrol-outside");
    WriteFile(outside / "o.txt", "outside");
    WriteFile(drive / "K/k.txt", "inside");
    std::string leadsTo = c.Outside ? outside.Path : drive / "K";
    // Scanned as a directory, then replaced by a link before the removal.
    fs::create_directory_symlink(leadsTo, drive / "L");
    StartOnDrive(drive, "YY");
    // D:\L is tagged and D:\K is not. Following the link would empty K, or the outside directory,
    // although neither was chosen.
    const std::vector<std::string> list = {"D:\\K", "*D:\\L"};
    LoadSourceList(list);
    ClearConsoleEvents();

    RemoveTaggedDirs();

    EXPECT_TRUE(Shown("UNABLE TO REMOVE DIRECTORY"));
    EXPECT_EQ(LoggedTones(), Tones(QuestionTones, {ErrorTone}));
    // The removal is reported as failed, and the link itself stays too, not just what it leads to.
    EXPECT_TRUE(IsLink(drive / "L"));
    // Both places are checked in both cases, whichever one the link leads to.
    EXPECT_EQ(ReadFile(outside / "o.txt"), "outside");
    EXPECT_EQ(ReadFile(drive / "K/k.txt"), "inside");
    EXPECT_EQ(Entries(SourceList, SourceNext), list);
    EXPECT_TRUE(TagsPresent);
  }
}

TEST(RemoveTaggedDirs, ALinkToAFileGoesAsALink) {
  TempDir drive("kavrol-remove");
  WriteFile(drive / "T/t.txt", "t");
  WriteFile(drive / "keep.txt", "kept");
  // Read-only, because deleting first clears such attributes: done through the link, that would
  // change the mode of keep.txt.
  chmod((drive / "keep.txt").c_str(), 0444);
  // A relative link is resolved from the directory that holds it, so from T this leads to keep.txt
  // in the drive's root.
  fs::create_symlink("../keep.txt", drive / "T/ln.txt");
  StartOnDrive(drive, "YY");
  LoadSourceList({"*D:\\T"});
  ClearConsoleEvents();

  RemoveTaggedDirs();

  EXPECT_FALSE(Exists(drive / "T"));
  EXPECT_EQ(LoggedTones(), QuestionTones);
  EXPECT_EQ(ReadFile(drive / "keep.txt"), "kept");
  struct stat status {};
  ASSERT_EQ(lstat((drive / "keep.txt").c_str(), &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
  // The mode is unchanged, so neither the deletion nor the clearing of attributes went through the
  // link.
  EXPECT_EQ(status.st_mode & 07777, 0444u);
}

TEST(RemoveTaggedDirs, LinksThePlatformDoesNotReportGoAsNames) {
  // A link leading out of the drive, to a directory, or nowhere is not a
  // file of the drive: the search does not report it, and the directory
  // goes with it as a name; what it leads to stays. A directory that keeps
  // a file keeps its links too.
  struct Case {
    const char* What;
    const char* LeadsTo;  // below the outside directory, or nowhere
    bool KeepAFile = false;
  } cases[] = {{"to a file out of the drive", "o.txt"},
               {"to a directory out of the drive", "dir"},
               {"nowhere", "missing/x"},
               {"beside a file that cannot go", "o.txt", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TempDir drive("kavrol-remove");
    TempDir outside("kavrol-outside");
    WriteFile(outside / "o.txt", "outside");
    WriteFile(outside / "dir/i.txt", "inside");
    WriteFile(drive / "T/t.txt", "t");
    fs::create_symlink(outside / c.LeadsTo, drive / "T/ln");
    // The table does not list this subdirectory, so it is not removed and keeps T from going, the
    // same way P\Q keeps P in the test above.
    if (c.KeepAFile) MakeDirs(drive / "T/UNLISTED");
    StartOnDrive(drive, "YY");
    LoadSourceList({"*D:\\T"});
    ClearConsoleEvents();

    RemoveTaggedDirs();

    EXPECT_EQ(Shown("UNABLE TO REMOVE DIRECTORY"), c.KeepAFile);
    EXPECT_FALSE(Exists(drive / "T/t.txt"));
    // The link goes only together with its directory. A link removed ahead of time would be lost
    // here although T stays.
    EXPECT_EQ(IsLink(drive / "T/ln"), c.KeepAFile);
    EXPECT_EQ(Exists(drive / "T"), c.KeepAFile);
    EXPECT_EQ(ReadFile(outside / "o.txt"), "outside");
    EXPECT_EQ(ReadFile(outside / "dir/i.txt"), "inside");
    // T is the only tagged directory: if it goes, the rescan clears the tags, and if it fails,
    // they stay.
    EXPECT_EQ(TagsPresent, c.KeepAFile);
  }
}

TEST(RemoveTaggedDirs, NamesHoldingPathSyntaxAreDeletedAsThemselves) {
  // For the host these are plain names, as a backslash is an ordinary character there. Read as DOS
  // paths, "a:keep.txt" would mean a file on drive A:, "..\keep.txt" one in the parent directory
  // and "\keep.txt" one in the root, while "*" and "g?h" would be patterns.
  const std::vector<std::string> names = {
      "a:keep.txt", "..\\keep.txt", "\\keep.txt", "*", "*.*", "g?h", "ctl\x01x", "nl\nx", ":",
  };
  TempDir drive("kavrol-remove");
  TempDir driveA("kavrol-remove-a");
  for (const std::string& name : names) WriteFile(drive / "N/" + name, "n");
  // Files that a name taken as a path or a pattern could reach. All of them have to survive.
  WriteFile(drive / "keep.txt", "root");
  WriteFile(drive / "gxh", "root");
  WriteFile(drive / "M/keep.txt", "sibling");
  WriteFile(driveA / "keep.txt", "drive a");
  StartOnDrive(drive, "YY");
  // With A: mapped, "a:keep.txt" read as a path would find a real file, so a mistake shows as a
  // loss and not merely as a failed deletion.
  ASSERT_TRUE(MapDrive('A', driveA.Path));
  LoadSourceList({"D:\\M", "*D:\\N"});
  ClearConsoleEvents();

  RemoveTaggedDirs();

  EXPECT_FALSE(Exists(drive / "N"));
  EXPECT_EQ(LoggedTones(), QuestionTones);
  EXPECT_EQ(ReadFile(drive / "keep.txt"), "root");
  EXPECT_EQ(ReadFile(drive / "gxh"), "root");
  EXPECT_EQ(ReadFile(drive / "M/keep.txt"), "sibling");
  EXPECT_EQ(ReadFile(driveA / "keep.txt"), "drive a");
  // The names are shown escaped, never as raw control bytes.
  std::string transcript = ConsoleTranscript();
  EXPECT_EQ(transcript.find('\x01'), std::string::npos);
  // An escaped byte is shown as F0h and two hex digits, so 01h becomes F0h followed by "01", and
  // the colon becomes F0h followed by "3A". The literals are split so that the digits are not
  // taken into the hex escape.
  EXPECT_TRUE(Shown("ctl\xF0" "01x"));
  EXPECT_TRUE(Shown("a\xF0" "3Akeep.txt"));
}

}  // namespace
