// SPDX-License-Identifier: MIT
// A removal into the trash asks, shows and sounds exactly as a removal that
// deletes, and leaves the drive as that one does; what it takes is in the
// trash as it stood.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "dirtables/dir_tables.h"
#include "dirtables/program_flags.h"
#include "faults/fault_fixture.h"
#include "platform/console/console.h"
#include "platform/console/console_state.h"
#include "platform/dos/basics/dos_services.h"
#include "platform/dos/trash_bin.h"
#include "remove/dir_removal.h"
#include "screen/popup_windows.h"
#include "shell/start_up.h"
#include "support/test_support.h"

namespace {

using faults_test::Tree;
using faults_test::TreeOf;
using faults_test::ListingOrder;

// XDG_DATA_HOME for the test's lifetime, given back afterwards.
struct DataHome {
  // Empty means the variable was not set at all, which the destructor must tell apart from a
  // variable set to an empty string.
  std::optional<std::string> Old;
  explicit DataHome(const std::string& path) {
    // The value is copied into a string before setenv runs, since the pointer from getenv may no
    // longer hold once the variable changes.
    if (const char* old = std::getenv("XDG_DATA_HOME")) Old = old;
    setenv("XDG_DATA_HOME", path.c_str(), 1);
  }
  ~DataHome() {
    if (Old) {
      setenv("XDG_DATA_HOME", Old->c_str(), 1);
    } else {
      unsetenv("XDG_DATA_HOME");
    }
  }
};

// Everything a removal shows and sounds, and what the list is afterwards.
struct RemovalSeen {
  std::string Transcript;
  std::vector<Sound> Tones;
  std::vector<unsigned> Waits;
  std::vector<uint8_t> Screen;
  std::vector<std::string> List;
  bool Tags = false;
};

// The ASSERT at the end leaves only this helper when it fails, so the calling test runs on. It
// needs a file system that takes user extended attributes. EMPTY has no file, so it covers a
// directory whose tree in the trash has no entries.
void MakeFixture(const std::string& root) {
  WriteFile(root + "/T/plain.txt", "plain");
  WriteFile(root + "/T/ro.txt", "read-only");
  WriteFile(root + "/T/S/hs.txt", "hidden and system");
  WriteFile(root + "/T/S/R/deep.txt", "deep");
  WriteFile(root + "/P/p1.txt", "1");
  WriteFile(root + "/P/p2.txt", "2");
  WriteFile(root + "/P/Q/q.txt", "q");
  WriteFile(root + "/Z/z.txt", "z");
  MakeDirs(root + "/EMPTY");
  ASSERT_EQ(setxattr((root + "/T/plain.txt").c_str(), "user.note", "kept", 4, 0), 0);
}

// Both kinds of removal go through these same steps; only the drive directory and the trash flag
// differ, so a difference in the result comes from the flag.
RemovalSeen RunRemoval(const TempDir& drive, const std::vector<std::string>& list, bool trash) {
  StartHeadless("YY");
  SetStartValues();
  ResetDosServices();
  EXPECT_TRUE(MapDrive('D', drive.Path));
  RemoveToTrash = trash;
  SourcePath = "D:";
  SourceSelected = true;
  // The attributes are set through D: paths, so this has to follow MapDrive.
  SetFileAttributes("D:\\T\\ro.txt", AttrReadOnly | AttrArchive);
  SetFileAttributes("D:\\T\\S\\hs.txt", AttrHidden | AttrSystem);
  InitTable(ListSide::Source);
  // The counters are built from the entries themselves: for "*D:\P", "D:\P\Q", "*D:\Z" MarkedCount
  // becomes 2 and TagsPresent true.
  int tagged = 0;
  for (const std::string& entry : list) {
    AppendEntry(ListSide::Source, entry);
    if (IsTagged(entry)) ++tagged;
  }
  MarkedCount = tagged;
  TagsPresent = tagged > 0;
  // Drops what the set-up logged, so that the transcript, tones and waits below belong to the
  // removal alone.
  ClearConsoleEvents();

  RemoveTaggedDirs();

  RemovalSeen seen;
  seen.Transcript = ConsoleTranscript();
  seen.Tones = LoggedTones();
  seen.Waits = LoggedWaits();
  for (int row = 1; row <= ScreenRows; ++row) {
    for (int column = 1; column <= ScreenColumns; ++column) {
      seen.Screen.push_back(ScreenCharAt(column, row));
      seen.Screen.push_back(ScreenAttrAt(column, row));
    }
  }
  // Entries count from 1 and SourceNext is one past the last, so SourceNext 4 copies entries 1 to
  // 3, and SourceNext 1 gives an empty list.
  seen.List.assign(SourceList.Entry.begin() + 1, SourceList.Entry.begin() + SourceNext);
  seen.Tags = TagsPresent;
  EXPECT_EQ(WindowDepth, 0);
  ResetDosServices();
  return seen;
}

// The tree without file times: the two fixtures are made at two moments.
Tree Timeless(Tree tree) {
  // The tree is a copy, so the caller's snapshot keeps its times. Modes and the other fields stay
  // in the comparison.
  for (auto& [path, node] : tree) {
    node.Seconds = 0;
    node.Nanoseconds = 0;
  }
  return tree;
}

// The stored value has no closing null, so the string is cut to the length returned. A missing
// attribute, or one over 64 bytes, gives an empty string.
std::string XattrOf(const std::string& path) {
  char value[64] = {};
  ssize_t length = getxattr(path.c_str(), "user.note", value, sizeof value);
  return length < 0 ? "" : std::string(value, static_cast<size_t>(length));
}

TEST(TrashRemoval, ShowsWhatADeletingRemovalShowsAndKeepsWhatItTakes) {
  struct Case {
    const char* What;
    // A leading star marks a tagged entry. The list is passed unchanged to both runs.
    std::vector<std::string> List;
    // Trees that go whole into the trash, and single files (trash names).
    std::vector<std::string> Whole;
    // Files of directories that must stay are trashed one by one. In the third case R is not
    // listed, so T and S remain and deep.txt is not expected here.
    std::vector<std::string> Files;
  } cases[] = {
      {"nested tags go as one tree each",
       {"*D:\\T", "*D:\\T\\S", "*D:\\T\\S\\R", "*D:\\Z", "*D:\\EMPTY"},
       {"T", "Z", "EMPTY"},
       {}},
      {"an untagged subdirectory keeps its parent",
       {"*D:\\P", "D:\\P\\Q", "*D:\\Z"},
       {"Z"},
       {"p1.txt", "p2.txt"}},
      {"a subdirectory not in the table keeps its parents",
       {"*D:\\P", "*D:\\Z", "*D:\\T", "*D:\\T\\S"},
       {"Z"},
       {"p1.txt", "p2.txt", "plain.txt", "ro.txt", "hs.txt"}},
      {"only a tagged subtree goes", {"D:\\T", "*D:\\T\\S", "*D:\\T\\S\\R"}, {"S"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TempDir deleting("kavrol-trash-del");
    TempDir trashing("kavrol-trash-mv");
    TempDir data("kavrol-trash-data");
    // Declared after data, so the environment is given back before the directory goes. It must be
    // in place before the trashing run.
    DataHome home(data.Path);
    MakeFixture(deleting.Path);
    MakeFixture(trashing.Path);

    RemovalSeen deleted = RunRemoval(deleting, c.List, false);
    // The attributes the removal found, for the comparison with the trash.
    StartHeadless();
    ResetDosServices();
    ASSERT_TRUE(MapDrive('D', trashing.Path));
    SetFileAttributes("D:\\T\\ro.txt", AttrReadOnly | AttrArchive);
    SetFileAttributes("D:\\T\\S\\hs.txt", AttrHidden | AttrSystem);
    ResetDosServices();
    // Taken with the attributes already applied, because the trash is compared with this snapshot,
    // file times included.
    Tree before = TreeOf(trashing.Path);
    RemovalSeen trashed = RunRemoval(trashing, c.List, true);

    EXPECT_EQ(trashed.Transcript, deleted.Transcript);
    EXPECT_EQ(trashed.Tones, deleted.Tones);
    EXPECT_EQ(trashed.Waits, deleted.Waits);
    // Compared inside EXPECT_TRUE, so a mismatch does not print thousands of screen bytes.
    EXPECT_TRUE(trashed.Screen == deleted.Screen);
    EXPECT_EQ(trashed.List, deleted.List);
    EXPECT_EQ(trashed.Tags, deleted.Tags);
    // The drive is left as the deleting removal leaves it.
    EXPECT_EQ(Timeless(TreeOf(trashing.Path)), Timeless(TreeOf(deleting.Path)));

    std::string files = data / "Trash/files";
    std::string info = data / "Trash/info";
    size_t entries = 0;
    for (const std::string& name : c.Whole) {
      SCOPED_TRACE(name);
      // The trash entry has only the last part of the path; S is the one name here that did not
      // lie at the root.
      std::string original = name == "S" ? "T/S" : name;
      Tree kept;
      for (const auto& [path, node] : before) {
        // Paths are cut to start below the moved directory: with "T/S", "T/S/R/deep.txt" becomes
        // "R/deep.txt". The added slash keeps out names that merely begin alike.
        if (path.rfind(original + "/", 0) == 0) kept[path.substr(original.size() + 1)] = node;
      }
      EXPECT_EQ(TreeOf(files + "/" + name), kept);
      std::string record = ReadFile(info + "/" + name + ".trashinfo");
      // The closing newline makes the match cover the whole value, not just the start of a longer
      // path.
      EXPECT_NE(record.find("Path=" + EncodeTrashPath(trashing.Path + "/" + original) + "\n"), std::string::npos)
          << record;
      ++entries;
    }
    for (const std::string& name : c.Files) {
      SCOPED_TRACE(name);
      // lstat does not follow links, so a symbolic link in place of the file would fail the test
      // for a regular file.
      struct stat status {};
      EXPECT_EQ(lstat((files + "/" + name).c_str(), &status), 0);
      EXPECT_TRUE(S_ISREG(status.st_mode));
      EXPECT_EQ(lstat((info + "/" + name + ".trashinfo").c_str(), &status), 0);
      ++entries;
    }
    // Only the first case moves T whole, and so carries both the extended attribute and the
    // read-only file inside a tree.
    if (std::find(c.Whole.begin(), c.Whole.end(), "T") != c.Whole.end()) {
      EXPECT_EQ(XattrOf(files + "/T/plain.txt"), "kept");
      EXPECT_EQ(TreeOf(files + "/T").at("ro.txt").Mode & 0222, 0u) << "read-only no more";
    }
    // Equal counts rule out stray entries: the second case expects Z, p1.txt and p2.txt, so three
    // in each directory.
    EXPECT_EQ(ListingOrder(files).size(), entries);
    EXPECT_EQ(ListingOrder(info).size(), entries);
  }
}

}  // namespace
