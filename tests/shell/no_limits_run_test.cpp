// SPDX-License-Identifier: MIT
// Whole jobs without the fixed limits: a drive of 1,000 directories (deep
// ones, paths longer than 62 and than 255 characters) listed, paged, grabbed,
// mirrored and removed whole; a tree 10,000 levels deep scanned and removed;
// and a tree within the limits giving the same screens, tones and waits in
// both modes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "dirtables/dir_tables.h"
#include "dirtables/drive_scan.h"
#include "dirtables/list_browser.h"
#include "dirtables/list_window.h"
#include "dirtables/table_fixture.h"
#include "dirtables/tag_all.h"
#include "mirror/mirror_fixture.h"
#include "platform/console/console_state.h"
#include "remove/dir_removal.h"
#include "shell/mirror_menu.h"
#include "dirtables/program_flags.h"
#include "shell/remove_menu.h"

namespace {

namespace fs = std::filesystem;
using mirror_test::HostAttributes;
using mirror_test::Modified;
using mirror_test::SameTime;
using mirror_test::SetModified;

void StartRun(bool noLimits, std::string_view keys) {
  StartHeadless(keys);
  SetStartValues(noLimits);
  ResetDosServices();
}

// The relative paths of every directory below `root`, and of every file.
std::vector<std::string> HostTree(const std::string& root) {
  std::vector<std::string> paths;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    paths.push_back(fs::relative(item.path(), root).string() + (item.is_directory() ? "/" : ""));
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

// 1,000 directories, each with a file F.TXT holding its path (every fifth
// one read-only, each with its own time): 30 directories of 30 each; a chain
// of 30 names of 47 characters (paths past 62 characters at the second
// level, past 255 at the sixth); and a chain of 40 below TOP00\S00 (42
// levels deep).
struct ThousandDirs {
  TempDir Source{"no-limits-d"};
  TempDir Target{"no-limits-e"};
  std::vector<std::string> Dirs;  // relative host paths
  ThousandDirs() {
    for (int top = 0; top < 30; ++top) {
      std::string name = "TOP" + TwoDigits(top);
      Dirs.push_back(name);
      for (int sub = 0; sub < 30; ++sub) Dirs.push_back(name + "/S" + TwoDigits(sub));
    }
    std::string chain;
    for (int level = 0; level < 30; ++level) {
      chain += (chain.empty() ? "" : "/") + ("LEVEL" + TwoDigits(level) + std::string(40, 'X'));
      Dirs.push_back(chain);
    }
    std::string deep = "TOP00/S00";
    for (int level = 0; level < 40; ++level) {
      deep += "/D" + TwoDigits(level);
      Dirs.push_back(deep);
    }
    for (size_t index = 0; index < Dirs.size(); ++index) {
      std::string file = Source / (Dirs[index] + "/F.TXT");
      WriteFile(file, Dirs[index]);
      SetModified(file, 1000000000 + static_cast<time_t>(index) * 61, 123456789);
      if (index % 5 == 0) chmod(file.c_str(), 0444);
    }
  }
  static std::string TwoDigits(int value) { return (value < 10 ? "0" : "") + std::to_string(value); }
  void Map() {
    MapDrive('D', Source.Path);
    MapDrive('E', Target.Path);
  }
};

std::string DosPath(const std::string& relative) {
  std::string path = "D:\\" + relative;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

// The source list holds every directory, in pre-order, each directly
// followed by its subtree.
void ExpectWholeInPreOrder(const ThousandDirs& drive) {
  ASSERT_EQ(SourceNext - 1, 1000);
  std::vector<std::string> listed = TableEntries(ListSide::Source);
  std::vector<std::string> expected;
  for (const std::string& dir : drive.Dirs) expected.push_back(DosPath(dir));
  std::vector<std::string> sortedListed = listed;
  std::sort(sortedListed.begin(), sortedListed.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sortedListed, expected);
  for (size_t index = 1; index < listed.size(); ++index) {
    const std::string& entry = listed[index];
    std::string parent = entry.substr(0, entry.rfind('\\'));
    if (parent == "D:") continue;
    // The parent is the nearest entry before it one level up.
    size_t at = index;
    while (at > 0 && EntryLevel(listed[at - 1]) >= EntryLevel(entry)) --at;
    ASSERT_GT(at, 0u) << entry;
    EXPECT_EQ(listed[at - 1], parent) << entry;
  }
}

TEST(NoLimitsRun, AThousandDirectoriesAreListedAndPagedWhole) {
  ThousandDirs drive;
  StartRun(true, "deT<End><Esc><Esc>");
  drive.Map();
  MirrorMenu();
  ExpectWholeInPreOrder(drive);
  EXPECT_EQ(CellText(2, 3, 26), " SOURCE D: = 1000 Entries ");
  // The last page: 59, entries 987 to 1000.
  EXPECT_EQ(SourcePage, 59);
  for (int row = 1; row <= 14; ++row) {
    const DirEntry& entry = SourceList.Entry[986 + row];
    std::string shown = "   " + std::string(static_cast<size_t>(EntryLevel(entry) - 1), ' ') + EntryName(entry);
    EXPECT_EQ(ListRow(ListSide::Source, row), Padded(shown, 21).substr(0, 21)) << row;
  }
  EXPECT_EQ(ListRow(ListSide::Source, 15), std::string(21, ' '));

  // And back: Home shows page 1, PgUp from the last page the one before.
  StartRun(true, "deT<End><Home><Esc><Esc>");
  drive.Map();
  MirrorMenu();
  EXPECT_EQ(SourcePage, 1);
  StartRun(true, "deT<End><PgUp><Esc><Esc>");
  drive.Map();
  MirrorMenu();
  EXPECT_EQ(SourcePage, 58);
}

TEST(NoLimitsRun, AThousandDirectoriesAreGrabbedAndMirroredWhole) {
  ThousandDirs drive;
  StartRun(true, "deG<Esc>");
  drive.Map();
  MirrorMenu();
  EXPECT_EQ(MarkedCount, 1000);
  EXPECT_EQ(CellText(6, 24, 20), "* 1000 Dirs Marked *");
  for (int index = 1; index <= 1000; ++index) ASSERT_TRUE(IsTagged(SourceList.Entry[index])) << index;

  StartRun(true, "deGMy<Idle><Esc>");
  drive.Map();
  MirrorMenu();
  // Every directory made on the target, the target list rescanned whole,
  // every file copied with its content, time and read-only attribute.
  EXPECT_EQ(TargetNext - 1, 1000);
  EXPECT_EQ(HostTree(drive.Target.Path), HostTree(drive.Source.Path));
  for (const std::string& dir : drive.Dirs) {
    std::string source = drive.Source / (dir + "/F.TXT");
    std::string copy = drive.Target / (dir + "/F.TXT");
    ASSERT_EQ(ReadFile(copy), dir);
    EXPECT_TRUE(SameTime(Modified(copy), Modified(source))) << dir;
    EXPECT_EQ(HostAttributes(copy), HostAttributes(source)) << dir;
  }
  EXPECT_EQ(CellText(30, 3, 26), " TARGET E: = 1000 Entries ");
}

// In the remove menu a T on each directory under the root tags its whole
// subtree; R, Y, Y removes all 1,000 with their files.
TEST(NoLimitsRun, AThousandDirectoriesAreRemovedWhole) {
  ThousandDirs drive;
  StartRun(true, "");
  drive.Map();
  SourcePath = "D:";
  InitTable(ListSide::Source);
  ScanDrive("D:", ListSide::Source);
  std::string keys = "dT";
  int at = 1;
  for (int index = 1; index < SourceNext; ++index) {
    if (EntryLevel(SourceList.Entry[index]) != 1) continue;
    for (; at < index; ++at) keys += "<Down>";
    keys += "T";
  }
  keys += "<Esc>Ryy<Esc>";

  StartRun(true, keys);
  drive.Map();
  RemoveMenu();
  EXPECT_EQ(HostTree(drive.Source.Path), std::vector<std::string>{});
  EXPECT_EQ(SourceNext, 1);
  EXPECT_EQ(CellText(2, 3, 23), " SOURCE D: = 0 Entries ");
}

// Without the option the same drive keeps its first 253 directories.
TEST(NoLimitsRun, WithTheLimitsTheSameDriveListsTwoHundredAndFiftyThree) {
  ThousandDirs drive;
  StartRun(false, "de<Esc>");
  drive.Map();
  MirrorMenu();
  EXPECT_EQ(SourceNext, 254);
  EXPECT_EQ(CellText(2, 3, 25), " SOURCE D: = 253 Entries ");
}

// A chain of `levels` directories named "d" below `root`, made and removed
// through descriptors: its paths are longer than the host takes at once.
void MakeChain(const std::string& root, int levels) {
  int fd = open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int level = 0; level < levels; ++level) {
    ASSERT_EQ(mkdirat(fd, "d", 0755), 0) << level;
    int next = openat(fd, "d", O_PATH | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  close(fd);
}

// Whatever is left of the chain, removed from the bottom up.
void RemoveChain(const std::string& root) {
  int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  int depth = 0;
  while (true) {
    int next = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) break;
    close(fd);
    fd = next;
    ++depth;
  }
  for (; depth > 0; --depth) {
    int parent = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    if (parent < 0) return;
    fd = parent;
    unlinkat(fd, "d", AT_REMOVEDIR);
  }
  close(fd);
}

struct ChainDrive {
  TempDir Place{"no-limits-deep"};
  ~ChainDrive() { RemoveChain(Place.Path); }
};

TEST(NoLimitsRun, ATreeTenThousandLevelsDeepIsScannedAndRemoved) {
  ChainDrive drive;
  MakeChain(drive.Place.Path, 10000);
  StartRun(true, "yy");
  MapDrive('D', drive.Place.Path);
  SourcePath = "D:";
  SourceSelected = true;
  InitTable(ListSide::Source);
  DrawListPanel(ListSide::Source);
  ScanDrive("D:", ListSide::Source);
  ASSERT_EQ(SourceNext - 1, 10000);
  EXPECT_EQ(ScanDepth, 0);
  const DirEntry& deepest = SourceList.Entry[10000];
  EXPECT_EQ(deepest.size(), 2u + 2u * 10000u);
  EXPECT_EQ(EntryLevel(deepest), 10000);
  ShowPage(ListSide::Source, 1);
  ShowEntryCount(ListSide::Source);
  EXPECT_EQ(CellText(2, 3, 25), " SOURCE D: =10000 Entries");

  TagAll();
  EXPECT_EQ(MarkedCount, 10000);
  RemoveTaggedDirs();
  EXPECT_EQ(HostTree(drive.Place.Path), std::vector<std::string>{});
  EXPECT_EQ(SourceNext, 1);
}

// ---- the same screens in both modes -------------------------------------

// What a run leaves to see: the screen with its colours, all text written
// since the screen was last cleared, every tone and wait, the tables and
// the target drive.
struct RunRecord {
  std::string Cells;
  std::string Transcript;
  std::vector<std::string> Events;
  std::vector<std::string> Source;
  std::vector<std::string> Target;
  std::vector<std::string> TargetTree;
  std::vector<std::string> SourceTree;
};

// 40 directories (three pages), none deeper than three levels, no path
// longer than 62 characters; E: holds DOCS and BACKUP.
struct SmallDrives {
  TempDir Source{"same-d"};
  TempDir Target{"same-e"};
  SmallDrives() {
    WriteFile(Source / "DOCS/A.TXT", "alpha");
    chmod((Source / "DOCS/A.TXT").c_str(), 0444);
    MakeDirs(Source / "DOCS/OLD");
    MakeDirs(Source / "DOCS/NEW");
    WriteFile(Source / "GAMES/SAVE/SLOT1/B.DAT", "bravo");
    MakeDirs(Source / "BACKUP");
    for (int index = 1; index <= 33; ++index) {
      MakeDirs(Source / ("P" + std::string(index < 10 ? "0" : "") + std::to_string(index)));
    }
    WriteFile(Source / "P05/C.TXT", "charlie");
    WriteFile(Source / "ROOT.TXT", "root");
    MakeDirs(Target / "DOCS");
    MakeDirs(Target / "BACKUP");
  }
};

RunRecord RecordRun() {
  RunRecord record;
  for (int row = 1; row <= ScreenRows; ++row) {
    for (int column = 1; column <= ScreenColumns; ++column) {
      record.Cells += static_cast<char>(ScreenCharAt(column, row));
      record.Cells += static_cast<char>(ScreenAttrAt(column, row));
    }
  }
  record.Transcript = ConsoleTranscript();
  for (const ConsoleEvent& event : ConsoleEvents()) {
    record.Events.push_back(std::to_string(event.What) + " " + std::to_string(event.Hertz) + " " +
                            std::to_string(event.Milliseconds) + " " + std::to_string(event.At));
  }
  record.Source = TableEntries(ListSide::Source);
  record.Target = TableEntries(ListSide::Target);
  return record;
}

struct SameCase {
  const char* Name;
  bool Remove;       // the remove menu, else the mirror menu
  const char* Keys;  // from the forced drive prompts on
};

TEST(NoLimitsRun, ATreeWithinTheLimitsGivesTheSameScreensInBothModes) {
  const SameCase cases[] = {
      {"enter and leave", false, "de<Esc>"},
      {"browse and tag", false, "deT<PgDn><PgDn><Down><Up><Up><End><Home>T<Down>TT<Down>U<Esc><Esc>"},
      {"grab all", false, "deG<Esc>"},
      {"grab twice, untag", false, "deGGU<Esc>"},
      {"pick and mirror", false, "deP<Down>T<Down>T<Esc>GMy<Idle><Esc>"},
      {"mirror, answer no", false, "deGMn<Esc>"},
      {"mirror with the root", false, "deGIMy<Idle><Esc>"},
      {"picker from the browser", false, "deT<Right><Down>T<Left><Down>T<Esc>My<Idle><Esc>"},
      {"nothing tagged", false, "deM<Esc>"},
      {"remove two", true, "dT<Down>T<Down><Down>T<Esc>Ryy<Esc>"},
      {"remove nothing tagged", true, "dT<Esc>R<Esc>"},
      {"remove, answer no", true, "dTT<Esc>Ryn<Esc>"},
  };
  for (const SameCase& item : cases) {
    RunRecord records[2];
    for (int mode = 0; mode < 2; ++mode) {
      SmallDrives drives;
      StartRun(mode == 1, item.Keys);
      MapDrive('D', drives.Source.Path);
      MapDrive('E', drives.Target.Path);
      if (item.Remove) {
        RemoveMenu();
      } else {
        MirrorMenu();
      }
      records[mode] = RecordRun();
      records[mode].SourceTree = HostTree(drives.Source.Path);
      records[mode].TargetTree = HostTree(drives.Target.Path);
    }
    const RunRecord& limited = records[0];
    const RunRecord& unlimited = records[1];
    EXPECT_EQ(limited.Cells, unlimited.Cells) << item.Name;
    EXPECT_EQ(limited.Transcript, unlimited.Transcript) << item.Name;
    EXPECT_EQ(limited.Events, unlimited.Events) << item.Name;
    EXPECT_EQ(limited.Source, unlimited.Source) << item.Name;
    EXPECT_EQ(limited.Target, unlimited.Target) << item.Name;
    EXPECT_EQ(limited.SourceTree, unlimited.SourceTree) << item.Name;
    EXPECT_EQ(limited.TargetTree, unlimited.TargetTree) << item.Name;
    EXPECT_FALSE(limited.Transcript.empty()) << item.Name;
  }
}

}  // namespace
