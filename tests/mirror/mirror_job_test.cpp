// SPDX-License-Identifier: MIT
// Whole mirroring jobs: the built program, headless, driven by a key script
// from the title screen through the mirror menu to the end of the transfer.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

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

// A line of the --events file: "AT tone HERTZ MS" or "AT wait MS".
struct RunEvent {
  uint64_t At = 0;
  std::string What;
  unsigned Hertz = 0;
  unsigned Milliseconds = 0;
  bool operator==(const RunEvent&) const = default;
};
std::ostream& operator<<(std::ostream& out, const RunEvent& event) {
  out << event.At << " " << event.What;
  if (event.What == "tone") out << " " << event.Hertz;
  return out << " " << event.Milliseconds;
}

// `count` characters from a column (from 1) of a row of the --screen dump,
// which is UTF-8.
std::string DumpCells(const std::string& screen, int column, int row, int count) {
  std::string line = ScreenRow(screen, row);
  std::string cells;
  int at = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    bool starts = (static_cast<unsigned char>(line[i]) & 0xC0) != 0x80;
    if (starts) ++at;
    if (at >= column + count) break;
    if (at >= column) cells += line[i];
  }
  return cells;
}

std::vector<RunEvent> ReadEvents(const std::string& text) {
  std::vector<RunEvent> events;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    RunEvent event;
    fields >> event.At >> event.What;
    if (event.What == "tone") fields >> event.Hertz;
    fields >> event.Milliseconds;
    std::string rest;
    EXPECT_TRUE(!fields.fail() && !(fields >> rest)) << "bad line '" << line << "'";
    events.push_back(event);
  }
  return events;
}

// The --screen-attributes file: 25 rows of 80 upper-case hexadecimal bytes,
// one blank between two.
std::vector<std::vector<int>> ReadAttributes(const std::string& text) {
  std::vector<std::vector<int>> rows;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    EXPECT_EQ(line.size(), 80u * 3 - 1) << line;
    std::vector<int> row;
    for (size_t at = 0; at + 1 < line.size(); at += 3) {
      std::string hex = line.substr(at, 2);
      EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos) << hex;
      row.push_back(std::stoi(hex, nullptr, 16));
      if (at + 2 < line.size()) {
        EXPECT_EQ(line[at + 2], ' ');
      }
    }
    rows.push_back(row);
  }
  return rows;
}

struct HaltCase {
  std::string Answer;  // to the halt question; none: the key script runs out there
  int ExitCode;
};

TEST(MirrorJob, EventsAndAttributesShowTheTonesWaitsAndColoursOfTheRun) {
  const HaltCase cases[] = {{"", 254}, {"y", 0}};
  for (const HaltCase& entry : cases) {
    SCOPED_TRACE("answer '" + entry.Answer + "'");
    MirrorDrives drives;
    WriteFile(drives.InSource("DOS/A.TXT"), "a");
    WriteFile(drives.InSource("DOS/B.TXT"), "b");
    MakeDirs(drives.Root / "empty");
    const std::string events = drives.Root / "events.txt";
    const std::string attributes = drives.Root / "attributes.txt";
    // Source D: holds no directories, so Grab All is refused; then Select
    // Drives, Source E:, back, Grab All, Mirror, Yes, and Esc during the copy.
    KavrolRun run = RunKavrol({"--headless", "--events", events, "--screen-attributes", attributes,
                               "--keys", "xmdfgsse<Esc>gmy<Esc>" + entry.Answer, "-d", "D=" + drives.Root / "empty",
                               "-d", "E=" + drives.Source, "-d", "F=" + drives.Target});
    ASSERT_EQ(run.ExitCode, entry.ExitCode) << run.Stderr << run.Screen;

    std::vector<RunEvent> log = ReadEvents(ReadFile(events));
    ASSERT_GE(log.size(), 5u);
    // The virtual clock runs on by every wait and tone and by nothing else.
    for (size_t i = 1; i < log.size(); ++i) {
      EXPECT_EQ(log[i].At, log[i - 1].At + log[i - 1].Milliseconds) << "line " << i + 1;
    }
    // The refusal: a tone of 1000 Hz for 100 ms, the message up for 2000 ms.
    auto refusal = std::adjacent_find(log.begin(), log.end(), [](const RunEvent& a, const RunEvent& b) {
      return a.What == "tone" && a.Hertz == 1000 && a.Milliseconds == 100 && b.What == "wait" &&
             b.Milliseconds == 2000;
    });
    EXPECT_NE(refusal, log.end());
    // The halt question closes the log: 3000 Hz for 250 ms, 50 ms, 1500 Hz
    // for 250 ms, then the key read.
    std::vector<RunEvent> last(log.end() - 3, log.end());
    uint64_t at = last[0].At;
    EXPECT_EQ(last, (std::vector<RunEvent>{
                        {at, "tone", 3000, 250}, {at + 250, "wait", 0, 50}, {at + 300, "tone", 1500, 250}}));

    std::vector<std::vector<int>> cells = ReadAttributes(ReadFile(attributes));
    ASSERT_EQ(cells.size(), 25u);
    auto attribute = [&cells](int column, int row) { return cells[row - 1][column - 1]; };
    if (entry.Answer.empty()) {
      // The status screen under the question: its labels light red on black,
      // the question white and its "(Y)es or (N)o" blinking yellow.
      struct Label {
        int Column, Row;
        std::string Text;
      };
      const Label labels[] = {
          {3, 4, "Source:"},       {3, 5, "Current File:"},   {38, 10, "Copied"},
          {3, 6, "Target:"},       {16, 10, "File Size"},     {53, 10, "Size Transfered"},
          {34, 15, "Status Report"}, {27, 21, "Destination Disk Statistics"},
      };
      for (const Label& label : labels) {
        ASSERT_EQ(DumpCells(run.Screen, label.Column, label.Row, static_cast<int>(label.Text.size())), label.Text);
        for (int i = 0; i < static_cast<int>(label.Text.size()); ++i) {
          EXPECT_EQ(attribute(label.Column + i, label.Row), 0x0C) << label.Text;
        }
      }
      ASSERT_EQ(DumpCells(run.Screen, 15, 17, 35), "Do you want to HALT file Transfers?");
      EXPECT_EQ(attribute(15, 17), 0x0F);
      ASSERT_EQ(DumpCells(run.Screen, 53, 17, 13), "(Y)es or (N)o");
      EXPECT_EQ(attribute(53, 17), 0x8E);
      EXPECT_EQ(attribute(65, 17), 0x8E);
      EXPECT_EQ(attribute(1, 1) >> 4, 1);  // the blue screen beside the cyan title
    } else {
      ASSERT_EQ(ScreenRow(run.Screen, 1).substr(0, 23), "Kavrolin Halted by User");
      EXPECT_EQ(attribute(1, 1), 0x03);
    }
  }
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
