// SPDX-License-Identifier: MIT
// The later names of a file with several names: opened for the link alone,
// opened for reading at their first use that needs it, and their stored
// attributes taken from the reading of another name while the file stays.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos/ahead/hard_links.h"
#include "platform/dos/basics/dos_services.h"
#include "platform/dos/dos_fixture.h"
#include "platform/dos/files/unchanged_targets.h"

namespace {

class HardLinksTest : public DosFixture {
 protected:
  void SetUp() override {
    DosFixture::SetUp();
    MapFixtureDrive('E', "e");
    MapFixtureDrive('F', "f");
    WriteHostFile("e/ONE", "the data of one file with two names");
    ASSERT_EQ(link(Host("e/ONE").c_str(), Host("e/TWO").c_str()), 0);
    // A reading of the stored attributes is kept only of a file changed
    // before the clock's last tick.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  void TearDown() override {
    UpdateTargets = false;
    DosFixture::TearDown();
  }
  // Mirrors E:\name to F:\name as the file copier does: open, replacement,
  // blocks, time, commit, close. The DOS code of the first step that fails.
  uint16_t Mirror(const std::string& name) {
    DosFile source;
    DosFile target;
    OpenFile(source, "E:\\" + name, 1);
    if (uint16_t error = ReadPendingError(); error != 0) return error;
    CreateReplacement(target, "F:\\" + name, 1);
    if (uint16_t error = ReadPendingError(); error != 0) return error;
    std::vector<char> buffer(4096);
    uint32_t written = 0;
    while (TransferBlock(source, target, buffer.data(), 4096, written) > 0) {
    }
    if (uint16_t error = ReadPendingError(); error != 0) return error;
    FileTime time{};
    GetFileTime(source, time);
    SetFileTime(target, time);
    CommitReplacement(target);
    if (uint16_t error = ReadPendingError(); error != 0) return error;
    CloseFile(source);
    return ReadPendingError();
  }
};

TEST_F(HardLinksTest, ALaterNameIsLinkedWithoutBeingOpenedForReading) {
  SearchAll("E:\\*.*", 0x27);
  ASSERT_EQ(Mirror("ONE"), 0);
  DosFile source;
  OpenFile(source, "E:\\TWO", 1);
  ASSERT_EQ(ReadPendingError(), 0);
  EXPECT_TRUE(source.PathOnly);
  CloseFile(source);
  ASSERT_EQ(Mirror("TWO"), 0);
  struct stat one {};
  struct stat two {};
  ASSERT_EQ(stat(Host("f/ONE").c_str(), &one), 0);
  ASSERT_EQ(stat(Host("f/TWO").c_str(), &two), 0);
  EXPECT_EQ(one.st_ino, two.st_ino);
  EXPECT_EQ(ReadHostFile("f/TWO"), ReadHostFile("e/ONE"));
}

// Whatever first needs the data or the file itself opens it for reading
// under the same handle, as the ordinary open would have.
TEST_F(HardLinksTest, ALaterNameOpenedForTheLinkIsOpenedForReadingByItsFirstUse) {
  const std::string data = ReadHostFile("e/ONE");
  struct Case {
    const char* use;
    void (*run)(DosFile& file, const std::string& data);
  };
  const Case cases[] = {
      {"read", [](DosFile& file, const std::string& content) {
         std::string buffer(content.size() + 8, '\0');
         EXPECT_EQ(ReadBlock(file, buffer.data(), static_cast<uint32_t>(buffer.size())), content.size());
         EXPECT_EQ(buffer.substr(0, content.size()), content);
       }},
      {"write", [](DosFile& file, const std::string& content) {
         EXPECT_EQ(WriteBlock(file, "THE", 3), 3u);
         (void)content;
       }},
      {"time", [](DosFile& file, const std::string&) {
         FileTime time{};
         GetFileTime(file, time);
         EXPECT_EQ(FindStatus, 0);
         SetFileTime(file, time);
         EXPECT_EQ(FindStatus, 0);
       }},
      {"copy into a file", [](DosFile& file, const std::string& content) {
         DosFile target;
         CreateFile(target, "F:\\PLAIN", 1);
         ASSERT_EQ(ReadPendingError(), 0);
         std::vector<char> buffer(4096);
         uint32_t written = 0;
         EXPECT_EQ(TransferBlock(file, target, buffer.data(), 4096, written), content.size());
         CloseFile(target);
       }},
  };
  // A file with two names for each case (its first name mirrored).
  for (size_t index = 0; index < std::size(cases); ++index) {
    std::string first = "e/S" + std::to_string(index);
    WriteHostFile(first, data);
    ASSERT_EQ(link(Host(first).c_str(), Host("e/L" + std::to_string(index)).c_str()), 0);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  SearchAll("E:\\*.*", 0x27);
  for (size_t index = 0; index < std::size(cases); ++index) ASSERT_EQ(Mirror("S" + std::to_string(index)), 0);
  for (size_t index = 0; index < std::size(cases); ++index) {
    SCOPED_TRACE(cases[index].use);
    DosFile source;
    OpenFile(source, "E:\\L" + std::to_string(index), 1);
    ASSERT_EQ(ReadPendingError(), 0);
    ASSERT_TRUE(source.PathOnly);
    cases[index].run(source, data);
    EXPECT_EQ(ReadPendingError(), 0);
    EXPECT_FALSE(source.PathOnly);
    CloseFile(source);
    EXPECT_EQ(ReadPendingError(), 0);
  }
  EXPECT_EQ(ReadHostFile("e/S1").substr(0, 3), "THE");
  EXPECT_EQ(ReadHostFile("f/PLAIN"), data);
}

// The update option compares the source's extended attributes through its
// descriptor: a later name that has some opens the ordinary way.
TEST_F(HardLinksTest, WithTheUpdateOptionALaterNameWithExtendedAttributesOpensForReading) {
  if (setxattr(Host("e/ONE").c_str(), "user.kept", "1", 1, 0) != 0) {
    GTEST_SKIP() << "no user extended attributes here: " << std::strerror(errno);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  UpdateTargets = true;
  SearchAll("E:\\*.*", 0x27);
  ASSERT_EQ(Mirror("ONE"), 0);
  DosFile source;
  OpenFile(source, "E:\\TWO", 1);
  ASSERT_EQ(ReadPendingError(), 0);
  EXPECT_FALSE(source.PathOnly);
  CloseFile(source);
}

// The stored attributes read under one name serve the other only while the
// file has not changed since: a change made between shows.
TEST_F(HardLinksTest, TheAttributesReadUnderOneNameServeAnotherWhileTheFileStays) {
  if (!FixtureHasXattrs()) GTEST_SKIP() << "the fixture's file system keeps no user extended attributes";
  ASSERT_EQ(setxattr(Host("e/ONE").c_str(), "user.DOSATTRIB", "0x22", 4, 0), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(SearchAll("E:\\ONE", 0x27), (std::vector<FoundEntry>{{"ONE", 0x22}}));
  EXPECT_EQ(SearchAll("E:\\TWO", 0x27), (std::vector<FoundEntry>{{"TWO", 0x22}}));
  ASSERT_EQ(setxattr(Host("e/TWO").c_str(), "user.DOSATTRIB", "0x24", 4, 0), 0);
  EXPECT_EQ(SearchAll("E:\\ONE", 0x27), (std::vector<FoundEntry>{{"ONE", 0x24}}));
  EXPECT_EQ(GetFileAttributes("E:\\TWO"), 0x24);
}

}  // namespace

TEST_F(HardLinksTest, ALaterNameWhoseCopyWentIsCopiedAfresh) {
  ASSERT_EQ(Mirror("ONE"), 0);
  // The copy made of the first name goes before the second is mirrored:
  // the record is forgotten and the second name is copied as any file.
  ASSERT_EQ(unlink(Host("f/ONE").c_str()), 0);
  ASSERT_EQ(Mirror("TWO"), 0);
  struct stat two {};
  ASSERT_EQ(stat(Host("f/TWO").c_str(), &two), 0);
  EXPECT_EQ(two.st_nlink, 1u);
  EXPECT_EQ(ReadHostFile("f/TWO"), ReadHostFile("e/ONE"));
}

// What stands at a later name's target, and at its copy's name, when the
// later name is mirrored: the link made first takes only a free name and
// only the very copy; else the ordinary way decides.
enum class LaterTarget { Missing, AFileStands, ADirectoryStands, TheCopysNameGivesAnotherFile };

struct LaterTargetCase {
  const char* Name;
  LaterTarget Target;
  uint16_t Code;  // what the mirror of the later name gives
  bool Linked;    // f/TWO is then a name of f/ONE's file
};

class LaterTargetTest : public HardLinksTest, public testing::WithParamInterface<LaterTargetCase> {};

TEST_P(LaterTargetTest, TheLinkTakesOnlyAFreeNameAndTheVeryCopy) {
  ASSERT_EQ(Mirror("ONE"), 0);
  switch (GetParam().Target) {
    case LaterTarget::Missing:
      break;
    case LaterTarget::AFileStands:
      WriteHostFile("f/TWO", "another file");
      break;
    case LaterTarget::ADirectoryStands:
      MakeHostDir("f/TWO");
      break;
    case LaterTarget::TheCopysNameGivesAnotherFile:
      WriteHostFile("f/OTHER", "not the copy");
      ASSERT_EQ(rename(Host("f/OTHER").c_str(), Host("f/ONE").c_str()), 0);
      break;
  }
  EXPECT_EQ(Mirror("TWO"), GetParam().Code);
  if (GetParam().Code != 0) return;
  struct stat one {};
  struct stat two {};
  ASSERT_EQ(lstat(Host("f/ONE").c_str(), &one), 0);
  ASSERT_EQ(lstat(Host("f/TWO").c_str(), &two), 0);
  EXPECT_EQ(one.st_ino == two.st_ino, GetParam().Linked);
  EXPECT_EQ(ReadHostFile("f/TWO"), ReadHostFile("e/ONE"));
}

INSTANTIATE_TEST_SUITE_P(
    Targets, LaterTargetTest,
    testing::Values(LaterTargetCase{"Missing", LaterTarget::Missing, 0, true},
                    LaterTargetCase{"AFileStands", LaterTarget::AFileStands, 0, true},
                    LaterTargetCase{"ADirectoryStands", LaterTarget::ADirectoryStands, 5, false},
                    LaterTargetCase{"TheCopysNameGivesAnotherFile", LaterTarget::TheCopysNameGivesAnotherFile,
                                    0, false}),
    [](const testing::TestParamInfo<LaterTargetCase>& param) { return std::string(param.param.Name); });
