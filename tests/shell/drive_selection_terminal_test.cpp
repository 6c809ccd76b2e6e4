// SPDX-License-Identifier: MIT
// Drive selection in a real terminal: a drive whose directory appears while
// "Drive not available!" is up is accepted on the next Enter.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "e2e/tmux_session.h"
#include "support/test_support.h"

namespace {

// Runs the built program in a tmux session and makes a drive's directory appear while the program
// is refusing that drive. The test types the keys a user would, waits for the text each step
// brings up before typing the next, and reads the result from the pane. This helper covers the
// opposite wait: it polls until a text is gone and returns false once the time is up.
bool WaitWhileShown(TmuxSession& session, const std::string& text, int timeoutMs = 10000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (CapturePane(session).find(text) == std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(DriveSelectionTerminal, DriveThatBecomesReadyIsAcceptedOnEnter) {
  if (!TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  TempDir fixture("select-ready");
  MakeDirs(fixture / "c");
  // Only the path is handed over as drive E; nothing is created there yet, which is what makes the
  // first try fail.
  std::string late = fixture / "late";
  TmuxSession session;
  ASSERT_TRUE(StartTmuxShell(session, {}));
  TypeText(session, ShellQuote(KAVROL_BINARY) + " --quiet -d C=" + ShellQuote(fixture / "c") +
                        " -d E=" + ShellQuote(late));
  PressKeys(session, {"Enter"});
  ASSERT_TRUE(WaitForText(session, "Press Any Key to Continue"));
  TypeText(session, "x");
  ASSERT_TRUE(WaitForText(session, "MAIN MENU"));
  TypeText(session, "m");
  ASSERT_TRUE(WaitForText(session, "Select Source Drive."));
  TypeText(session, "e");
  ASSERT_TRUE(WaitForText(session, "Drive not available!"));

  MakeDirs(late + "/ARRIVED");
  ASSERT_TRUE(WaitWhileShown(session, "Drive not available!"));
  // The message going away must not accept the drive by itself; that takes the Enter below, which
  // tries E again.
  EXPECT_EQ(CapturePane(session).find("SOURCE E:"), std::string::npos);
  PressKeys(session, {"Enter"});
  ASSERT_TRUE(WaitForText(session, "Select Target Drive.")) << CapturePane(session);
  std::string screen = CapturePane(session);
  EXPECT_NE(screen.find("SOURCE E: = 1 Entries"), std::string::npos) << screen;
  EXPECT_NE(screen.find("ARRIVED"), std::string::npos) << screen;
  StopTmux(session);
}

}  // namespace
