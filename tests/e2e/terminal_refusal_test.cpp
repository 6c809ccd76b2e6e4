// SPDX-License-Identifier: MIT
// A terminal that cannot show the full screen is refused before anything is
// drawn, with the reason and exit code 2, and the shell is left as it was.
#include <gtest/gtest.h>

#include <string>

#include "e2e/tmux_session.h"

namespace {

TEST(KavrolTerminalRefusal, TerminalsWithoutCursorAddressingAreRefused) {
  if (!TmuxAvailable()) GTEST_SKIP() << "no tmux";
  struct Case {
    const char* Prefix;  // what runs the program in the shell
    const char* Said;
  } cases[] = {
      {"TERM=dumb ", "the terminal type 'dumb' cannot move the cursor or clear the screen"},
      {"env -u TERM ", "TERM is not set"},
      {"TERM=kavrol-unknown ", "the terminal type 'kavrol-unknown' is unknown here"},
  };
  for (const Case& c : cases) {
    TmuxSession session;
    struct Guard {
      TmuxSession& Session;
      ~Guard() { StopTmux(Session); }
    } guard{session};
    ASSERT_TRUE(StartTmuxShell(session, {}));
    TypeText(session, std::string(c.Prefix) + ShellQuote(KAVROL_BINARY) + " --quiet; echo rc=$?");
    PressKeys(session, {"Enter"});
    ASSERT_TRUE(WaitForText(session, "rc=2")) << c.Prefix << "\n" << CapturePane(session);
    std::string pane = CapturePane(session);
    EXPECT_NE(pane.find(c.Said), std::string::npos) << pane;
    EXPECT_EQ(pane.find("STATUS"), std::string::npos) << pane;
    EXPECT_EQ(CursorFlag(session), "1");
  }
}

}  // namespace
