// SPDX-License-Identifier: MIT
#include "mirror/file_copier.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

#include "mirror/dos_error_messages.h"
#include "mirror_fixture.h"
#include "platform/base/program_exit.h"

using namespace mirror_test;

namespace {

// The "Size Transfered" field after every block.
std::vector<std::string> Progress;
// Runs as the block hook. Only trailing blanks are dropped, so the expected fields keep their five
// leading ones.
void NoteProgress() { Progress.push_back(TrimmedCells(51, 11)); }

// A console with both drives mapped and one directory pair ready to copy. The DOS directories are
// made first because DirUnderTransfer changes into them on both drives.
struct CopyCopier {
  MirrorDrives Drives;
  std::unique_ptr<DirUnderTransfer> Dir;
  explicit CopyCopier(std::string_view keys = "") {
    MakeDirs(Drives.InSource("DOS"));
    MakeDirs(Drives.InTarget("DOS"));
    StartMirror(Drives, keys);
    SetBackground(0);
    Dir = std::make_unique<DirUnderTransfer>("\\DOS", "\\DOS");
    Progress.clear();
    CopyBlockHook = NoteProgress;
  }
  // The hook is a global, so it is cleared here to keep later tests from recording into Progress.
  ~CopyCopier() { CopyBlockHook = nullptr; }
  // The source is a bare name, found through the current directory E:\DOS that DirUnderTransfer
  // enters last; the target is a full path on F:.
  uint16_t Copy(const std::string& name) { return CopyFile(Dir->Transfer, name, "F:\\DOS\\" + name); }
};

struct BlockCase {
  size_t Size;
  std::vector<std::string> Fields;
};

TEST(CopyFile, BlocksOfTheBufferWithTheRunningTotalAfterEach) {
  // The buffer holds 62080 bytes, so 150000 bytes go as 62080, 62080 and 25920. A file of exactly
  // one buffer gives one field and no empty block after it, and an empty file gives none.
  const BlockCase cases[] = {
      {0, {}},
      {62080, {"     62080 bytes"}},
      {150000, {"     62080 bytes", "     124160 bytes", "     150000 bytes"}},
  };
  for (const BlockCase& entry : cases) {
    SCOPED_TRACE(entry.Size);
    CopyCopier copier;
    std::string content = Pattern(entry.Size);
    WriteFile(copier.Drives.InSource("DOS/DATA.BIN"), content);
    // A DOS time stamp counts in steps of two seconds, so the odd nanoseconds show that the host's
    // full time is carried over.
    SetModified(copier.Drives.InSource("DOS/DATA.BIN"), 1600000000, 123456789);
    EXPECT_EQ(copier.Copy("DATA.BIN"), 0);
    EXPECT_EQ(copier.Dir->Transfer.FilesCopied, 1);
    EXPECT_EQ(Progress, entry.Fields);
    EXPECT_EQ(ReadFile(copier.Drives.InTarget("DOS/DATA.BIN")), content);
    EXPECT_TRUE(SameTime(Modified(copier.Drives.InTarget("DOS/DATA.BIN")),
                         Modified(copier.Drives.InSource("DOS/DATA.BIN"))));
    // Bytes AE and AF are the double angle marks of code page 437. Read from column 11, the 17
    // blanks put the first mark at column 28.
    std::string working = std::string(17, ' ') + std::string(8, '\xAE') + " WORKING " +
                          std::string(8, '\xAF');
    // Without a block the WORKING line is not drawn, yet the empty target must still exist and
    // count as copied.
    if (entry.Size == 0) {
      EXPECT_EQ(TrimmedCells(1, 17), "");
    } else {
      EXPECT_EQ(TrimmedCells(11, 17), working);
      EXPECT_EQ(ScreenAttrAt(30, 17) & 0x0F, 15);
      EXPECT_EQ(ScreenAttrAt(56, 11) & 0x0F, 7);
    }
    EXPECT_TRUE(Temporaries(copier.Drives.InTarget("DOS")).empty());
  }
}

TEST(CopyFile, AnExistingTargetIsReplacedWithoutAQuestion) {
  CopyCopier copier;
  WriteFile(copier.Drives.InSource("DOS/A.TXT"), "new content");
  // The old content is longer than the new, so a target overwritten in place without truncation
  // would keep a tail of it.
  WriteFile(copier.Drives.InTarget("DOS/A.TXT"), "old content that was longer");
  EXPECT_EQ(copier.Copy("A.TXT"), 0);
  EXPECT_EQ(ReadFile(copier.Drives.InTarget("DOS/A.TXT")), "new content");
  EXPECT_TRUE(LoggedTones().empty());
}

TEST(CopyFile, FailuresToOpenGiveTheirCodeAndTouchNoTarget) {
  CopyCopier copier;
  WriteFile(copier.Drives.InSource("DOS/A.TXT"), "source");
  EXPECT_EQ(copier.Copy("MISSING.TXT"), 2);
  EXPECT_FALSE(std::filesystem::exists(copier.Drives.InTarget("DOS/MISSING.TXT")));
  EXPECT_EQ(CopyFile(copier.Dir->Transfer, "A.TXT", "F:\\NODIR\\A.TXT"), 3);
  // A read-only target refuses the first attempt and keeps its content.
  WriteFile(copier.Drives.InTarget("DOS/A.TXT"), "protected");
  SetHostAttributes(copier.Drives.InTarget("DOS/A.TXT"), AttrReadOnly);
  // CopyFile alone does not lift the read-only attribute; getting past such a target is the job of
  // TransferFiles.
  EXPECT_EQ(copier.Copy("A.TXT"), 5);
  EXPECT_EQ(ReadFile(copier.Drives.InTarget("DOS/A.TXT")), "protected");
  EXPECT_EQ(copier.Dir->Transfer.FilesCopied, 0);
  // The failures are handed back as return values and must not stay pending, where a later check
  // would pick them up.
  EXPECT_EQ(PendingError, 0);
}

TEST(CopyFile, AFileCopiedOntoItselfStaysIntact) {
  MirrorDrives drives;
  std::string content = Pattern(150000);
  WriteFile(drives.InSource("DOS/SAME.BIN"), content);
  SetModified(drives.InSource("DOS/SAME.BIN"), 1500000000, 987654321);
  // Both drives map to one host directory, so source and target are the same file. Truncating the
  // target before the source is read would destroy it, and 150000 bytes need more than one buffer.
  StartMirror(drives.Source, drives.Source);
  DirUnderTransfer dir("\\DOS", "\\DOS");
  EXPECT_EQ(CopyFile(dir.Transfer, "SAME.BIN", "F:\\DOS\\SAME.BIN"), 0);
  EXPECT_EQ(ReadFile(drives.InSource("DOS/SAME.BIN")), content);
  EXPECT_EQ(Modified(drives.InSource("DOS/SAME.BIN")).tv_nsec, 987654321);
  EXPECT_TRUE(Temporaries(drives.InSource("DOS")).empty());
}

TEST(CopyFile, EscThenNoAsksAndFinishesTheCopy) {
  CopyCopier copier("<Esc>n");
  WriteFile(copier.Drives.InSource("DOS/A.TXT"), Pattern(70000));
  SetModified(copier.Drives.InSource("DOS/A.TXT"), 1400000000, 5);
  EXPECT_EQ(copier.Copy("A.TXT"), 0);
  // The question takes 35 cells from column 15, then three blanks, so the 13 cells of the answer
  // part start at column 53.
  EXPECT_EQ(CellsAt(15, 17, 51), "Do you want to HALT file Transfers?   (Y)es or (N)o");
  EXPECT_EQ(ScreenAttrAt(15, 17), 0x0F);
  // 0x8E is yellow on black with the blink bit set.
  EXPECT_EQ(ScreenAttrAt(53, 17), 0x8E);
  EXPECT_EQ(LoggedTones(), (std::vector<Sound>{{3000, 250}, {1500, 250}}));
  EXPECT_EQ(LoggedWaits(), (std::vector<unsigned>{50}));
  EXPECT_EQ(TextWindow.Left, 1);
  EXPECT_EQ(TextWindow.Top, 1);
  EXPECT_EQ(ReadFile(copier.Drives.InTarget("DOS/A.TXT")), Pattern(70000));
  EXPECT_EQ(Modified(copier.Drives.InTarget("DOS/A.TXT")).tv_nsec, 5);
}

TEST(CopyFile, AnotherKeyIsTakenWithoutEffect) {
  CopyCopier copier("x<Up>");
  WriteFile(copier.Drives.InSource("DOS/A.TXT"), "a");
  WriteFile(copier.Drives.InSource("DOS/B.TXT"), "b");
  EXPECT_EQ(copier.Copy("A.TXT"), 0);
  // One copy takes one key: x goes with the first file and the Up key is still waiting for the
  // second.
  EXPECT_TRUE(KeyPressed());
  EXPECT_EQ(copier.Copy("B.TXT"), 0);
  EXPECT_FALSE(KeyPressed());
  EXPECT_TRUE(LoggedTones().empty());
  EXPECT_EQ(copier.Dir->Transfer.FilesCopied, 2);
}

// Runs as the exit hook in the child process. EXPECT_EXIT matches the child's stderr, and the
// brackets show that the row holds nothing but the message.
void PrintTopRow() { std::fprintf(stderr, "[%s]", TrimmedCells(1, 1).c_str()); }

TEST(CopyFileDeathTest, EscThenYesHaltsWithTheCopyComplete) {
  CopyCopier copier("<Esc>y");
  std::string content = Pattern(100000);
  WriteFile(copier.Drives.InSource("DOS/A.TXT"), content);
  SetModified(copier.Drives.InSource("DOS/A.TXT"), 1300000000, 424242);
  EXPECT_EXIT(
      {
        SetExitHook(PrintTopRow);
        copier.Copy("A.TXT");
      },
      testing::ExitedWithCode(0), "\\[Kavrolin Halted by User\\]");
  // The copy ran in the child process, so its counters are lost to this one; only what reached the
  // disk can be checked here.
  EXPECT_EQ(ReadFile(copier.Drives.InTarget("DOS/A.TXT")), content);
  EXPECT_EQ(Modified(copier.Drives.InTarget("DOS/A.TXT")).tv_nsec, 424242);
  EXPECT_TRUE(Temporaries(copier.Drives.InTarget("DOS")).empty());
}

// Files of this process may not grow past 100,000 bytes: a 150,000-byte
// copy fails on the way.
void CopyUnderSizeLimit(CopyCopier& copier) {
  // By default this signal ends the process. Ignored, it lets the write fail with an error that
  // CopyFile can report.
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit {};
  // The first block of 62080 bytes fits, and the second would end at 124160, so the failure comes
  // after data has been written. Lowering the hard limit cannot be undone without privileges,
  // which is why this runs only in a death test's child.
  limit.rlim_cur = 100000;
  limit.rlim_max = 100000;
  setrlimit(RLIMIT_FSIZE, &limit);
  uint16_t code = copier.Copy("BIG.BIN");
  ShowDosError(code);
  bool shown = ScreenRowText(17).find("DISK WRITE ERROR") != std::string::npos;
  std::fprintf(stderr, "code %u files %u shown %d", code,
               static_cast<unsigned>(copier.Dir->Transfer.FilesCopied), shown);
  // std::exit does not destroy the caller's local objects, so the copier and its directories are
  // left for the parent to check.
  std::exit(0);
}

TEST(CopyFileDeathTest, AWriteThatFailsMidwayKeepsTheOldTarget) {
  CopyCopier copier;
  WriteFile(copier.Drives.InSource("DOS/BIG.BIN"), Pattern(150000));
  WriteFile(copier.Drives.InTarget("DOS/BIG.BIN"), "the old copy");
  EXPECT_EXIT(CopyUnderSizeLimit(copier), testing::ExitedWithCode(0),
              "code 101 files 0 shown 1");
  // The old target survives only if the new content goes elsewhere until it is complete, and the
  // partial file must be gone as well.
  EXPECT_EQ(ReadFile(copier.Drives.InTarget("DOS/BIG.BIN")), "the old copy");
  EXPECT_TRUE(Temporaries(copier.Drives.InTarget("DOS")).empty());
}

}  // namespace
