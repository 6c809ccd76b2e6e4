// SPDX-License-Identifier: MIT
#include "mirror/dir_grafting.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "dirtables/dir_tables.h"
#include "mirror_fixture.h"
#include "platform/console/console_state.h"
#include "platform/base/program_exit.h"
#include "screen/popup_windows.h"

using namespace mirror_test;

namespace {

// Searches all the text written since the events were last cleared, so messages of pop-ups that
// have closed by then are still found.
bool Wrote(const std::string& text) { return ConsoleTranscript().find(text) != std::string::npos; }

bool HasTone(const Sound& tone) {
  std::vector<Sound> tones = LoggedTones();
  return std::find(tones.begin(), tones.end(), tone) != tones.end();
}

// The tone that goes with "ERROR CREATING DIRECTORY".
const Sound ErrorTone{1000, 120};

// The comparison's pop-up is open when the creation starts.
void Create(const MirrorDrives& drives, const std::string& targetDir, const std::vector<std::string>& list) {
  StartMirror(drives);
  TargetDir = targetDir;
  PopupTitle.clear();
  PopupSmall();
  // Cleared after the pop-up is drawn, so the text, tones and waits that a test reads come from
  // CreateDirectories alone.
  ClearConsoleEvents();
  CreateDirectories(list);
}

TEST(CreateDirectories, ParentsBeforeTheirSubdirectories) {
  MirrorDrives drives;
  Create(drives, "", {"\\DOS", "\\DOS\\UTIL", "\\GAMES"});
  EXPECT_TRUE(std::filesystem::is_directory(drives.InTarget("DOS/UTIL")));
  EXPECT_TRUE(std::filesystem::is_directory(drives.InTarget("GAMES")));
  EXPECT_TRUE(DirsCreated);
  EXPECT_TRUE(Wrote("F:\\DOS\\UTIL"));
  EXPECT_TRUE(LoggedTones().empty());
  EXPECT_EQ(WindowDepth, 0);
  // The creation works on the target drive F: but must end with the source drive current again.
  EXPECT_EQ(CurrentDriveLetter(), 'E');
}

// DOS is not in the list and not on the drive, so \DOS\UTIL cannot be made as it stands. The
// missing level is dropped and UTIL is made in the root; DOS itself is not created.
TEST(CreateDirectories, AMissingParentUnderTheRootIsGraftedOneLevelHigher) {
  MirrorDrives drives;
  Create(drives, "", {"\\DOS\\UTIL", "\\GAMES"});
  EXPECT_TRUE(std::filesystem::is_directory(drives.InTarget("UTIL")));
  EXPECT_FALSE(std::filesystem::exists(drives.InTarget("DOS")));
  EXPECT_TRUE(DirsCreated);
  EXPECT_TRUE(Wrote(" GRAFT- \\UTIL\n TO-    ROOT"));
  EXPECT_TRUE(Wrote("Graft O.K.."));
  // The graft closed the creating pop-up; the next path opened a new one.
  EXPECT_TRUE(std::filesystem::is_directory(drives.InTarget("GAMES")));
  EXPECT_EQ(LoggedWaits(), (std::vector<unsigned>{50, 50}));
  EXPECT_FALSE(HasTone(ErrorTone));
  EXPECT_EQ(WindowDepth, 0);
}

TEST(CreateDirectories, AGraftOntoAnExistingDirectoryIsNoError) {
  MirrorDrives drives;
  MakeDirs(drives.InTarget("UTIL"));
  Create(drives, "", {"\\DOS\\UTIL"});
  EXPECT_TRUE(Wrote("Directory Exists, No Graft Performed."));
  EXPECT_FALSE(Wrote("ERROR CREATING DIRECTORY"));
  // The graft found its directory already there, so nothing was made and the flag stays false.
  EXPECT_FALSE(DirsCreated);
  EXPECT_EQ(LoggedWaits(), (std::vector<unsigned>{100}));
  EXPECT_TRUE(LoggedTones().empty());
}

// The same missing parent as in the root case, but with \BACKUP picked the path fails: UTIL is
// made neither in the root nor in BACKUP.
TEST(CreateDirectories, NoGraftBelowAPickedDirectory) {
  MirrorDrives drives;
  MakeDirs(drives.InTarget("BACKUP"));
  Create(drives, "\\BACKUP", {"\\DOS\\UTIL", "\\GAMES"});
  EXPECT_FALSE(std::filesystem::exists(drives.InTarget("UTIL")));
  EXPECT_FALSE(std::filesystem::exists(drives.InTarget("BACKUP/UTIL")));
  EXPECT_TRUE(Wrote("ERROR CREATING DIRECTORY"));
  EXPECT_TRUE(HasTone(ErrorTone));
  // The remaining paths are still made.
  EXPECT_TRUE(std::filesystem::is_directory(drives.InTarget("BACKUP/GAMES")));
  EXPECT_TRUE(DirsCreated);
}

// The length counts the picked directory and the path, without the drive letter. The path that is
// too long comes first in the list, so the second one also shows that the loop goes on after a
// skip.
TEST(CreateDirectories, APathLongerThanSixtyTwoCharactersIsSkipped) {
  MirrorDrives drives;
  MakeDirs(drives.InTarget("BACKUP"));
  const std::string longest = "\\" + std::string(54, 'A');   // 7 + 55 = 62
  const std::string tooLong = "\\" + std::string(55, 'B');   // 7 + 56 = 63
  Create(drives, "\\BACKUP", {tooLong, longest});
  EXPECT_FALSE(std::filesystem::exists(drives.InTarget("BACKUP/" + tooLong.substr(1))));
  EXPECT_TRUE(std::filesystem::is_directory(drives.InTarget("BACKUP/" + longest.substr(1))));
  EXPECT_TRUE(Wrote("\\BACKUP" + tooLong));
  EXPECT_EQ(LoggedTones(), (std::vector<Sound>{{900, 50}}));
  EXPECT_EQ(LoggedWaits(), (std::vector<unsigned>{3000}));
}

// Without the limits a path is as long as the host takes: the 63-character
// path and one of over 300 are made; a name longer than the host's 255
// fails as the host says, reported as any failed creation.
TEST(CreateDirectories, WithoutTheLimitsPathsAreAsLongAsTheHostTakes) {
  MirrorDrives drives;
  MakeDirs(drives.InTarget("BACKUP"));
  const std::string tooLong = "\\" + std::string(55, 'B');
  const std::string first = "\\" + std::string(100, 'C');
  // Each path adds one level to the one before, since a directory needs its parent first. With
  // \BACKUP the third has 7 + 3 * 101 = 310 characters, while each name stays at 100.
  const std::string second = first + "\\" + std::string(100, 'D');
  const std::string third = second + "\\" + std::string(100, 'E');
  const std::string refused = "\\" + std::string(256, 'F');
  StartMirror(drives);
  // NoLimits is set between StartMirror and the creation, a point that Create does not offer, so
  // its steps are repeated here.
  NoLimits = true;
  TargetDir = "\\BACKUP";
  PopupTitle.clear();
  PopupSmall();
  ClearConsoleEvents();
  CreateDirectories({tooLong, first, second, third, refused});
  EXPECT_TRUE(std::filesystem::is_directory(drives.InTarget("BACKUP/" + tooLong.substr(1))));
  std::string made = drives.InTarget("BACKUP/" + third.substr(1));
  std::replace(made.begin(), made.end(), '\\', '/');
  EXPECT_TRUE(std::filesystem::is_directory(made));
  EXPECT_FALSE(Wrote("TO LONG"));
  EXPECT_TRUE(Wrote("ERROR CREATING DIRECTORY"));
  // Exactly one tone, from the refused name; a path skipped for its length would have added the
  // tone {900, 50}.
  EXPECT_EQ(LoggedTones(), (std::vector<Sound>{ErrorTone}));
  EXPECT_TRUE(DirsCreated);
}

// A graft of a path longer than the pop-up's row shows the path's end.
TEST(CreateDirectories, WithoutTheLimitsALongGraftShowsThePathsEnd) {
  MirrorDrives drives;
  const std::string name = std::string(150, 'G') + "END";
  StartMirror(drives);
  NoLimits = true;
  PopupTitle.clear();
  PopupSmall();
  ClearConsoleEvents();
  CreateDirectories({"\\MISSING\\" + name});
  EXPECT_TRUE(std::filesystem::is_directory(drives.InTarget(name)));
  std::string transcript = ConsoleTranscript();
  size_t graft = transcript.find(" GRAFT- ...");
  ASSERT_NE(graft, std::string::npos) << transcript;
  size_t end = transcript.find("END\n TO-    ROOT", graft);
  ASSERT_NE(end, std::string::npos) << transcript;
  // One row of the pop-up's 73 cells, short of its last one.
  EXPECT_EQ(end + 3 - graft, 72u);
  EXPECT_TRUE(Wrote("Graft O.K.."));
}

TEST(CreateDirectories, AnEmptyListIsReportedAndLeavesTheTargetAlone) {
  MirrorDrives drives;
  StartMirror(drives);
  // Entering Q: would halt the program, as the death test below shows, so an empty list has to be
  // dealt with before the target is touched.
  TargetPath = "Q:";  // never entered
  PopupTitle.clear();
  PopupSmall();
  ClearConsoleEvents();
  CreateDirectories({});
  EXPECT_TRUE(Wrote("NO NEW DIRECTORIES WERE CREATED!"));
  EXPECT_EQ(LoggedWaits(), (std::vector<unsigned>{2000}));
  EXPECT_FALSE(DirsCreated);
  EXPECT_EQ(WindowDepth, 0);
  EXPECT_EQ(CurrentDriveLetter(), 'E');
}

// Runs as the exit hook and writes the screen's top row to stderr, the stream EXPECT_EXIT matches
// against. The brackets make the pattern cover the whole row and not just a part of it.
void PrintTopRow() { std::fprintf(stderr, "[%s]", TrimmedCells(1, 1).c_str()); }

void CreateOnUnreachableTarget(const MirrorDrives& drives, const std::string& targetPath) {
  StartMirror(drives);
  TargetPath = targetPath;
  PopupTitle.clear();
  PopupSmall();
  SetExitHook(PrintTopRow);
  CreateDirectories({"\\DOS"});
  // Reached only if CreateDirectories returns; code 1 matches neither expected code, so a missing
  // halt fails the test.
  std::exit(1);
}

// Two failures with the same message but different codes: Q: is no known drive (15), while F: is
// known but its directory has been removed (152). EXPECT_EXIT runs each call in a child process,
// so the exit and its hook do not reach the test itself.
TEST(CreateDirectoriesDeathTest, AnUnreachableTargetRootHaltsWithTheCodeOfTheFailure) {
  MirrorDrives drives;
  const char* message = "\\[ERROR CHANGING TO TARGET DRIVE'S ROOT DIRECTORY. KAVROL.EXE HALTED!\\]";
  EXPECT_EXIT(CreateOnUnreachableTarget(drives, "Q:"), testing::ExitedWithCode(15), message);
  std::filesystem::remove_all(drives.Target);
  EXPECT_EXIT(CreateOnUnreachableTarget(drives, "F:"), testing::ExitedWithCode(152), message);
}

}  // namespace
