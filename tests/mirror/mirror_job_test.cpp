// Whole mirroring jobs: the built program, headless, driven by a key script
// from the title screen through the mirror menu to the end of the transfer.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "mirror_fixture.h"
#include "shell/mirror_menu.h"

using namespace mirror_test;

namespace {

// What a file of a tree is: content, modification time, DOS attributes.
struct FileState {
  std::string Content;
  int64_t Seconds = 0;
  long Nanoseconds = 0;
  uint8_t Attributes = 0;
  bool operator==(const FileState&) const = default;
};

// Every directory (empty state) and file below a host directory, by path.
std::map<std::string, FileState> TreeState(const std::string& root) {
  std::map<std::string, FileState> tree;
  for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
    std::string path = item.path().string();
    std::string relative = path.substr(root.size() + 1);
    if (item.is_directory()) {
      tree[relative + "/"] = {};
      continue;
    }
    struct timespec modified = Modified(path);
    tree[relative] = {ReadFile(path), modified.tv_sec, modified.tv_nsec, HostAttributes(path)};
  }
  return tree;
}

void BuildSourceTree(const MirrorDrives& drives) {
  struct Item {
    const char* Path;
    size_t Size;
    uint8_t Attributes;
  };
  const Item items[] = {
      {"README.TXT", 300, AttrArchive},
      {"DOS/EMPTY.DAT", 0, AttrArchive},
      {"DOS/ONEBUF.BIN", 62080, AttrArchive},
      {"DOS/LARGE.BIN", 150000, AttrArchive},
      {"DOS/RO.COM", 4000, AttrReadOnly | AttrArchive},
      {"DOS/IO.SYS", 2000, AttrHidden | AttrSystem},
      {"DOS/UTIL/TOOL.EXE", 70000, AttrReadOnly | AttrHidden | AttrSystem | AttrArchive},
      {"DOS/UTIL/.profile", 50, AttrHidden | AttrArchive},
      {"GAMES/SAVE/SLOT1.SAV", 1234, AttrArchive},
      // Names kept whole: long, with blanks, a colon, letters beyond ASCII.
      {"GAMES/a long file name with blanks, longer than sixty-four characters.txt", 10, AttrArchive},
      {"GAMES/colon:in name", 20, AttrArchive},
      {"GAMES/caf\xc3\xa9 \xc3\xbc" "ber.txt", 30, AttrReadOnly | AttrArchive},
      {"EMPTYDIR/", 0, 0},
  };
  long nanoseconds = 100000001;
  for (const Item& item : items) {
    std::string path = drives.InSource(item.Path);
    if (path.back() == '/') {
      MakeDirs(path);
      continue;
    }
    WriteFile(path, Pattern(item.Size));
    SetModified(path, 1200000000 + nanoseconds % 1000, nanoseconds);
    nanoseconds += 123456789;
    nanoseconds %= 1000000000;
    SetHostAttributes(path, item.Attributes);
  }
}

// Title screen, Mirror menu, source E:, target F:, Grab all, Include root,
// Mirror, Yes. The transfer looks for a key after each file: keys typed
// ahead of it are taken there, so the keys for the menus afterwards wait
// behind <Idle> until the menu asks for a key.
const std::string MirrorAllKeys = "xmefgimy";
const std::string LeaveKeys = "<Idle><Esc><Esc>y";

TEST(MirrorJob, TheWholeJobLeavesATargetEqualToTheSource) {
  MirrorDrives drives;
  BuildSourceTree(drives);
  std::map<std::string, FileState> before = TreeState(drives.Source);
  KavrolRun run = RunKavrol({"--headless", "--keys", MirrorAllKeys + LeaveKeys, "-d",
                             "E=" + drives.Source, "-d", "F=" + drives.Target});
  EXPECT_EQ(run.ExitCode, 0) << run.Stderr << run.Screen;
  EXPECT_EQ(TreeState(drives.Target), before);
  EXPECT_EQ(TreeState(drives.Source), before);
}

TEST(MirrorJob, TheMirrorMenuRunsTheTransferToItsCompletion) {
  MirrorDrives drives;
  BuildSourceTree(drives);
  std::map<std::string, FileState> before = TreeState(drives.Source);
  StartMirror(drives, "efgimy<Idle><Esc>");
  MirrorMenu();
  EXPECT_EQ(TreeState(drives.Target), before);
  // "FILE TRANSFERS COMPLETED" comes with its three rising tones.
  std::vector<Sound> tones = LoggedTones();
  const std::vector<Sound> completion = {{1000, 100}, {2000, 100}, {3000, 100}};
  EXPECT_NE(std::search(tones.begin(), tones.end(), completion.begin(), completion.end()), tones.end());
  EXPECT_NE(ScreenRowText(4).find("* Mirror Menu *"), std::string::npos);
}

TEST(MirrorJob, AfterTheTransferTheMirrorMenuIsBackWithBothLists) {
  MirrorDrives drives;
  BuildSourceTree(drives);
  KavrolRun run = RunKavrol({"--headless", "--keys", MirrorAllKeys, "-d", "E=" + drives.Source,
                             "-d", "F=" + drives.Target});
  EXPECT_EQ(run.ExitCode, 254) << run.Stderr;  // the key script ran out at the menu
  EXPECT_NE(run.Screen.find("* Mirror Menu *"), std::string::npos) << run.Screen;
  EXPECT_NE(run.Screen.find("UTIL"), std::string::npos);
  EXPECT_EQ(run.Screen.find("FILE TRANSFERS COMPLETED"), std::string::npos);
}

TEST(MirrorJob, EscThenYesHaltsTheProgramBetweenTwoFiles) {
  MirrorDrives drives;
  BuildSourceTree(drives);
  std::map<std::string, FileState> before = TreeState(drives.Source);
  KavrolRun run = RunKavrol({"--headless", "--keys", MirrorAllKeys + "<Esc>y", "-d",
                             "E=" + drives.Source, "-d", "F=" + drives.Target});
  EXPECT_EQ(run.ExitCode, 0) << run.Stderr;
  EXPECT_EQ(ScreenRow(run.Screen, 1).substr(0, 23), "Kavrolin Halted by User");
  EXPECT_NE(run.Stdout.find("Kavrolin Halted by User"), std::string::npos);
  // One file was copied whole; every source kept its attributes.
  EXPECT_EQ(TreeState(drives.Source), before);
  std::map<std::string, FileState> after = TreeState(drives.Target);
  int files = 0;
  for (const auto& [path, state] : after) {
    if (path.back() == '/') continue;
    ++files;
    EXPECT_EQ(state, before.at(path)) << path;
  }
  EXPECT_EQ(files, 1);
}

TEST(MirrorJob, EscThenNoGoesOnToTheEnd) {
  MirrorDrives drives;
  BuildSourceTree(drives);
  std::map<std::string, FileState> before = TreeState(drives.Source);
  KavrolRun run = RunKavrol({"--headless", "--keys", MirrorAllKeys + "<Esc>n" + LeaveKeys, "-d",
                             "E=" + drives.Source, "-d", "F=" + drives.Target});
  EXPECT_EQ(run.ExitCode, 0) << run.Stderr << run.Screen;
  EXPECT_EQ(TreeState(drives.Target), before);
}

// The picker's pointer starts on the first entry; the keys that move it to
// the directory directly under the root named `name`, in the order the
// drive scan lists the root (host directory order), each directory there
// having no subdirectories.
std::string KeysToPick(const std::string& root, const std::string& name) {
  std::string keys;
  for (const auto& item : std::filesystem::directory_iterator(root)) {
    if (!item.is_directory()) continue;
    if (item.path().filename() == name) return keys + "t";
    keys += "<Down>";
  }
  ADD_FAILURE() << name << " is not in " << root;
  return keys;
}

TEST(MirrorJob, OntoTheRootOfTheSameDriveNothingIsAskedOrCopied) {
  MirrorDrives drives;
  WriteFile(drives.InSource("DOS/A.TXT"), "a");
  std::map<std::string, FileState> before = TreeState(drives.Source);
  // Had the transfer question come, it would take the keys meant for the menus.
  KavrolRun run = RunKavrol({"--headless", "--keys", "xmeegm<Esc><Esc>y", "-d", "E=" + drives.Source});
  EXPECT_EQ(run.ExitCode, 0) << run.Stderr << run.Screen;
  EXPECT_EQ(TreeState(drives.Source), before);
}

TEST(MirrorJob, IntoAPickedDirectoryOfTheSameDrive) {
  for (bool transfer : {true, false}) {
    SCOPED_TRACE(transfer ? "Y" : "N");
    MirrorDrives drives;
    WriteFile(drives.InSource("DOS/A.TXT"), Pattern(1000));
    SetModified(drives.InSource("DOS/A.TXT"), 1500000000, 999);
    SetHostAttributes(drives.InSource("DOS/A.TXT"), AttrReadOnly | AttrArchive);
    MakeDirs(drives.InSource("BACKUP"));
    std::string keys = "xmeep" + KeysToPick(drives.Source, "BACKUP") + "<Esc>gm" + (transfer ? "y" : "n");
    KavrolRun run = RunKavrol({"--headless", "--keys", keys, "-d", "E=" + drives.Source});
    EXPECT_EQ(run.ExitCode, 254) << run.Stderr;  // the script ran out in the menu
    // The directories were made below the pick either way.
    EXPECT_TRUE(std::filesystem::is_directory(drives.InSource("BACKUP/DOS")));
    EXPECT_TRUE(std::filesystem::is_directory(drives.InSource("BACKUP/BACKUP")));
    std::string copy = drives.InSource("BACKUP/DOS/A.TXT");
    if (transfer) {
      std::map<std::string, FileState> tree = TreeState(drives.Source);
      EXPECT_EQ(tree.at("BACKUP/DOS/A.TXT"), tree.at("DOS/A.TXT"));
    } else {
      EXPECT_FALSE(std::filesystem::exists(copy));
    }
    // The source list is the rescanned target list, untagged.
    EXPECT_NE(ScreenRow(run.Screen, 3).find("SOURCE E: = 4 Entries"), std::string::npos) << run.Screen;
    EXPECT_EQ(ScreenRow(run.Screen, 24).find("Dirs Marked"), std::string::npos) << run.Screen;
  }
}

}  // namespace
