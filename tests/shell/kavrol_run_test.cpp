// SPDX-License-Identifier: MIT
// The built program, started headless with a key script.
#include <gtest/gtest.h>

#include <string>

#include "platform/base/program_exit.h"
#include "support/test_support.h"

namespace {

// Runs the built program without a terminal, passing the keys on the command line, and checks the
// exit code and the final screen. A script that runs out ends the program with ExitKeysRanOut, so
// the screen returned is the one on which it was waiting. That lets a test stop at a chosen point.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(KavrolRun, EscThenYEndsWithCodeZeroOnACleanScreen) {
  // x leaves the title screen, Esc brings up the exit question and y confirms it.
  KavrolRun run = RunKavrol({"--headless", "--keys", "x<Esc>y"});
  EXPECT_EQ(run.ExitCode, 0) << run.Stderr;
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(ScreenRow(run.Screen, row).find_first_not_of(' '), std::string::npos) << row;
}

TEST(KavrolRun, TheTitleScreenWaitsForAKey) {
  KavrolRun run = RunKavrol({"--headless", "--keys", ""});
  EXPECT_EQ(run.ExitCode, ExitKeysRanOut);
  EXPECT_TRUE(Contains(ScreenRow(run.Screen, 1), "KAVROLIN")) << run.Screen;
  EXPECT_TRUE(Contains(ScreenRow(run.Screen, 25), " STATUS Product Information."));
  EXPECT_TRUE(Contains(ScreenRow(run.Screen, 17), "             Press Any Key to Continue"));
}

TEST(KavrolRun, TheRightArrowOnTheBoxOpensTheMirrorMenu) {
  KavrolRun run = RunKavrol({"--headless", "--keys", "<Right>"});
  EXPECT_EQ(run.ExitCode, ExitKeysRanOut);
  // The mirror menu's first entry asks for the source drive at once.
  EXPECT_TRUE(Contains(ScreenRow(run.Screen, 25), "Select Source Drive.")) << run.Screen;
  EXPECT_TRUE(Contains(run.Screen, "Select Source Drive")) << run.Screen;
}

}  // namespace
