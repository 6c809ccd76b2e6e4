// SPDX-License-Identifier: MIT
// No operation leaves its drive or passes through a link to a directory,
// with openat2 and with the component walk used without it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "platform/dos/dos_fixture.h"
#include "platform/dos/drives/dos_paths.h"
#include "platform/dos/basics/dos_services.h"

namespace {

class ResolutionTest : public DosFixture, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    DosFixture::SetUp();
    UseComponentWalk = GetParam();
    MapFixtureDrive('C', "drive");
    MakeHostDir("drive/SUB/DEEP");
    WriteHostFile("drive/SUB/F", "inside");
    MakeHostDir("outside/DEEP");
    WriteHostFile("outside/F", "outside");
    WriteHostFile("outside/DEEP/G", "outside");
    OutsideMode = std::filesystem::status(Host("outside/F")).permissions();
  }
  void TearDown() override {
    UseComponentWalk = false;
    DosFixture::TearDown();
  }
  // Every kind of operation on a path below `dir`; none may succeed.
  void ExpectNothingReachable(const std::string& dir, uint16_t pathError) {
    ChangeDirectory(dir);
    EXPECT_EQ(ReadPendingError(), pathError) << dir;
    MakeDirectory(dir + "\\NEW");
    EXPECT_EQ(ReadPendingError(), pathError) << dir;
    RemoveDirectory(dir + "\\DEEP");
    EXPECT_EQ(ReadPendingError(), pathError) << dir;
    DeleteFile(dir + "\\F");
    EXPECT_EQ(ReadPendingError(), pathError) << dir;
    DosFile file;
    OpenFile(file, dir + "\\F", 1);
    EXPECT_EQ(ReadPendingError(), pathError) << dir;
    CreateFile(file, dir + "\\F", 1);
    EXPECT_EQ(ReadPendingError(), pathError) << dir;
    CreateReplacement(file, dir + "\\F", 1);
    EXPECT_EQ(ReadPendingError(), pathError) << dir;
    SetFileAttributes(dir + "\\F", AttrReadOnly);
    EXPECT_EQ(FindStatus, pathError) << dir;
    EXPECT_EQ(GetFileAttributes(dir + "\\F"), 0);
    SearchRecord record;
    FindFirst(dir + "\\*.*", 63, record);
    EXPECT_EQ(FindStatus, pathError) << dir;
  }
  void ExpectOutsideUntouched() {
    EXPECT_EQ(ReadHostFile("outside/F"), "outside");
    EXPECT_EQ(ReadHostFile("outside/DEEP/G"), "outside");
    EXPECT_EQ(HostNames("outside"), (std::vector<std::string>{"DEEP", "F"}));
    EXPECT_EQ(HostNames("outside/DEEP"), std::vector<std::string>{"G"});
    EXPECT_EQ(std::filesystem::status(Host("outside/F")).permissions(), OutsideMode);
  }
  std::filesystem::perms OutsideMode{};
};

TEST_P(ResolutionTest, DotDotNeverLeavesTheDrive) {
  ChangeDirectory("\\SUB");
  ExpectNothingReachable("..\\..\\outside", DosPathNotFound);
  ExpectNothingReachable("\\..\\outside", DosPathNotFound);
  ExpectNothingReachable("C:\\SUB\\..\\..\\outside", DosPathNotFound);
  ExpectOutsideUntouched();
  EXPECT_EQ(GetCurrentDirectory(0), "C:\\SUB");
}

TEST_P(ResolutionTest, ALinkToADirectoryIsNeverFollowed) {
  MakeHostLink("../../outside", "drive/SUB/OUT");
  MakeHostLink(Host("outside"), "drive/ABS");
  MakeHostLink("SUB", "drive/SAME");
  ExpectNothingReachable("\\SUB\\OUT", DosPathNotFound);
  ExpectNothingReachable("\\ABS", DosPathNotFound);
  // Even a link to a directory of the same drive.
  ExpectNothingReachable("\\SAME", DosPathNotFound);
  ExpectOutsideUntouched();
  EXPECT_EQ(ReadHostFile("drive/SUB/F"), "inside");
  EXPECT_TRUE(HostExists("drive/SUB/DEEP"));
}

TEST_P(ResolutionTest, ALinkedDriveRootIsStillOneDrive) {
  // The mapped directory itself may be reached through a link.
  MakeHostLink(Host("drive"), "drive-link");
  ASSERT_TRUE(MapDrive('D', Host("drive-link")));
  ChangeDirectory("D:\\SUB");
  EXPECT_EQ(ReadPendingError(), 0);
  EXPECT_EQ(SearchNames("D:\\SUB\\*.*", 39), std::vector<std::string>{"F"});
}

// The current directory is looked up again at each call: swapped for a
// link in between, it is not followed.
TEST_P(ResolutionTest, ACurrentDirectorySwappedForALinkIsNotFollowed) {
  ChangeDirectory("\\SUB");
  ASSERT_EQ(ReadPendingError(), 0);
  std::filesystem::rename(Host("drive/SUB"), Host("drive/SUB.OLD"));
  MakeHostLink(Host("outside"), "drive/SUB");
  ExpectNothingReachable(".", DosPathNotFound);
  DeleteFile("F");
  EXPECT_EQ(ReadPendingError(), DosPathNotFound);
  ExpectOutsideUntouched();
}

TEST_P(ResolutionTest, ADeleteThroughASwappedDirectoryDeletesNothingOutside) {
  // Between the two deletes of a directory's files, the directory becomes
  // a link to one outside the drive.
  WriteHostFile("drive/SUB/DEEP/G", "inside");
  DeleteFile("\\SUB\\DEEP\\G");
  ASSERT_EQ(ReadPendingError(), 0);
  std::filesystem::rename(Host("drive/SUB"), Host("drive/SUB.OLD"));
  MakeHostLink("../outside", "drive/SUB");
  DeleteFile("\\SUB\\F");
  EXPECT_EQ(ReadPendingError(), DosPathNotFound);
  DeleteFile("\\SUB\\DEEP\\G");
  EXPECT_EQ(ReadPendingError(), DosPathNotFound);
  RemoveDirectory("\\SUB\\DEEP");
  EXPECT_EQ(ReadPendingError(), DosPathNotFound);
  // The final name itself a link: removing it as a directory fails and
  // leaves the link.
  RemoveDirectory("\\SUB");
  EXPECT_EQ(ReadPendingError(), DosPathNotFound);
  EXPECT_TRUE(std::filesystem::is_symlink(Host("drive/SUB")));
  ExpectOutsideUntouched();
}

TEST_P(ResolutionTest, ANameWithASlashIsRefused) {
  MakeDirectory("\\A/B");
  EXPECT_EQ(ReadPendingError(), DosPathNotFound);
  MakeDirectory("\\SUB/..\\X");
  EXPECT_EQ(ReadPendingError(), DosPathNotFound);
  DosFile file;
  CreateFile(file, "\\SUB\\..\xF0" "2F..\xF0" "2Foutside\xF0" "2FF", 1);
  EXPECT_EQ(ReadPendingError(), DosFileNotFound);
  CreateFile(file, "\\SUB/F", 1);
  EXPECT_EQ(ReadPendingError(), DosFileNotFound);
  EXPECT_EQ(HostNames("drive"), std::vector<std::string>{"SUB"});
  ExpectOutsideUntouched();
}

TEST_P(ResolutionTest, DeepPathsBeyondTheHostPathLimit) {
  // Longer than one openat2 call takes: walked in steps.
  std::string host = "drive";
  std::string dos = "C:";
  for (int level = 0; level < 20; ++level) {
    std::string name(250, static_cast<char>('a' + level));
    host += "/" + name;
    dos += "\\" + name;
  }
  ASSERT_GT(host.size(), 4096u);
  MakeHostDir(host.substr(0, 5 + 251 * 10));
  for (int level = 10; level < 20; ++level) {
    MakeDirectory(dos.substr(0, 2 + 251 * static_cast<size_t>(level + 1)));
    ASSERT_EQ(ReadPendingError(), 0) << level;
  }
  ChangeDirectory(dos);
  EXPECT_EQ(ReadPendingError(), 0);
  EXPECT_EQ(GetCurrentDirectory(0), dos);
  DosFile file;
  CreateFile(file, dos + "\\F", 1);
  EXPECT_EQ(ReadPendingError(), 0);
  CloseFile(file);
  EXPECT_EQ(SearchNames(dos + "\\*.*", 0), std::vector<std::string>{"F"});
}

TEST_P(ResolutionTest, ALinkBeyondTheHostPathLimitIsNotFollowed) {
  // Sixteen levels of 250-character names fill one openat2 call; the
  // seventeenth is a link out of the drive, which the next run of names
  // reaches from the directory the first run opened.
  std::string host = "drive";
  std::string dos = "C:";
  for (int level = 0; level < 16; ++level) {
    std::string name(250, static_cast<char>('a' + level));
    host += "/" + name;
    dos += "\\" + name;
  }
  MakeHostDir(host);
  std::string link = std::string(250, 'p');
  ASSERT_GT(host.size() + 1 + link.size() - 6, 4096u);
  // The link's own path is too long for symlink(): made beside an open
  // descriptor of its directory.
  int deepest = open(Host(host).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(deepest, 0);
  ASSERT_EQ(symlinkat(Host("outside").c_str(), deepest, link.c_str()), 0);
  close(deepest);
  ExpectNothingReachable(dos + "\\" + link, DosPathNotFound);
  ExpectNothingReachable(dos + "\\" + link + "\\DEEP", DosPathNotFound);
  ExpectOutsideUntouched();
}

INSTANTIATE_TEST_SUITE_P(Walks, ResolutionTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? std::string("ComponentWalk")
                                             : std::string("Openat2");
                         });

}  // namespace
