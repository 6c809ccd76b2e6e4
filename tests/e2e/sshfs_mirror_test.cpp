// SPDX-License-Identifier: MIT
// Mirroring onto another machine: a directory served by sshd on this
// machine's loopback, mounted with sshfs and mapped as a drive. A tree of
// large and small files goes there and back; then the server goes away in
// the middle of a large copy and comes back.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "e2e/tmux_session.h"
#include "support/sshfs_server.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Every directory and the root from the title screen to the end, headless.
const char* const MirrorKeys = "xmcdgimy<Idle><Esc><Esc>y";

std::string Pattern(size_t bytes, unsigned seed) {
  std::string data(bytes, '\0');
  for (size_t at = 0; at < bytes; ++at) data[at] = static_cast<char>((at * 2654435761u + seed) >> 13);
  return data;
}

// Every file of `from` is in `to` with the same content, permission bits and
// modification time to the second (sshfs keeps whole seconds).
::testing::AssertionResult SameTree(const std::string& from, const std::string& to) {
  int files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(from)) {
    if (!entry.is_regular_file()) continue;
    std::string relative = fs::relative(entry.path(), from).string();
    std::string copy = to + "/" + relative;
    struct stat original {};
    struct stat copied {};
    if (stat(entry.path().c_str(), &original) != 0 || stat(copy.c_str(), &copied) != 0) {
      return ::testing::AssertionFailure() << relative << " is missing in " << to;
    }
    if (ReadFile(entry.path()) != ReadFile(copy)) return ::testing::AssertionFailure() << relative << " differs";
    if ((original.st_mode & 0777) != (copied.st_mode & 0777)) {
      return ::testing::AssertionFailure() << relative << " has mode " << std::oct << (copied.st_mode & 0777)
                                           << ", not " << (original.st_mode & 0777);
    }
    if (original.st_mtim.tv_sec != copied.st_mtim.tv_sec) {
      return ::testing::AssertionFailure() << relative << " has time " << copied.st_mtim.tv_sec << ", not "
                                           << original.st_mtim.tv_sec;
    }
    ++files;
  }
  if (files == 0) return ::testing::AssertionFailure() << "no files in " << from;
  return ::testing::AssertionSuccess();
}

// The temporaries a copy leaves while it runs (or after a fault).
std::vector<std::string> Temporaries(const std::string& tree) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(tree)) {
    if (entry.path().filename().string().rfind(".kavrol-", 0) == 0) found.push_back(entry.path());
  }
  return found;
}

KavrolRun Mirror(const std::string& source, const std::string& target) {
  return RunKavrol({"--headless", "--no-wait", "-d", "C=" + source, "-d", "D=" + target, "--keys", MirrorKeys},
                   120);
}

TEST(KavrolSshfsMirror, ThereAndBackThenTheServerGoesAwayDuringALargeCopy) {
  std::string reason = SshfsUnavailable();
  if (!reason.empty()) GTEST_SKIP() << reason;
  if (!TmuxAvailable()) GTEST_SKIP() << "no tmux";
  TempDir fixture("kavrol-e2e-sshfs");
  const std::string source = fixture / "src";
  const std::string back = fixture / "back";
  const std::string oldLarge = Pattern(24 << 20, 1);
  WriteFile(source + "/BIG/LARGE.BIN", oldLarge);
  WriteFile(source + "/DATA/MEDIUM.BIN", Pattern(3 << 20, 2));
  for (int file = 0; file < 60; ++file) {
    WriteFile(source + "/DATA/SMALL/F" + std::to_string(file) + ".TXT", Pattern(static_cast<size_t>(file * 37), 3));
  }
  WriteFile(source + "/DATA/READONLY.TXT", "kept read-only");
  WriteFile(source + "/ROOT.TXT", "in the root");
  chmod((source + "/DATA/READONLY.TXT").c_str(), 0444);
  MakeDirs(back);

  SshfsServer server;
  std::string error;
  ASSERT_TRUE(StartSshfsServer(server, error)) << error;

  // There and back: content, permissions and times arrive both ways.
  KavrolRun there = Mirror(source, server.MountPoint);
  ASSERT_EQ(there.ExitCode, 0) << there.Stderr << there.Screen;
  EXPECT_TRUE(SameTree(source, server.Export));
  KavrolRun again = Mirror(server.MountPoint, back);
  ASSERT_EQ(again.ExitCode, 0) << again.Stderr << again.Screen;
  EXPECT_TRUE(SameTree(source, back));
  EXPECT_TRUE(Temporaries(server.Export).empty());

  // A new, much larger LARGE.BIN; the server goes away while it is copied.
  const std::string newLarge = Pattern(320 << 20, 4);
  WriteFile(source + "/BIG/LARGE.BIN", newLarge);
  TmuxSession session;
  TmuxGuard guard{session};
  ASSERT_TRUE(StartTmuxShell(session, {}));
  ASSERT_TRUE(StartKavrolInShell(session, {"-d", "C=" + source, "-d", "D=" + server.MountPoint}))
      << CapturePane(session);
  PressKeys(session, {"x"});
  PressKeys(session, {"m"});
  ASSERT_TRUE(WaitForText(session, "Select Source Drive.")) << CapturePane(session);
  PressKeys(session, {"c"});
  ASSERT_TRUE(WaitForText(session, "Select Target Drive.")) << CapturePane(session);
  PressKeys(session, {"d"});
  ASSERT_TRUE(WaitForText(session, "* Mirror Menu *")) << CapturePane(session);
  PressKeys(session, {"g"});
  ASSERT_TRUE(WaitForText(session, "Directories are Marked!")) << CapturePane(session);
  ASSERT_TRUE(WaitForText(session, "* Mirror Menu *")) << CapturePane(session);
  // The root comes last, after every tagged directory: there is always a
  // directory after the large file's.
  PressKeys(session, {"i"});
  PressKeys(session, {"m"});
  ASSERT_TRUE(WaitForText(session, "TRANSFER FILES FROM TAGGED DIRECTORIES TO TARGET DISK? Y/N"))
      << CapturePane(session);
  PressKeys(session, {"y"});
  auto copying = [&] {
    for (const std::string& temporary : Temporaries(server.Export + "/BIG")) {
      std::error_code ignored;
      if (fs::file_size(temporary, ignored) >= (16u << 20)) return true;
    }
    return false;
  };
  bool caught = false;
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       !caught && std::chrono::steady_clock::now() < deadline;) {
    caught = copying();
    if (!caught) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(caught) << "the large copy was never seen under way\n" << CapturePane(session);
  StopSshd(server);

  // The failed write on the status screen, in the status report's row;
  // then the next directory finds the drive not ready.
  ASSERT_TRUE(WaitForRow(session, 17, "DISK WRITE ERROR", 20000)) << CapturePane(session);
  EXPECT_EQ(PaneTextAt(session, 5, 3, 13), "Current File:");
  ASSERT_TRUE(WaitForRow(session, 17, "DRIVE NOT READY", 20000)) << CapturePane(session);
  // The server comes back while that message is up: the drive check tries
  // again, and the run goes on.
  ASSERT_TRUE(StartSshd(server, error)) << error;
  ASSERT_TRUE(WaitForRow(session, 11, "FILE TRANSFERS COMPLETED", 60000)) << CapturePane(session);
  ASSERT_TRUE(WaitForText(session, "* Mirror Menu *", 10000)) << CapturePane(session);
  PressKeys(session, {"Escape"});
  ASSERT_TRUE(WaitForText(session, "* MAIN MENU *")) << CapturePane(session);
  PressKeys(session, {"Escape"});
  ASSERT_TRUE(WaitForText(session, "EXIT (Y)/(N)")) << CapturePane(session);
  PressKeys(session, {"y"});
  ASSERT_TRUE(WaitForText(session, "rc=0")) << CapturePane(session);

  // The old target is whole, and no part of the new one is left anywhere.
  EXPECT_EQ(ReadFile(server.Export + "/BIG/LARGE.BIN"), oldLarge);
  EXPECT_EQ(Temporaries(server.Export), std::vector<std::string>{});

  // The drive is ready again: the next mirror brings the new file.
  KavrolRun after = Mirror(source, server.MountPoint);
  ASSERT_EQ(after.ExitCode, 0) << after.Stderr << after.Screen;
  EXPECT_TRUE(SameTree(source, server.Export));

  UnmountSshfs(server);
  StopSshd(server);
  chmod((source + "/DATA/READONLY.TXT").c_str(), 0644);
  chmod((server.Export + "/DATA/READONLY.TXT").c_str(), 0644);
  chmod((back + "/DATA/READONLY.TXT").c_str(), 0644);
}

}  // namespace
