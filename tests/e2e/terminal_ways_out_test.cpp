// SPDX-License-Identifier: MIT
// The program in a real terminal: every way out leaves the shell as it was,
// a small terminal gets its notice, and terminals without colour work.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "e2e/tmux_session.h"

namespace {

// Starts kavrol in a shell of its own and waits for the main menu.
bool StartAtMainMenu(TmuxSession& session, const std::vector<std::string>& environment = {}) {
  // The environment goes to the shell, from which the program inherits it. The first step that
  // fails ends the start with false, and callers print the pane to show how far it came.
  if (!StartTmuxShell(session, environment)) return false;
  if (!StartKavrolInShell(session, {})) return false;
  // The program opens on a title screen, and a key is needed to get from there to the main menu.
  PressKeys(session, {"Space"});
  return WaitForText(session, "Select a menu option.");
}

// The shell is usable again: it runs a command and shows its output.
bool ShellAnswers(TmuxSession& session) {
  // The typed line itself shows on the screen as "shell-$((6*7))". Only a shell that really ran it
  // prints "shell-42", so the echo of the typing cannot satisfy the wait.
  TypeText(session, "echo shell-$((6*7))");
  PressKeys(session, {"Enter"});
  return WaitForText(session, "shell-42");
}

TEST(KavrolTerminalExits, CtrlCAtAMenuEndsWithCaretCAnd255) {
  if (!TmuxAvailable()) GTEST_SKIP() << "no tmux";
  TmuxSession session;
  TmuxGuard guard{session};
  ASSERT_TRUE(StartAtMainMenu(session)) << CapturePane(session);
  PressKeys(session, {"C-c"});
  // The Ctrl-C key at a menu has an exit code of its own, 255. An INT signal sent from outside
  // gives 130 in the next test, so the two must not be merged.
  ASSERT_TRUE(WaitForText(session, "rc=255")) << CapturePane(session);
  EXPECT_NE(CapturePane(session).find("^C"), std::string::npos) << CapturePane(session);
  EXPECT_EQ(CapturePane(session).find("MAIN MENU"), std::string::npos);
  EXPECT_EQ(CursorFlag(session), "1");
  EXPECT_TRUE(ShellAnswers(session)) << CapturePane(session);
}

TEST(KavrolTerminalExits, SignalsRestoreTheTerminal) {
  if (!TmuxAvailable()) GTEST_SKIP() << "no tmux";
  struct Case {
    const char* Signal;
    const char* Code;
  };
  // The codes follow the shell's rule of 128 plus the signal number: TERM is 15 and gives 143, HUP
  // is 1 and gives 129, INT is 2 and gives 130.
  const Case cases[] = {{"TERM", "rc=143"}, {"HUP", "rc=129"}, {"INT", "rc=130"}};
  for (const Case& c : cases) {
    // Each signal ends the program, so each case gets a fresh session, which the guard closes at
    // the end of the round.
    TmuxSession session;
    TmuxGuard guard{session};
    ASSERT_TRUE(StartAtMainMenu(session)) << CapturePane(session);
    ASSERT_TRUE(SignalPaneProgram(session, c.Signal)) << c.Signal;
    ASSERT_TRUE(WaitForText(session, c.Code)) << c.Signal << "\n" << CapturePane(session);
    EXPECT_EQ(CapturePane(session).find("MAIN MENU"), std::string::npos) << c.Signal;
    EXPECT_EQ(CursorFlag(session), "1") << c.Signal;
    EXPECT_TRUE(ShellAnswers(session)) << c.Signal;
  }
}

TEST(KavrolTerminalExits, ASmallTerminalShowsANoticeUntilEnlarged) {
  if (!TmuxAvailable()) GTEST_SKIP() << "no tmux";
  TmuxSession session;
  TmuxGuard guard{session};
  ASSERT_TRUE(StartAtMainMenu(session)) << CapturePane(session);
  ResizePane(session, 70, 20);
  ASSERT_TRUE(WaitForText(session, "at least 80 x 25")) << CapturePane(session);
  EXPECT_EQ(CapturePane(session).find("MAIN MENU"), std::string::npos);
  ResizePane(session, 80, 25);
  ASSERT_TRUE(WaitForText(session, "MAIN MENU")) << CapturePane(session);
  // The prompt belongs in the last of the 25 rows, so this shows that the screen was drawn again
  // down to the bottom.
  EXPECT_NE(PaneRow(session, 25).find("Select a menu option."), std::string::npos);
  ResizePane(session, 100, 30);
  // More room than needed must not disturb the program: the heading has to appear in row 7, and
  // the keys below still have to work.
  ASSERT_TRUE(WaitForRow(session, 7, "* MAIN MENU *")) << CapturePane(session);
  PressKeys(session, {"Escape"});
  ASSERT_TRUE(WaitForText(session, "EXIT (Y)/(N)"));
  PressKeys(session, {"y"});
  EXPECT_TRUE(WaitForText(session, "rc=0")) << CapturePane(session);
}

TEST(KavrolTerminalExits, TerminalsWithoutColourShowTheMonochromeLook) {
  if (!TmuxAvailable()) GTEST_SKIP() << "no tmux";
  // Two separate ways to a screen without colour: the NO_COLOR variable with the usual terminal
  // type, and a terminal type that has no colours at all.
  const std::vector<std::string> environments[] = {{"NO_COLOR=1"}, {"TERM=vt100"}};
  for (const auto& environment : environments) {
    TmuxSession session;
    TmuxGuard guard{session};
    ASSERT_TRUE(StartAtMainMenu(session, environment)) << environment[0] << "\n" << CapturePane(session);
    std::string styled = CapturePane(session, true);
    // No colour codes at all: neither foreground (3x, 9x) nor background (4x).
    for (const char* colour : {"\x1b[34m", "\x1b[36m", "\x1b[44m", "\x1b[46m", ";46m", ";44m", "\x1b[93m"}) {
      // The + 1 skips the first character, in most entries the escape byte, so that the failure
      // message does not itself switch colours where it is printed.
      EXPECT_EQ(styled.find(colour), std::string::npos) << environment[0] << " " << colour + 1;
    }
    // An empty capture would pass all the checks above, so the menu has to be there too.
    EXPECT_NE(CapturePane(session).find("* MAIN MENU *"), std::string::npos);
    PressKeys(session, {"Escape"});
    ASSERT_TRUE(WaitForText(session, "EXIT (Y)/(N)"));
    PressKeys(session, {"y"});
    EXPECT_TRUE(WaitForText(session, "rc=0")) << environment[0] << "\n" << CapturePane(session);
    EXPECT_EQ(CursorFlag(session), "1");
  }
}

}  // namespace
