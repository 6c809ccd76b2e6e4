/*
 * Checks replacing a file through a temporary: CreateReplacement opens one in the target's
 * directory, writes go into it, and CommitReplacement puts it over the target. DiscardReplacement,
 * CloseFile and DiscardAllReplacements instead drop the temporary and leave the target alone. The
 * DosFile carries the state between these calls, and failures are read afterwards with
 * ReadPendingError. Most checks look at the host directory directly, so both a damaged target and
 * a leftover temporary show up.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "platform/dos/dos_fixture.h"
#include "platform/dos/dos_services.h"

namespace {

// Drive C is the host directory "c", which holds SUB from the start, so listings of "c" include
// SUB. Names without a backslash, such as "T", land in "c" itself.
class SafeReplaceTest : public DosFixture {
 protected:
  void SetUp() override {
    DosFixture::SetUp();
    MapFixtureDrive('C', "c");
    MakeHostDir("c/SUB");
  }
  void WriteText(DosFile& file, const std::string& text) {
    EXPECT_EQ(WriteBlock(file, text.data(), static_cast<uint32_t>(text.size())), text.size());
  }
};

TEST_F(SafeReplaceTest, CommitPutsTheCopyOverTheTarget) {
  WriteHostFile("c/SUB/T", "old");
  DosFile file;
  CreateReplacement(file, "\\SUB\\T", 1);
  ASSERT_EQ(ReadPendingError(), 0);
  EXPECT_TRUE(file.Replacement);
  // The prefix takes 8 of the 18 characters, which leaves 10 to tell one temporary from another.
  EXPECT_EQ(file.TemporaryName.size(), 18u);
  EXPECT_EQ(file.TemporaryName.substr(0, 8), ".kavrol-");
  // The comparison is ordered: the temporary's leading dot sorts before "T".
  EXPECT_EQ(HostNames("c/SUB"), (std::vector<std::string>{file.TemporaryName, "T"}));
  WriteText(file, "new");
  // Until the commit the target is as it was.
  EXPECT_EQ(ReadHostFile("c/SUB/T"), "old");
  CommitReplacement(file);
  EXPECT_EQ(ReadPendingError(), 0);
  EXPECT_EQ(file.Handle, -1);
  EXPECT_FALSE(file.Replacement);
  EXPECT_EQ(ReadHostFile("c/SUB/T"), "new");
  EXPECT_EQ(HostNames("c/SUB"), std::vector<std::string>{"T"});
  // A new target too.
  CreateReplacement(file, "\\SUB\\NEW", 1);
  WriteText(file, "fresh");
  CommitReplacement(file);
  EXPECT_EQ(ReadPendingError(), 0);
  EXPECT_EQ(ReadHostFile("c/SUB/NEW"), "fresh");
  // The commit above closed the file, so a second one has nothing to work on and reports an error
  // instead of repeating the replacement.
  CommitReplacement(file);
  EXPECT_EQ(ReadPendingError(), DosFileNotOpen);
}

TEST_F(SafeReplaceTest, DiscardAndCloseLeaveTheTarget) {
  WriteHostFile("c/SUB/T", "old");
  DosFile file;
  CreateReplacement(file, "\\SUB\\T", 1);
  WriteText(file, "partial");
  DiscardReplacement(file);
  EXPECT_EQ(ReadPendingError(), 0);
  EXPECT_EQ(file.Handle, -1);
  CreateReplacement(file, "\\SUB\\T", 1);
  WriteText(file, "partial");
  // Closing without a commit counts as a discard: the temporary goes and no error is raised.
  CloseFile(file);
  EXPECT_EQ(ReadPendingError(), 0);
  EXPECT_EQ(ReadHostFile("c/SUB/T"), "old");
  EXPECT_EQ(HostNames("c/SUB"), std::vector<std::string>{"T"});
  // Unlike CloseFile, a discard of a file that is already closed is an error.
  DiscardReplacement(file);
  EXPECT_EQ(ReadPendingError(), DosFileNotOpen);
}

TEST_F(SafeReplaceTest, CodesOfCreateFile) {
  WriteHostFile("c/SUB/RO", "keep");
  SetFileAttributes("\\SUB\\RO", AttrReadOnly | AttrArchive);
  DosFile file;
  CreateReplacement(file, "\\SUB\\RO", 1);
  EXPECT_EQ(ReadPendingError(), DosAccessDenied);
  EXPECT_EQ(file.Handle, -1);
  CreateReplacement(file, "\\NONE\\T", 1);
  EXPECT_EQ(ReadPendingError(), DosPathNotFound);
  // A directory as the target is refused at the create, with the same code as a read-only file.
  CreateReplacement(file, "\\SUB", 1);
  EXPECT_EQ(ReadPendingError(), DosAccessDenied);
  // None of the three refused creates may leave a temporary behind.
  EXPECT_EQ(HostNames("c/SUB"), std::vector<std::string>{"RO"});
  // The file pass's retry: clear the attribute, try again.
  SetFileAttributes("\\SUB\\RO", AttrArchive);
  CreateReplacement(file, "\\SUB\\RO", 1);
  EXPECT_EQ(ReadPendingError(), 0);
  // Nothing was written, so the commit puts an empty file over "keep".
  CommitReplacement(file);
  EXPECT_EQ(ReadPendingError(), 0);
  EXPECT_EQ(ReadHostFile("c/SUB/RO"), "");
}

TEST_F(SafeReplaceTest, ATargetThatTurnedReadOnlyIsNotReplaced) {
  WriteHostFile("c/T", "old");
  DosFile file;
  CreateReplacement(file, "T", 1);
  WriteText(file, "new");
  // The mode changes on the host after the create has accepted the target, so only a check made at
  // the commit can notice it.
  chmod(Host("c/T").c_str(), 0444);
  CommitReplacement(file);
  EXPECT_EQ(ReadPendingError(), DosAccessDenied);
  EXPECT_EQ(ReadHostFile("c/T"), "old");
  // The refused commit also removes its temporary.
  EXPECT_EQ(HostNames("c"), (std::vector<std::string>{"SUB", "T"}));
}

// No target when the temporary was made, one by the commit: looked at as
// any target is.
TEST_F(SafeReplaceTest, ATargetThatAppearedSinceTheCreate) {
  // Make runs between the create and the commit, at the target's host path. Code is what the
  // commit must report; Replaced matters only where Make leaves a regular file.
  struct Case {
    const char* What;
    void (*Make)(const std::string& path);
    uint16_t Code;
    bool Replaced;
  };
  const Case cases[] = {
      {"a writable file", [](const std::string& path) { std::ofstream(path) << "old"; }, 0, true},
      {"a read-only file",
       [](const std::string& path) {
         std::ofstream(path) << "old";
         chmod(path.c_str(), 0444);
       },
       DosAccessDenied, false},
      {"a directory", [](const std::string& path) { mkdir(path.c_str(), 0755); }, DosAccessDenied,
       false},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.What);
    std::string path = Host("c/SUB/T");
    DosFile file;
    CreateReplacement(file, "\\SUB\\T", 1);
    ASSERT_EQ(ReadPendingError(), 0);
    WriteText(file, "new");
    item.Make(path);
    CommitReplacement(file);
    EXPECT_EQ(ReadPendingError(), item.Code);
    // One entry is right in each case: the temporary has either become T or been removed.
    EXPECT_EQ(HostNames("c/SUB"), std::vector<std::string>{"T"});
    struct stat status {};
    ASSERT_EQ(lstat(path.c_str(), &status), 0);
    if (S_ISREG(status.st_mode)) {
      EXPECT_EQ(ReadHostFile("c/SUB/T"), item.Replaced ? "new" : "old");
    }
    // T has to go, whether file or directory, so that the next case again creates its temporary
    // with no target present.
    chmod(path.c_str(), 0644);
    std::filesystem::remove_all(path);
  }
}

TEST_F(SafeReplaceTest, TemporaryNamesDiffer) {
  // All 50 stay open together for one target, so each name has to differ from those already in the
  // directory.
  std::vector<DosFile> files(50);
  std::set<std::string> names;
  for (DosFile& file : files) {
    CreateReplacement(file, "\\SUB\\T", 1);
    ASSERT_EQ(ReadPendingError(), 0);
    names.insert(file.TemporaryName);
    EXPECT_EQ(file.TemporaryName.size(), 18u);
  }
  EXPECT_EQ(names.size(), files.size());
  // T itself never exists here, so the listing holds the 50 temporaries and nothing else.
  EXPECT_EQ(HostNames("c/SUB").size(), files.size());
  for (DosFile& file : files) DiscardReplacement(file);
  EXPECT_EQ(HostNames("c/SUB"), std::vector<std::string>{});
}

TEST_F(SafeReplaceTest, ALongTargetName) {
  // 255 bytes is the usual host limit for one name. A temporary named by putting the 8-character
  // prefix before the target's name would need 263 and fail; the fixed 18 characters fit whatever
  // the target is called.
  std::string name(255, 'n');
  DosFile file;
  CreateReplacement(file, name, 1);
  ASSERT_EQ(ReadPendingError(), 0);
  WriteText(file, "x");
  CommitReplacement(file);
  EXPECT_EQ(ReadPendingError(), 0);
  EXPECT_EQ(ReadHostFile("c/" + name), "x");
}

TEST_F(SafeReplaceTest, ALinkTargetIsReplacedNotWrittenThrough) {
  WriteHostFile("c/REAL", "real");
  MakeHostLink("REAL", "c/LINK");
  DosFile file;
  CreateReplacement(file, "LINK", 1);
  ASSERT_EQ(ReadPendingError(), 0);
  WriteText(file, "copy");
  CommitReplacement(file);
  EXPECT_EQ(ReadPendingError(), 0);
  EXPECT_EQ(ReadHostFile("c/REAL"), "real");
  EXPECT_EQ(ReadHostFile("c/LINK"), "copy");
  struct stat status {};
  // lstat looks at the entry itself; stat would follow a surviving link to REAL and report a
  // regular file too.
  lstat(Host("c/LINK").c_str(), &status);
  EXPECT_TRUE(S_ISREG(status.st_mode));
}

// Two letters mapped to one directory: the file copied onto itself.
TEST_F(SafeReplaceTest, CopyingAFileOntoItselfLeavesItIntact) {
  std::string data(200000, 'z');
  // An 'a' at every seventh byte makes blocks distinguishable: 62080 leaves a remainder of 4 when
  // divided by 7, so the pattern shifts from one block to the next and a repeated or misplaced
  // block would show.
  for (size_t index = 0; index < data.size(); index += 7) data[index] = 'a';
  WriteHostFile("c/SUB/SELF", data);
  ASSERT_TRUE(MapDrive('D', Host("c")));
  DosFile source;
  DosFile target;
  OpenFile(source, "C:\\SUB\\SELF", 1);
  // The source is already open on this same host file. Emptying the target here would destroy the
  // data before it was read.
  CreateReplacement(target, "D:\\SUB\\SELF", 1);
  ASSERT_EQ(ReadPendingError(), 0);
  std::vector<char> buffer(62080);
  uint32_t written = 0;
  // With full blocks, 200000 bytes take three of 62080 and a last one of 13760; the call after
  // that returns 0 and ends the loop.
  while (TransferBlock(source, target, buffer.data(), 62080, written) > 0) {
  }
  CloseFile(source);
  CommitReplacement(target);
  EXPECT_EQ(ReadPendingError(), 0);
  EXPECT_EQ(ReadHostFile("c/SUB/SELF"), data);
  EXPECT_EQ(HostNames("c/SUB"), std::vector<std::string>{"SELF"});
}

TEST_F(SafeReplaceTest, DiscardAllRemovesEveryUncommittedTemporary) {
  WriteHostFile("c/A", "a");
  DosFile first;
  DosFile second;
  DosFile committed;
  CreateReplacement(first, "A", 1);
  CreateReplacement(second, "\\SUB\\B", 1);
  CreateReplacement(committed, "\\SUB\\C", 1);
  ASSERT_EQ(ReadPendingError(), 0);
  // Once committed, C is no longer a pending replacement, so the discard below must not touch it.
  CommitReplacement(committed);
  WriteText(first, "changed");
  DiscardAllReplacements();
  EXPECT_EQ(HostNames("c"), (std::vector<std::string>{"A", "SUB"}));
  EXPECT_EQ(HostNames("c/SUB"), std::vector<std::string>{"C"});
  EXPECT_EQ(ReadHostFile("c/A"), "a");
  // The files it took are closed; closing them again is harmless.
  CloseFile(first);
  EXPECT_EQ(ReadPendingError(), 0);
  // The discard closed this file too, so a late commit fails and cannot bring B into being.
  CommitReplacement(second);
  EXPECT_EQ(ReadPendingError(), DosFileNotOpen);
  EXPECT_FALSE(HostExists("c/SUB/B"));
}

}  // namespace
