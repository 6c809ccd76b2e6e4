// SPDX-License-Identifier: MIT
#include "mirror/file_pass.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "mirror/disk_statistics.h"
#include "mirror/file_copier.h"
#include "mirror/transfer_driver.h"
#include "mirror_fixture.h"

using namespace mirror_test;

namespace {

// Row 5 from column 30 while a block is being copied.
std::string NoteDuringCopy;
// Each block overwrites the note, so the value left after a pass is the one from its last block.
void NoteRowFive() { NoteDuringCopy = TrimmedCells(30, 5); }

// One pass over the DOS directory. The constructor only makes the directories, so a test can place
// files and set attributes before Run starts the console; Dir outlives Run so that the results can
// be read.
struct Pass {
  MirrorDrives Drives;
  std::unique_ptr<DirUnderTransfer> Dir;
  Pass() {
    MakeDirs(Drives.InSource("DOS"));
    MakeDirs(Drives.InTarget("DOS"));
  }
  void Run(std::string_view keys = "") {
    StartMirror(Drives, keys);
    Dir = std::make_unique<DirUnderTransfer>("\\DOS", "\\DOS");
    // Differs from an empty note, so a pass that copied no block cannot look like one that showed
    // no note.
    NoteDuringCopy = "(no block)";
    CopyBlockHook = NoteRowFive;
    TransferFiles(Dir->Transfer);
    CopyBlockHook = nullptr;
  }
};

struct AttributeCase {
  const char* Name;
  uint8_t Attributes;
  std::string Note;  // shown at column 30 of row 5 during the copy
};

TEST(TransferFiles, ConvertedFilesGetTheirAttributesBackOnSourceAndCopy) {
  // With several attributes set, one note is shown: read-only goes before hidden, and hidden
  // before system. Archive alone needs no conversion and gives no note.
  const AttributeCase cases[] = {
      {"RO.TXT", AttrReadOnly | AttrArchive, "-Converting READ-ONLY File For Transfer"},
      {"HS.SYS", AttrHidden | AttrSystem, "-Converting HIDDEN File For Transfer"},
      {"RHS.SYS", AttrReadOnly | AttrHidden | AttrSystem, "-Converting READ-ONLY File For Transfer"},
      {"S.BIN", AttrSystem | AttrArchive, "-Converting SYSTEM File For Transfer"},
      {"PLAIN.TXT", AttrArchive, ""},
  };
  for (const AttributeCase& entry : cases) {
    SCOPED_TRACE(entry.Name);
    Pass pass;
    std::string source = pass.Drives.InSource(std::string("DOS/") + entry.Name);
    WriteFile(source, "content of the file");
    SetModified(source, 1234567890, 12345);
    SetHostAttributes(source, entry.Attributes);
    pass.Run();
    std::string copy = pass.Drives.InTarget(std::string("DOS/") + entry.Name);
    EXPECT_EQ(pass.Dir->Transfer.ErrorCode, 0);
    EXPECT_EQ(pass.Dir->Transfer.FilesCopied, 1);
    EXPECT_EQ(NoteDuringCopy, entry.Note);
    EXPECT_EQ(ReadFile(copy), "content of the file");
    EXPECT_TRUE(SameTime(Modified(copy), Modified(source)));
    EXPECT_EQ(HostAttributes(source), entry.Attributes);
    // A file without the DOS attribute entry reads as archive, so HS.SYS, which lacks archive,
    // matches only if its attributes were really written to the copy.
    EXPECT_EQ(HostAttributes(copy), entry.Attributes);
    std::vector<unsigned> waits = LoggedWaits();
    // Counts instead of comparing the whole log: one wait of 100 ms and one of 500 ms must occur,
    // in whatever order and among whatever others.
    bool paused = std::count(waits.begin(), waits.end(), 100u) == 1 &&
                  std::count(waits.begin(), waits.end(), 500u) == 1;
    if (entry.Note.empty()) {
      EXPECT_TRUE(waits.empty());
      EXPECT_EQ(TrimmedCells(30, 5), "");
    } else {
      EXPECT_TRUE(paused);
      EXPECT_EQ(TrimmedCells(30, 5), "-Restoring Original Attributes");
      EXPECT_EQ(ScreenAttrAt(30, 5) & 0x0F, 14);
    }
    EXPECT_EQ(CellsAt(27, 17, 28), "!!!!!!!!!!!! OK !!!!!!!!!!!!");
    EXPECT_EQ(CellsAt(40, 11, 4), "1   ");
  }
}

TEST(TransferFiles, AReadOnlyFileOnTheTargetIsClearedAndCopiedOver) {
  Pass pass;
  WriteFile(pass.Drives.InSource("DOS/A.TXT"), "new");
  WriteFile(pass.Drives.InTarget("DOS/A.TXT"), "old");
  SetHostAttributes(pass.Drives.InTarget("DOS/A.TXT"), AttrReadOnly | AttrArchive);
  pass.Run();
  EXPECT_EQ(pass.Dir->Transfer.ErrorCode, 0);
  EXPECT_EQ(ReadFile(pass.Drives.InTarget("DOS/A.TXT")), "new");
  // The copy takes the source's attributes, so the read-only flag of the old target does not come
  // back.
  EXPECT_EQ(HostAttributes(pass.Drives.InTarget("DOS/A.TXT")), AttrArchive);
  EXPECT_EQ(CellsAt(27, 17, 28), "!!!!!!!!!!!! OK !!!!!!!!!!!!");
  // The refusal by the read-only target is dealt with inside the pass and must not sound as an
  // error.
  EXPECT_TRUE(LoggedTones().empty());
  EXPECT_EQ(GetCurrentDirectory(0), "E:\\DOS");
}

// Takes the place of DiskFree and reports the same free space whatever drive is asked for.
int64_t ThreeThousandBytes(uint8_t) { return 3000; }

TEST(TransferFiles, AFileThatDoesNotFitIsRefusedAndEndsThePass) {
  Pass pass;
  // By plain byte count 2049 would fit into 3000, yet the pass must refuse it. In whole kilobytes
  // 3000 holds only 2, and 2049 is one byte more than that.
  WriteFile(pass.Drives.InSource("DOS/BIG.BIN"), Pattern(2049));
  SetHostAttributes(pass.Drives.InSource("DOS/BIG.BIN"), AttrReadOnly | AttrArchive);
  FreeSpaceReader = ThreeThousandBytes;
  pass.Run();
  // The reader is a global and is put back before the checks, so other tests see the real free
  // space.
  FreeSpaceReader = DiskFree;
  EXPECT_EQ(pass.Dir->Transfer.ErrorCode, 500);
  EXPECT_EQ(pass.Dir->Transfer.FilesCopied, 0);
  EXPECT_FALSE(std::filesystem::exists(pass.Drives.InTarget("DOS/BIG.BIN")));
  EXPECT_NE(ScreenRowText(17).find("DISK IS FULL"), std::string::npos);
  EXPECT_EQ(HostAttributes(pass.Drives.InSource("DOS/BIG.BIN")), AttrReadOnly | AttrArchive);
  EXPECT_EQ(LoggedTones(), (std::vector<Sound>{{1200, 100}}));
}

TEST(TransferFiles, ADirectoryWithoutFilesCopiesNothing) {
  Pass pass;
  // A pass covers the files of one directory; it neither copies a subdirectory nor creates it on
  // the target.
  MakeDirs(pass.Drives.InSource("DOS/SUB"));
  pass.Run();
  EXPECT_EQ(pass.Dir->Transfer.ErrorCode, 0);
  EXPECT_EQ(pass.Dir->Transfer.FilesCopied, 0);
  EXPECT_FALSE(std::filesystem::exists(pass.Drives.InTarget("DOS/SUB")));
}

TEST(TransferFiles, ASourceDirectoryThatCannotBeEnteredStopsAtTheFirstFile) {
  Pass pass;
  // The change to E:\GONE fails and leaves the root of E: current, so this file is the one a
  // search by bare name would find. It must not end up in F:\DOS.
  WriteFile(pass.Drives.InSource("ROOT.TXT"), "in the root");
  StartMirror(pass.Drives);
  DirUnderTransfer dir("\\GONE", "\\DOS");
  TransferFiles(dir.Transfer);
  EXPECT_EQ(dir.Transfer.ErrorCode, 3);
  EXPECT_EQ(dir.Transfer.FilesCopied, 0);
  EXPECT_NE(ScreenRowText(17).find("PATH NOT FOUND"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_empty(pass.Drives.InTarget("DOS")));
}

struct NameCase {
  std::string TargetSubPath;
  std::string TargetDirectory;
  std::string Name;
  std::string TargetName;
};

TEST(ShowCurrentFile, TargetNamesAreWholeWithOneBackslashBeforeTheName) {
  const std::string longName(70, 'L');
  // The backup cases show that a picked directory is already part of the target subpath and must
  // not be added again. The root cases show that a subpath of one backslash gets no second one
  // before the name.
  const NameCase cases[] = {
      {"\\DOS\\UTIL", "", "A.TXT", "F:\\DOS\\UTIL\\A.TXT"},
      {"\\BACKUP\\DOS", "\\BACKUP", "A.TXT", "F:\\BACKUP\\DOS\\A.TXT"},
      {"\\", "", "README", "F:\\README"},               // the source root into the target root
      {"\\BACKUP", "\\BACKUP", "README", "F:\\BACKUP\\README"},  // into a picked directory
      {"\\DEEP\\DEEPER\\DEEPEST", "", longName, "F:\\DEEP\\DEEPER\\DEEPEST\\" + longName},
  };
  for (const NameCase& entry : cases) {
    SCOPED_TRACE(entry.TargetName);
    StartHeadless();
    SetStartValues();
    TargetDir = entry.TargetDirectory;
    TransferRun run;
    run.TargetRoot = "F:";
    run.TargetSubPath = entry.TargetSubPath;
    DirTransfer transfer;
    transfer.Run = &run;
    transfer.Found.Name = entry.Name;
    transfer.Found.Size = 1234;
    ShowCurrentFile(transfer);
    EXPECT_EQ(transfer.SourceName, entry.Name);
    EXPECT_EQ(transfer.TargetName, entry.TargetName);
    // Only the screen field is cut to 60 characters; the names kept in the transfer stay whole.
    EXPECT_EQ(TrimmedCells(17, 5), entry.Name.substr(0, 60));
    EXPECT_EQ(ScreenAttrAt(17, 5) & 0x0F, 14);
    EXPECT_EQ(TrimmedCells(12, 11), "    1234 bytes");
  }
}

TEST(ShowCurrentFile, SizesBeyondThirtyTwoBitsShowWholeInsideThePanel) {
  StartHeadless();
  SetStartValues();
  TransferRun run;
  run.TargetRoot = "F:";
  run.TargetSubPath = "\\DOS";
  DirTransfer transfer;
  transfer.Run = &run;
  transfer.Found.Name = "HUGE.IMG";
  // This is 5368709120, past the 32-bit limit of 4294967296; cut to 32 bits it would show as
  // 1073741824.
  transfer.Found.Size = int64_t{5} << 30;
  ShowCurrentFile(transfer);
  EXPECT_EQ(transfer.FileSize, int64_t{5} << 30);
  // A size normally starts at column 16. These 16 characters would then end at column 31, so the
  // text moves one to the left and ends at 30.
  EXPECT_EQ(CellsAt(15, 11, 16), "5368709120 bytes");
  // A shorter size after it leaves nothing of the longer one behind.
  transfer.Found.Size = 7;
  ShowCurrentFile(transfer);
  EXPECT_EQ(CellsAt(12, 11, 19), "    7 bytes        ");
}

}  // namespace

namespace {

struct CopiedCase {
  int64_t Count;
  std::string Cells;  // columns 34 to 47 of row 11, inside the "Copied" panel
};

// The count from column 40 with blanks after it, up to the frame at column
// 48; a count too wide for that moves left.
TEST(ShowFilesCopied, WideCountsStayInsideThePanel) {
  // Seven digits from column 40 end at 46 and leave one blank before the frame. Nine would reach
  // the frame at 48, so they start at 39 and end at 47.
  const CopiedCase cases[] = {
      {7, "      7       "},
      {12345, "      12345   "},
      {1234567, "      1234567 "},
      {123456789, "     123456789"},
  };
  for (const CopiedCase& item : cases) {
    StartHeadless();
    // Draws the panel whose frame is checked below, and redrawing it for each case keeps digits of
    // the previous count out of the comparison.
    DrawStatusScreen();
    SetForeground(White);
    ShowFilesCopied(item.Count);
    EXPECT_EQ(CellsAt(34, 11, 14), item.Cells) << item.Count;
    // 186 is the double vertical line of code page 437; a count running too far right would
    // overwrite it.
    EXPECT_EQ(ScreenCharAt(48, 11), 186) << item.Count;
  }
}

}  // namespace
