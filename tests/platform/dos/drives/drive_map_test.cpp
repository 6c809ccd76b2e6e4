// SPDX-License-Identifier: MIT
#include "platform/dos/drives/drive_map.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/dos/dos_fixture.h"
#include "platform/dos/basics/dos_services.h"

namespace {

// These tests map host directories to drive letters, run the DOS calls on them and check both the
// results and the state the calls share: the mappings, the current drive, one current directory
// for each drive, and the error codes. File and directory operations leave their error for
// ReadPendingError, while searches and attribute calls leave theirs in FindStatus. Drives are
// named by letter, or by number with 0 for the current drive and 1 for A. The startup tests also
// move the process's own working directory and must put it back.
class DriveMapTest : public DosFixture {};

// '[' directly follows 'Z' in ASCII, so it catches a range check that runs one too far. A valid
// letter with an empty host path is refused too.
TEST_F(DriveMapTest, MapDriveTakesLettersOnly) {
  EXPECT_TRUE(MapDrive('D', Root));
  EXPECT_TRUE(MapDrive('e', Root));
  EXPECT_FALSE(MapDrive('1', Root));
  EXPECT_FALSE(MapDrive('[', Root));
  EXPECT_FALSE(MapDrive('F', ""));
  // E is the fifth letter, so number 5 asks for it. Mapped as 'e', it is still shown in upper
  // case.
  EXPECT_EQ(GetCurrentDirectory(5), "E:\\");
}

TEST_F(DriveMapTest, AnUnmappedLetterIsAnInvalidDrive) {
  MapFixtureDrive('C', "c");
  ChangeDirectory("Q:");
  EXPECT_EQ(ReadPendingError(), DosInvalidDrive);
  EXPECT_EQ(CurrentDriveLetter(), 'C');
  ChangeDirectory("Q:\\");
  EXPECT_EQ(ReadPendingError(), DosInvalidDrive);
  // 17 is Q, a valid letter without a mapping; 27 is one past Z, which is 26. Both give an empty
  // string and the same error.
  EXPECT_EQ(GetCurrentDirectory(17), "");
  EXPECT_EQ(ReadPendingError(), DosInvalidDrive);
  EXPECT_EQ(GetCurrentDirectory(27), "");
  EXPECT_EQ(ReadPendingError(), DosInvalidDrive);
  EXPECT_EQ(DiskFree(17), -1);
  EXPECT_EQ(DiskSize(17), -1);
  EXPECT_EQ(DiskSize(200), -1);
  // The disk size calls tell of failure by -1 alone. PendingError is read directly here to show
  // that they left nothing behind after the last ReadPendingError took the earlier code.
  EXPECT_EQ(PendingError, 0);
  SearchRecord record;
  FindFirst("Q:\\*.*", 63, record);
  EXPECT_EQ(FindStatus, DosInvalidDrive);
  MakeDirectory("Q:\\X");
  EXPECT_EQ(ReadPendingError(), DosInvalidDrive);
}

TEST_F(DriveMapTest, ResetForgetsEverything) {
  MapFixtureDrive('D', "d");
  ChangeDirectory("D:");
  // Both codes are set to nonzero values first, so that the zeros below can only come from the
  // reset.
  PendingError = 3;
  FindStatus = 18;
  ResetDosServices();
  EXPECT_EQ(CurrentDriveLetter(), 'C');
  EXPECT_EQ(PendingError, 0);
  EXPECT_EQ(FindStatus, 0);
  ChangeDirectory("D:");
  EXPECT_EQ(ReadPendingError(), DosInvalidDrive);
}

// A drive whose directory is missing (or not a directory) is not ready at
// every call that touches it; selecting it and its disk sizes touch nothing.
TEST_F(DriveMapTest, AMissingDirectoryIsADriveNotReady) {
  // Mapping succeeds although the directory does not exist: the host is looked at when the drive
  // is used.
  ASSERT_TRUE(MapDrive('F', Host("floppy")));
  WriteHostFile("plain", "x");
  ASSERT_TRUE(MapDrive('G', Host("plain")));
  for (char letter : {'F', 'G'}) {
    std::string drive = std::string(1, letter) + ":";
    ChangeDirectory(drive);
    EXPECT_EQ(ReadPendingError(), 0) << letter;
    EXPECT_EQ(CurrentDriveLetter(), letter);
    EXPECT_EQ(DiskFree(0), -1);
    // The letter becomes a drive number: 'F' - 'A' + 1 is 6, and 'G' gives 7.
    EXPECT_EQ(DiskSize(static_cast<uint8_t>(letter - 'A' + 1)), -1);
    EXPECT_EQ(PendingError, 0);
    // With the backslash the root itself must be reached, so this fails where the bare letter did
    // not. The drive selected before stays current.
    ChangeDirectory(drive + "\\");
    EXPECT_EQ(ReadPendingError(), DosDriveNotReady);
    EXPECT_EQ(CurrentDriveLetter(), letter);
    MakeDirectory(drive + "\\X");
    EXPECT_EQ(ReadPendingError(), DosDriveNotReady);
    RemoveDirectory(drive + "\\X");
    EXPECT_EQ(ReadPendingError(), DosDriveNotReady);
    DosFile file;
    OpenFile(file, drive + "\\F", 1);
    EXPECT_EQ(ReadPendingError(), DosDriveNotReady);
    CreateFile(file, drive + "\\F", 1);
    EXPECT_EQ(ReadPendingError(), DosDriveNotReady);
    CreateReplacement(file, drive + "\\F", 1);
    EXPECT_EQ(ReadPendingError(), DosDriveNotReady);
    DeleteFile(drive + "\\F");
    EXPECT_EQ(ReadPendingError(), DosDriveNotReady);
    SearchRecord record;
    FindFirst(drive + "\\*.*", 63, record);
    EXPECT_EQ(FindStatus, DosDriveNotReady);
    // Without a backslash the name is relative to the drive's current directory, and that lookup
    // reports the drive as not ready as well.
    EXPECT_EQ(GetFileAttributes(drive + "F"), 0);
    EXPECT_EQ(FindStatus, DosDriveNotReady);
    SetFileAttributes(drive + "F", 32);
    EXPECT_EQ(FindStatus, DosDriveNotReady);
    EXPECT_EQ(GetCurrentDirectory(0), drive + "\\");
  }
}

TEST_F(DriveMapTest, AnUnreadableDirectoryIsADriveNotReady) {
  // Permission bits do not stop root, so mode 0 would not make the directory unreadable.
  if (geteuid() == 0) GTEST_SKIP() << "root reads every directory";
  MapFixtureDrive('U', "locked");
  chmod(Host("locked").c_str(), 0);
  ChangeDirectory("U:\\");
  EXPECT_EQ(ReadPendingError(), DosDriveNotReady);
  EXPECT_EQ(DiskFree(21), -1);
}

TEST_F(DriveMapTest, ADriveThatComesBackWorksAgain) {
  MapFixtureDrive('E', "media");
  MakeHostDir("media/DATA");
  WriteHostFile("media/DATA/F", "1");
  WriteHostFile("media/DATA/G", "2");
  ChangeDirectory("E:\\DATA");
  ASSERT_EQ(ReadPendingError(), 0);
  SearchRecord record;
  // The pattern has no drive or path, so it searches E:\DATA, made current above. Two files match,
  // which leaves one for FindNext when the directory disappears.
  FindFirst("*.*", 39, record);
  ASSERT_EQ(FindStatus, 0);
  std::filesystem::rename(Host("media"), Host("away"));
  FindNext(record);
  EXPECT_EQ(FindStatus, DosDriveNotReady);
  EXPECT_EQ(DiskSize(5), -1);
  ChangeDirectory("E:\\");
  EXPECT_EQ(ReadPendingError(), DosDriveNotReady);
  std::filesystem::rename(Host("away"), Host("media"));
  // The drive is not mapped again: the mapping holds the host path, so it works once a directory
  // is back under that name.
  EXPECT_GT(DiskSize(5), 0);
  EXPECT_EQ(SearchNames("E:\\DATA\\*.*", 39).size(), 2u);
  ChangeDirectory("E:\\");
  EXPECT_EQ(ReadPendingError(), 0);
}

// Drives overlap when one's directory is the other's or lies in its tree,
// by the directories themselves: a link or a bind mount that shows the same
// tree under another path overlaps too.
TEST_F(DriveMapTest, DrivesOverlapWhenOneHoldsTheOther) {
  MakeHostDir("x/SUB/DEEP");
  MakeHostDir("xy");
  MakeHostDir("y");
  MakeHostLink(Host("x/SUB"), "link");
  // "xy" begins with the text of "x" but is a separate directory, so comparing path strings by
  // prefix would get it wrong. "link" is the reverse: its path shares nothing with x/SUB, yet it
  // is the same directory. A missing directory overlaps nothing.
  struct Case {
    const char* First;
    const char* Second;
    bool Overlap;
  } cases[] = {
      {"x", "x", true},          {"x", "x/SUB", true},  {"x/SUB/DEEP", "x", true},
      {"x", "link", true},       {"link", "x/SUB/DEEP", true}, {"x", "xy", false},
      {"x/SUB", "y", false},     {"x/SUB/DEEP", "xy", false}, {"x", "missing", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.First) + " " + c.Second);
    // Each case starts without the mappings of the one before.
    ResetDosServices();
    ASSERT_TRUE(MapDrive('C', Host(c.First)));
    ASSERT_TRUE(MapDrive('D', Host(c.Second)));
    EXPECT_EQ(DrivesOverlap('C', 'D'), c.Overlap);
    // The answer must not depend on the order of the drives or the case of the letters.
    EXPECT_EQ(DrivesOverlap('d', 'c'), c.Overlap);
    EXPECT_TRUE(DrivesOverlap('C', 'C'));
  }
  EXPECT_FALSE(DrivesOverlap('C', 'Q'));
  // The same tree shown elsewhere by a bind mount.
  ResetDosServices();
  MakeHostDir("bound");
  if (mount(Host("x").c_str(), Host("bound").c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "cannot bind mount here";
  }
  Mounts.push_back(Host("bound"));
  // bound/SUB is x/SUB seen through the mount, so C lies inside D although neither path contains
  // the other.
  ASSERT_TRUE(MapDrive('C', Host("bound/SUB")));
  ASSERT_TRUE(MapDrive('D', Host("x")));
  ASSERT_TRUE(MapDrive('E', Host("y")));
  EXPECT_TRUE(DrivesOverlap('C', 'D'));
  EXPECT_FALSE(DrivesOverlap('C', 'E'));
}

TEST_F(DriveMapTest, EachDriveKeepsItsCurrentDirectory) {
  MapFixtureDrive('C', "c");
  MapFixtureDrive('D', "d");
  MakeHostDir("c/UTIL/DOS");
  MakeHostDir("d/GAMES");
  ChangeDirectory("C:\\UTIL\\DOS");
  // A path with a drive letter selects that drive and also moves its directory, so D becomes
  // current while C keeps \UTIL\DOS.
  ChangeDirectory("D:GAMES");
  ASSERT_EQ(ReadPendingError(), 0);
  EXPECT_EQ(CurrentDriveLetter(), 'D');
  EXPECT_EQ(GetCurrentDirectory(0), "D:\\GAMES");
  EXPECT_EQ(GetCurrentDirectory(3), "C:\\UTIL\\DOS");
  // A relative path on another drive starts from that drive's directory.
  MakeDirectory("C:NEW");
  EXPECT_EQ(ReadPendingError(), 0);
  EXPECT_TRUE(HostExists("c/UTIL/DOS/NEW"));
  // The step up starts from C's own directory, \UTIL\DOS, although D is current, and it makes C
  // current.
  ChangeDirectory("C:..");
  EXPECT_EQ(GetCurrentDirectory(3), "C:\\UTIL");
  EXPECT_EQ(CurrentDriveLetter(), 'C');
  ChangeDirectory("\\");
  EXPECT_EQ(GetCurrentDirectory(0), "C:\\");
  EXPECT_EQ(GetCurrentDirectory(4), "D:\\GAMES");
  // A failed change leaves the directory as it was.
  ChangeDirectory("D:\\NOWHERE");
  EXPECT_EQ(ReadPendingError(), DosPathNotFound);
  EXPECT_EQ(GetCurrentDirectory(4), "D:\\GAMES");
  // The process's own working directory is never changed.
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  EXPECT_NE(std::string(here), Host("d/GAMES"));
}

TEST_F(DriveMapTest, CurrentDirectoryShowsDosNames) {
  MapFixtureDrive('C', "c");
  // The host name is UTF-8, where C3 A9 is an accented e; DOS shows that letter as the single byte
  // 82. The colon cannot stand in a DOS name, so it appears as the byte F0 and its hex code 3A.
  // The literals below are split after \xF0 because the compiler would otherwise read the
  // following 3Ab as more hex digits of the escape.
  MakeHostDir("c/caf\xC3\xA9/a:b");
  ChangeDirectory("\\caf\x82\\a\xF0" "3Ab");
  EXPECT_EQ(ReadPendingError(), 0);
  EXPECT_EQ(GetCurrentDirectory(0), "C:\\caf\x82\\a\xF0" "3Ab");
}

TEST_F(DriveMapTest, DiskFreeAndSizeInBytes) {
  MapFixtureDrive('D', "d");
  int64_t size = DiskSize(4);
  int64_t free = DiskFree(4);
  EXPECT_GT(size, 0);
  EXPECT_GE(free, 0);
  EXPECT_LE(free, size);
  ChangeDirectory("D:");
  // The total size is compared and not the free space, which other processes may change between
  // two calls.
  EXPECT_EQ(DiskSize(0), size);
}

TEST_F(DriveMapTest, DiskSizeOfASmallFileSystem) {
  if (!MountFixtureFs("small", "tmpfs", "size=1m")) GTEST_SKIP() << "cannot mount a tmpfs here";
  ASSERT_TRUE(MapDrive('T', Host("small")));
  // T is drive 20, and size=1m is 1 << 20 = 1048576 bytes. Nothing has been written to the new
  // tmpfs, so all of it is free.
  EXPECT_EQ(DiskSize(20), 1 << 20);
  EXPECT_EQ(DiskFree(20), 1 << 20);
}

// The working directory belongs to the whole process, so it is saved before each test and restored
// before the base teardown; otherwise later tests would start in a directory of this one.
class StartupDriveTest : public DosFixture {
 protected:
  void SetUp() override {
    DosFixture::SetUp();
    ASSERT_NE(getcwd(Saved, sizeof Saved), nullptr);
  }
  void TearDown() override {
    ASSERT_EQ(chdir(Saved), 0);
    DosFixture::TearDown();
  }
  char Saved[4096];
};

TEST_F(StartupDriveTest, TheDriveThatHoldsTheWorkingDirectory) {
  MapFixtureDrive('D', "d");
  MapFixtureDrive('E', "e");
  MakeHostDir("e/WORK/SUB");
  ASSERT_EQ(chdir(Host("e/WORK/SUB").c_str()), 0);
  ChooseStartupDrive();
  EXPECT_EQ(CurrentDriveLetter(), 'E');
  EXPECT_EQ(GetCurrentDirectory(0), "E:\\WORK\\SUB");
}

// The working directory lies in both trees and could be named from D as well; E is chosen because
// its root is nearer, which makes the directory E's root.
TEST_F(StartupDriveTest, TheDeepestRootWins) {
  MapFixtureDrive('D', "d");
  MapFixtureDrive('E', "d/inner");
  ASSERT_EQ(chdir(Host("d/inner").c_str()), 0);
  ChooseStartupDrive();
  EXPECT_EQ(CurrentDriveLetter(), 'E');
  EXPECT_EQ(GetCurrentDirectory(0), "E:\\");
}

TEST_F(StartupDriveTest, ElseC) {
  MapFixtureDrive('D', "d");
  MakeHostDir("elsewhere");
  ASSERT_EQ(chdir(Host("elsewhere").c_str()), 0);
  // D is selected first, so that ending on C shows the fallback at work and not a drive left
  // unchanged.
  ChangeDirectory("D:");
  ChooseStartupDrive();
  EXPECT_EQ(CurrentDriveLetter(), 'C');
}

}  // namespace
