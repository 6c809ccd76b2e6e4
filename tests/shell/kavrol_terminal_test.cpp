// SPDX-License-Identifier: MIT
// The program in a real terminal: the title screen, the main menu and the
// way out.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "e2e/tmux_session.h"

namespace {

// Waits until the pane no longer shows the text.
bool WaitForTextGone(TmuxSession& session, const std::string& text, int timeoutMs = 10000) {
  // A steady clock keeps the limit right even if the system time is changed. On a timeout the
  // result is false, not a failure, so the caller can print the pane.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (CapturePane(session).find(text) == std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Returns the whole pane row around the text, escape sequences included, or an empty string if the
// text is not there. The text must lie within one style, since a change inside it would put a
// sequence in the middle and the search would miss it.
std::string StyledRowWith(TmuxSession& session, const std::string& text) {
  std::string styled = CapturePane(session, true);
  size_t at = styled.find(text);
  if (at == std::string::npos) return {};
  size_t start = styled.rfind('\n', at);
  // On the first row no newline comes before the text, so the row starts at 0.
  start = start == std::string::npos ? 0 : start + 1;
  return styled.substr(start, styled.find('\n', at) - start);
}

// Stops the private tmux server however the test ends.
TEST(KavrolTerminal, TitleScreenMenuAndExit) {
  if (!TmuxAvailable()) GTEST_SKIP() << "no tmux";
  TmuxSession session;
  TmuxGuard guard{session};
  ASSERT_TRUE(StartTmuxShell(session, {}));
  TypeText(session, ShellQuote(KAVROL_BINARY) + " --quiet");
  PressKeys(session, {"Enter"});

  ASSERT_TRUE(WaitForRow(session, 17, "             Press Any Key to Continue")) << CapturePane(session);
  EXPECT_NE(PaneRow(session, 1).find("KAVROLIN"), std::string::npos);
  EXPECT_EQ(PaneRow(session, 25), " STATUS Product Information.");
  EXPECT_EQ(PaneRow(session, 7), "                  Questions, Comments, Udates call or write");
  // Blinking yellow on light grey.
  std::string pressAnyKey = StyledRowWith(session, "Press Any Key");
  // The sequence ESC [ 5 m switches blinking on.
  EXPECT_NE(pressAnyKey.find("\x1b[5m"), std::string::npos) << pressAnyKey;
  EXPECT_EQ(CursorFlag(session), "0");

  PressKeys(session, {"x"});
  ASSERT_TRUE(WaitForText(session, "Select a menu option.")) << CapturePane(session);
  EXPECT_NE(PaneRow(session, 6).find("╔════════════════════╗"), std::string::npos);
  EXPECT_NE(PaneRow(session, 7).find("║   * MAIN MENU *    ║"), std::string::npos);

  PressKeys(session, {"Escape"});
  ASSERT_TRUE(WaitForText(session, "EXIT (Y)/(N)")) << CapturePane(session);
  PressKeys(session, {"n"});
  // The box has to be gone before the next Escape; otherwise the wait after it could match the old
  // box.
  EXPECT_TRUE(WaitForTextGone(session, "EXIT (Y)/(N)")) << CapturePane(session);

  PressKeys(session, {"Escape"});
  ASSERT_TRUE(WaitForText(session, "EXIT (Y)/(N)")) << CapturePane(session);
  PressKeys(session, {"y"});
  // Keys typed too early would go to the program and not to the shell.
  ASSERT_TRUE(WaitForTextGone(session, "MAIN MENU")) << CapturePane(session);
  // The typed line shows "rc=$?", so "rc=0" can only come from the shell's answer. It must be the
  // first command after the program, whose exit code $? holds.
  TypeText(session, "echo rc=$?");
  PressKeys(session, {"Enter"});
  EXPECT_TRUE(WaitForText(session, "rc=0")) << CapturePane(session);
  // The cursor, hidden on the title screen, is visible again after the exit.
  EXPECT_EQ(CursorFlag(session), "1");
}

}  // namespace
