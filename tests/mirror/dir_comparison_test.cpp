// SPDX-License-Identifier: MIT
#include "mirror/dir_comparison.h"

#include <gtest/gtest.h>

#include "dirtables/drive_scan.h"
#include "mirror/dir_grafting.h"
#include "mirror_fixture.h"
#include "platform/console/console_state.h"
#include "screen/popup_windows.h"

using namespace mirror_test;

namespace {

// Fills a list by hand, without a scan, so it can hold entries the drive does not have. An entry
// is an optional mark, the drive letter with its colon, and the path, as in "*E:\DOS". For the
// source side MarkedCount is raised once for each marked entry, to agree with the marks.
void SetTable(ListSide side, const std::vector<std::string>& entries) {
  InitTable(side);
  for (const std::string& entry : entries) AppendEntry(side, entry);
  if (side == ListSide::Source) {
    for (const std::string& entry : entries) {
      if (entry[0] == TagMark) ++MarkedCount;
    }
  }
}

// The target list as the drive selection scans it, with `picked` marked as
// the picker marks it.
void ScanTarget(const std::string& picked = "") {
  InitTable(ListSide::Target);
  ScanDrive(TargetPath, ListSide::Target);
  for (int index = 1; index < TargetNext; ++index) {
    // `picked` is a path without its drive, starting with a backslash: "\BACKUP" matches the entry
    // "F:\BACKUP". If nothing matches, no entry is marked and TargetDir and TargetDirPicked are
    // left as they were.
    if (!picked.empty() && TargetList.Entry[index] == "F:" + picked) {
      TagEntry(TargetList.Entry[index]);
      TargetDir = picked;
      TargetDirPicked = true;
    }
  }
}

// Entries are counted from 1 and TargetNext is the first free position, so slot 0 is left out and
// the copy ends at TargetNext - 1.
std::vector<std::string> TargetEntries() {
  return std::vector<std::string>(TargetList.Entry.begin() + 1, TargetList.Entry.begin() + TargetNext);
}

struct MatchCase {
  std::string Picked;
  std::vector<std::string> Missing;
};

// With no pick, GAMES is found in the target's root and only DOS is missing. With \BACKUP picked,
// the GAMES in the root does not count, so both are missing. TOOLS is untagged and is expected in
// neither list.
TEST(CompareDirectories, TaggedDirectoriesAreLookedForBelowThePickedDirectory) {
  const MatchCase cases[] = {
      {"", {"\\DOS"}},
      {"\\BACKUP", {"\\GAMES", "\\DOS"}},
  };
  for (const MatchCase& entry : cases) {
    SCOPED_TRACE(entry.Picked);
    // Fresh drives for each case, because the comparison creates the missing directories and would
    // leave them for the next one.
    MirrorDrives drives;
    MakeDirs(drives.InTarget("GAMES"));
    MakeDirs(drives.InTarget("BACKUP"));
    StartMirror(drives);
    SetTable(ListSide::Source, {"*E:\\GAMES", "E:\\TOOLS", "*E:\\DOS"});
    ScanTarget(entry.Picked);
    CompareDirectories();
    EXPECT_EQ(CreateList, entry.Missing);
    EXPECT_TRUE(DirsCreated);
    std::string below = entry.Picked.empty() ? drives.Target : drives.InTarget(entry.Picked.substr(1));
    for (const std::string& path : entry.Missing) {
      EXPECT_TRUE(std::filesystem::is_directory(below + "/" + path.substr(1))) << path;
    }
    EXPECT_EQ(WindowDepth, 0);
  }
}

TEST(CompareDirectories, NothingMissingIsReportedAndNothingRescanned) {
  MirrorDrives drives;
  MakeDirs(drives.InTarget("DOS/UTIL"));
  StartMirror(drives);
  SetTable(ListSide::Source, {"*E:\\DOS", "*E:\\DOS\\UTIL"});
  // An entry the drive no longer holds: a rescan would drop it.
  SetTable(ListSide::Target, {"F:\\DOS", "F:\\DOS\\UTIL", "F:\\STALE"});
  CompareDirectories();
  EXPECT_TRUE(CreateList.empty());
  EXPECT_FALSE(DirsCreated);
  EXPECT_NE(ConsoleTranscript().find("NO NEW DIRECTORIES WERE CREATED!"), std::string::npos);
  // STALE would be gone after a rescan, so its presence shows that the list was left alone.
  EXPECT_EQ(TargetEntries(), (std::vector<std::string>{"F:\\DOS", "F:\\DOS\\UTIL", "F:\\STALE"}));
}

TEST(CompareDirectories, AMissingParentIsCreatedBeforeItsSubdirectory) {
  MirrorDrives drives;
  MakeDirs(drives.InTarget("BACKUP"));
  StartMirror(drives);
  SetTable(ListSide::Source, {"*E:\\DOS", "*E:\\DOS\\UTIL"});
  ScanTarget("\\BACKUP");
  CompareDirectories();
  EXPECT_EQ(CreateList, (std::vector<std::string>{"\\DOS", "\\DOS\\UTIL"}));
  EXPECT_TRUE(std::filesystem::is_directory(drives.InTarget("BACKUP/DOS/UTIL")));
  // The list now comes from a new scan: it holds the two created directories, and the pick has its
  // mark again.
  EXPECT_EQ(TargetEntries(),
            (std::vector<std::string>{"*F:\\BACKUP", "F:\\BACKUP\\DOS", "F:\\BACKUP\\DOS\\UTIL"}));
  EXPECT_EQ(TargetDir, "\\BACKUP");
  EXPECT_TRUE(TargetDirPicked);
  EXPECT_EQ(TargetPage, 1);
  EXPECT_NE(ScreenRowText(25).find("Select a menu option."), std::string::npos);
}

// The pick stands third in the old list and first after the rescan, so a mark restored by position
// would be lost or land on the wrong entry.
TEST(CompareDirectories, TheRescanMarksThePickedDirectoryByItsPath) {
  MirrorDrives drives;
  MakeDirs(drives.InTarget("BACKUP"));
  StartMirror(drives);
  SetTable(ListSide::Source, {"*E:\\DOS"});
  // Directories scanned before the pick are gone since: the pick's old
  // position now holds another directory, or none.
  SetTable(ListSide::Target, {"F:\\OLD1", "F:\\OLD2", "*F:\\BACKUP"});
  TargetDir = "\\BACKUP";
  TargetDirPicked = true;
  CompareDirectories();
  EXPECT_EQ(TargetEntries(), (std::vector<std::string>{"*F:\\BACKUP", "F:\\BACKUP\\DOS"}));
  EXPECT_EQ(TargetDir, "\\BACKUP");
  EXPECT_TRUE(TargetDirPicked);
}

// DOS is untagged and so is not created, which leaves \BACKUP\DOS\UTIL without a parent; below a
// picked directory there is no graft to fall back on. With nothing made, the old list stays, STALE
// included.
TEST(CompareDirectories, NoRescanWhenEveryCreationFailed) {
  MirrorDrives drives;
  MakeDirs(drives.InTarget("BACKUP"));
  StartMirror(drives);
  SetTable(ListSide::Source, {"E:\\DOS", "*E:\\DOS\\UTIL"});
  SetTable(ListSide::Target, {"*F:\\BACKUP", "F:\\STALE"});
  TargetDir = "\\BACKUP";
  TargetDirPicked = true;
  CompareDirectories();
  EXPECT_FALSE(DirsCreated);
  EXPECT_EQ(TargetEntries(), (std::vector<std::string>{"*F:\\BACKUP", "F:\\STALE"}));
  EXPECT_NE(ConsoleTranscript().find("ERROR CREATING DIRECTORY"), std::string::npos);
}

}  // namespace
