// SPDX-License-Identifier: MIT
// The program in a terminal whose locale is not UTF-8 (Latin-1, generated
// for the test): frames from the terminal's line set, names in the
// locale's own characters, no byte that such a terminal takes as a control,
// and no key but those typed.
#include <gtest/gtest.h>

#include <string>

#include "e2e/tmux_session.h"
#include "support/test_support.h"

namespace {

::testing::AssertionResult PressAndWait(TmuxSession& session, const std::string& key, const std::string& text) {
  PressKeys(session, {key});
  if (WaitForText(session, text)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "after " << key << " no [" << text << "]:\n" << CapturePane(session);
}

// The C1 control bytes (80h-9Fh) in the output: their count and the first
// few as byte@offset; in an ISO 8859 terminal 9Ah asks it to identify
// itself and its answer arrives as keys.
std::string C1Bytes(const std::string& output) {
  std::string found;
  size_t count = 0;
  for (size_t at = 0; at < output.size(); ++at) {
    auto byte = static_cast<unsigned char>(output[at]);
    if (byte < 0x80 || byte > 0x9F) continue;
    if (++count <= 8) found += std::to_string(byte) + "@" + std::to_string(at) + " ";
  }
  return count == 0 ? "" : std::to_string(count) + ": " + found;
}

TEST(KavrolTerminalLocale, Latin1TerminalGetsTheLineSetItsOwnCharactersAndNoStrayKey) {
  if (!TmuxAvailable()) GTEST_SKIP() << "no tmux";
  TempDir fixture("kavrol-e2e-latin1");
  std::string reason;
  if (!MakeLatin1Locale(fixture / "locales", reason)) GTEST_SKIP() << reason;
  MakeDirs(fixture / "c/caf\xC3\xA9");  // e acute: code page 437 82h, Latin-1 E9h
  MakeDirs(fixture / "c/PLAIN");
  const std::string locale = Latin1LocaleName;

  // tmux reads the pane as UTF-8 whatever the program's locale (it drops
  // the Latin-1 byte of "café" from its cells); what the program writes is
  // checked as bytes, and the line set by the cells that tmux keeps in it
  // (between SO and SI in a styled capture).
  TmuxSession session;
  TmuxGuard guard{session};
  ASSERT_TRUE(StartTmuxShell(session, {"LANG=" + locale, "LC_ALL=" + locale,
                                       "LOCPATH=" + fixture / "locales"}));
  RecordPaneOutput(session, fixture / "output");
  ASSERT_TRUE(StartKavrolInShell(session, {"-d", "C=" + fixture / "c"})) << CapturePane(session);

  ASSERT_TRUE(PressAndWait(session, "x", "Select a menu option."));
  ASSERT_TRUE(PressAndWait(session, "m", "Select Source Drive."));
  // The drive submenu's frame: corners and edges of the line set.
  std::string styled = CapturePane(session, true);
  EXPECT_NE(styled.find("\x0elqqqqqqqqqqqqqqqqqqqqk"), std::string::npos) << styled;
  EXPECT_EQ(PaneTextAt(session, 4, 57, 22), "xSelect Source Drive x");
  ASSERT_TRUE(PressAndWait(session, "c", "Select Target Drive."));
  EXPECT_EQ(PaneTextAt(session, 3, 2, 22), " SOURCE C: = 2 Entries");
  EXPECT_NE(CapturePane(session).find("PLAIN"), std::string::npos);
  // Only the keys typed: no exit question opened by itself.
  EXPECT_EQ(CapturePane(session).find("EXIT (Y)/(N)"), std::string::npos) << CapturePane(session);

  ASSERT_TRUE(PressAndWait(session, "c", "* Mirror Menu *"));
  EXPECT_EQ(CapturePane(session).find("EXIT (Y)/(N)"), std::string::npos) << CapturePane(session);
  ASSERT_TRUE(PressAndWait(session, "Escape", "* MAIN MENU *"));
  EXPECT_EQ(CapturePane(session).find("EXIT (Y)/(N)"), std::string::npos) << CapturePane(session);
  ASSERT_TRUE(PressAndWait(session, "Escape", "EXIT (Y)/(N)"));
  ASSERT_TRUE(PressAndWait(session, "y", "rc=0"));

  std::string output = ReadFile(fixture / "output");
  ASSERT_FALSE(output.empty());
  EXPECT_EQ(C1Bytes(output), "");
  // The name in Latin-1, not in UTF-8; the line set switched in and out.
  EXPECT_NE(output.find("caf\xE9"), std::string::npos);
  EXPECT_EQ(output.find("caf\xC3\xA9"), std::string::npos);
  EXPECT_NE(output.find("\x1b(0"), std::string::npos);
  EXPECT_EQ(output.find("\xE2\x95"), std::string::npos) << "no UTF-8 box drawing";
}

}  // namespace
