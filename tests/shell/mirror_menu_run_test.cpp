// SPDX-License-Identifier: MIT
// The mirror menu in whole-program runs of the built binary, headless.
#include <gtest/gtest.h>

#include <string>

#include "platform/base/program_exit.h"
#include "support/test_support.h"

namespace {

// Starts the built program as a separate process on temporary directories mapped to D: and E:,
// scripts its keys from the opening box on, and judges the run by its exit code, the screen it
// reports and the files on the target.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(MirrorMenuRun, FromTheMainMenuWithIncludeRootSwitchedOn) {
  TempDir source("run-d");
  TempDir target("run-e");
  MakeDirs(source / "DOCS");
  MakeDirs(target / "BACKUP");
  KavrolRun run = RunKavrol({"--headless", "-d", "D=" + source.Path, "-d", "E=" + target.Path, "--keys",
                             "xMdeI"});
  EXPECT_EQ(run.ExitCode, ExitKeysRanOut) << run.Stderr;
  EXPECT_TRUE(Contains(ScreenRow(run.Screen, 3), " SOURCE D: = 1 Entries")) << run.Screen;
  EXPECT_TRUE(Contains(ScreenRow(run.Screen, 3), " TARGET E: = 1 Entries"));
  EXPECT_TRUE(Contains(ScreenRow(run.Screen, 4), "  * Mirror Menu *"));
  EXPECT_TRUE(Contains(ScreenRow(run.Screen, 5), "DOCS"));
  EXPECT_TRUE(Contains(ScreenRow(run.Screen, 5), "BACKUP"));
  // Here the mark is a Unicode character, not the one-byte screen code.
  EXPECT_TRUE(Contains(ScreenRow(run.Screen, 17), "\u221aInclude ROOT Dir"));
  EXPECT_TRUE(Contains(ScreenRow(run.Screen, 24), "Target Directory = E:\\ROOT"));
  EXPECT_TRUE(Contains(ScreenRow(run.Screen, 25), " STATUS Select a menu option."));
}

TEST(MirrorMenuRun, GrabAllThenMirrorCopiesTheFiles) {
  TempDir source("run-d");
  TempDir target("run-e");
  WriteFile(source / "DOCS/NOTE.TXT", "note");
  WriteFile(source / "DOCS/OLD/KEPT.TXT", "kept");
  // G, M, Y; the Esc waits for the menu's prompt; then the main menu's exit.
  KavrolRun run = RunKavrol({"--headless", "-d", "D=" + source.Path, "-d", "E=" + target.Path, "--keys",
                             "xMdeGMy<Idle><Esc><Esc>y"});
  EXPECT_EQ(run.ExitCode, 0) << run.Stderr << run.Screen;
  EXPECT_EQ(ReadFile(target / "DOCS/NOTE.TXT"), "note");
  EXPECT_EQ(ReadFile(target / "DOCS/OLD/KEPT.TXT"), "kept");
}

}  // namespace
