// SPDX-License-Identifier: MIT
// The remove menu in whole runs of the built program on a fixture drive.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/base/program_exit.h"
#include "support/test_support.h"

namespace {

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

KavrolRun RunOnDrive(const TempDir& drive, const std::string& keys) {
  return RunKavrol({"--headless", "--drive", "D=" + drive.Path, "--keys", keys});
}

// The title screen's key, R at the main menu, drive D at the forced choice.
const std::string IntoRemoveMenu = "<Enter>RD";

TEST(RemoveMenuRun, RemovesATaggedTreeAndEndsCleanly) {
  TempDir drive("kavrol-remove-run");
  WriteFile(drive / "OLD/a.txt", "a");
  WriteFile(drive / "OLD/SUB/b.txt", "b");
  WriteFile(drive / "keep.txt", "k");
  // T opens the browser, T tags OLD with SUB, Esc leaves it; R, Y and Y
  // remove; Esc to the main menu, Esc and Y end the run.
  KavrolRun run = RunOnDrive(drive, IntoRemoveMenu + "TT<Esc>RYY<Esc><Esc>Y");
  EXPECT_EQ(run.ExitCode, 0) << run.Stderr << run.Screen;
  EXPECT_FALSE(Exists(drive / "OLD"));
  EXPECT_EQ(ReadFile(drive / "keep.txt"), "k");
}

TEST(RemoveMenuRun, TheMenuShowsTheSourceSideOnly) {
  TempDir drive("kavrol-remove-run");
  MakeDirs(drive / "ONE");
  KavrolRun run = RunOnDrive(drive, IntoRemoveMenu);
  ASSERT_EQ(run.ExitCode, ExitKeysRanOut) << run.Stderr;
  EXPECT_TRUE(Contains(ScreenRow(run.Screen, 4), "  * Remove Menu *")) << run.Screen;
  EXPECT_TRUE(Contains(ScreenRow(run.Screen, 13), " ESC to Main Menu!"));
  EXPECT_TRUE(Contains(ScreenRow(run.Screen, 3), " SOURCE D:"));
  EXPECT_TRUE(Contains(ScreenRow(run.Screen, 3), "= 1 Entries"));
  EXPECT_TRUE(Contains(ScreenRow(run.Screen, 5), "ONE"));
  EXPECT_FALSE(Contains(run.Screen, "TARGET"));
  EXPECT_TRUE(Contains(ScreenRow(run.Screen, 25), "Select a menu option."));
}

TEST(RemoveMenuRun, LeavingDropsTheTags) {
  TempDir drive("kavrol-remove-run");
  MakeDirs(drive / "ONE/TWO");
  // Tagged in the browser: back in the menu the tags show.
  KavrolRun tagged = RunOnDrive(drive, IntoRemoveMenu + "TT<Esc>");
  ASSERT_EQ(tagged.ExitCode, ExitKeysRanOut) << tagged.Stderr;
  EXPECT_TRUE(Contains(ScreenRow(tagged.Screen, 5), "\u2192")) << tagged.Screen;
  EXPECT_TRUE(Contains(ScreenRow(tagged.Screen, 24), "* 2 Dirs Marked *"));
  // Then Esc leaves the menu: the main menu shows the list without a tag
  // arrow and without the marked line.
  KavrolRun run = RunOnDrive(drive, IntoRemoveMenu + "TT<Esc><Esc>");
  ASSERT_EQ(run.ExitCode, ExitKeysRanOut) << run.Stderr;
  EXPECT_TRUE(Contains(run.Screen, "MAIN MENU")) << run.Screen;
  EXPECT_FALSE(Contains(run.Screen, "\u2192")) << run.Screen;
  EXPECT_FALSE(Contains(run.Screen, "Dirs Marked"));
  EXPECT_TRUE(Exists(drive / "ONE/TWO"));
}

TEST(RemoveMenuRun, EnteringDropsTheMirrorMenusTags) {
  TempDir drive("kavrol-remove-run");
  TempDir target("kavrol-remove-run-e");
  MakeDirs(drive / "ONE");
  // The mirror menu asks for both drives; T, T and Esc tag ONE there; Esc
  // leads back to the main menu.
  const std::string tagInMirrorMenu = "<Enter>MDETT<Esc><Esc>";
  std::vector<std::string> drives = {"--drive", "D=" + drive.Path, "--drive", "E=" + target.Path};
  std::vector<std::string> arguments = {"--headless"};
  arguments.insert(arguments.end(), drives.begin(), drives.end());

  arguments.insert(arguments.end(), {"--keys", tagInMirrorMenu});
  KavrolRun tagged = RunKavrol(arguments);
  ASSERT_EQ(tagged.ExitCode, ExitKeysRanOut) << tagged.Stderr;
  EXPECT_TRUE(Contains(ScreenRow(tagged.Screen, 5), "\u2192")) << tagged.Screen;

  arguments.back() = tagInMirrorMenu + "R";
  KavrolRun run = RunKavrol(arguments);
  ASSERT_EQ(run.ExitCode, ExitKeysRanOut) << run.Stderr;
  EXPECT_TRUE(Contains(ScreenRow(run.Screen, 4), "  * Remove Menu *")) << run.Screen;
  EXPECT_FALSE(Contains(run.Screen, "\u2192")) << run.Screen;
  EXPECT_FALSE(Contains(run.Screen, "Dirs Marked"));
  EXPECT_FALSE(Contains(run.Screen, "TARGET"));
}

}  // namespace
