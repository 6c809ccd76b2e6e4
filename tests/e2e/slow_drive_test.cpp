// SPDX-License-Identifier: MIT
// A real terminal on slow drives: what the program drew is on the screen
// while a host call keeps it waiting, and a large copy shows its progress
// as it goes. The drives are slowed on purpose (kavrol_slow: every root
// listing takes 1.5 s more, block transfers move 4 MiB a second).
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "e2e/tmux_session.h"
#include "support/test_support.h"

namespace {

constexpr int LargeBytes = 12 << 20;

TEST(KavrolSlowDrive, TheScreenKeepsUpWhileTheHostKeepsTheProgramWaiting) {
  if (!TmuxAvailable()) GTEST_SKIP() << "no tmux";
  TempDir fixture("kavrol-e2e-slow");
  std::string large(LargeBytes, '\0');
  for (size_t at = 0; at < large.size(); ++at) large[at] = static_cast<char>((at * 7919) >> 8);
  WriteFile(fixture / "src/BIG/LARGE.BIN", large);
  MakeDirs(fixture / "dst");

  TmuxSession session;
  TmuxGuard guard{session};
  ASSERT_TRUE(StartTmuxShell(session, {}));
  ASSERT_TRUE(StartProgramInShell(session, {KAVROL_SLOW_BINARY, "1500", "4096"},
                                  {"-d", "C=" + fixture / "src", "-d", "D=" + fixture / "dst"}))
      << CapturePane(session);
  PressKeys(session, {"x"});
  PressKeys(session, {"m"});
  ASSERT_TRUE(WaitForText(session, "Select Source Drive.")) << CapturePane(session);

  // While the root listing of C: blocks, the heading and the empty list
  // panel drawn before it are on the screen, under the scanning message.
  PressKeys(session, {"c"});
  ASSERT_TRUE(WaitForText(session, "Scanning Source Drive for Directories...", 1000)) << CapturePane(session);
  ASSERT_TRUE(WaitForRow(session, 3, " SOURCE C:", 1000)) << CapturePane(session);
  std::string screen = CapturePane(session);
  EXPECT_EQ(PaneTextAt(session, 4, 2, 25), "╔═══════════════════════╗") << screen;
  EXPECT_EQ(PaneTextAt(session, 23, 2, 25), "╚═══════════════════════╝") << screen;
  EXPECT_EQ(screen.find("= 1 Entries"), std::string::npos) << "the scan was over already:\n" << screen;
  ASSERT_TRUE(WaitForText(session, "Select Target Drive.")) << CapturePane(session);

  PressKeys(session, {"d"});
  ASSERT_TRUE(WaitForText(session, "* Mirror Menu *")) << CapturePane(session);
  PressKeys(session, {"g"});
  ASSERT_TRUE(WaitForText(session, "Directories are Marked!")) << CapturePane(session);
  ASSERT_TRUE(WaitForText(session, "* Mirror Menu *")) << CapturePane(session);
  PressKeys(session, {"m"});
  ASSERT_TRUE(WaitForText(session, "TRANSFER FILES FROM TAGGED DIRECTORIES TO TARGET DISK? Y/N"))
      << CapturePane(session);
  PressKeys(session, {"y"});

  // The "Size Transfered" field, read while the one large file is copied
  // (3 s at this speed): it grows through many totals on the way, more than
  // one a megabyte, since the host's pieces shrink on so slow a drive.
  std::set<std::string> partTotals;
  const std::string finalTotal = std::to_string(LargeBytes) + " bytes";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string field = PaneTextAt(session, 11, 51, 20);
    size_t start = field.find_first_not_of(' ');
    if (start != std::string::npos && field.find(" bytes") != std::string::npos) {
      std::string total = field.substr(start, field.find_last_not_of(' ') - start + 1);
      if (total == finalTotal) break;
      partTotals.insert(total);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  EXPECT_GE(partTotals.size(), 20u) << "totals seen before the end: " << partTotals.size() << "\n"
                                   << CapturePane(session);
  ASSERT_TRUE(WaitForRow(session, 11, "FILE TRANSFERS COMPLETED", 20000)) << CapturePane(session);
  EXPECT_EQ(ReadFile(fixture / "dst/BIG/LARGE.BIN"), large);

  ASSERT_TRUE(WaitForText(session, "* Mirror Menu *", 10000)) << CapturePane(session);
  PressKeys(session, {"Escape"});
  ASSERT_TRUE(WaitForText(session, "* MAIN MENU *")) << CapturePane(session);
  PressKeys(session, {"Escape"});
  ASSERT_TRUE(WaitForText(session, "EXIT (Y)/(N)")) << CapturePane(session);
  PressKeys(session, {"y"});
  ASSERT_TRUE(WaitForText(session, "rc=0")) << CapturePane(session);
}

}  // namespace
