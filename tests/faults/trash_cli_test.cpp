// SPDX-License-Identifier: MIT
// A removal with --trash, read back by Debian's trash-cli: the tree is
// listed with its original path and restored byte for byte and attribute
// for attribute, on the home trash's file system and on another one; a file
// system without a usable trash keeps the tree.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "faults/fault_fixture.h"
#include "platform/dos/basics/dos_services.h"
#include "support/scratch_mount.h"

using namespace faults_test;

namespace {

// HOME and XDG_DATA_HOME for the test's lifetime (the program and the
// trash tools it starts read them), given back afterwards.
struct PrivateHome {
  std::optional<std::string> OldHome;
  std::optional<std::string> OldData;
  explicit PrivateHome(const std::string& home) {
    if (const char* old = std::getenv("HOME")) OldHome = old;
    if (const char* old = std::getenv("XDG_DATA_HOME")) OldData = old;
    MakeDirs(home + "/.local/share");
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
  }
  ~PrivateHome() {
    auto put = [](const char* name, const std::optional<std::string>& value) {
      if (value) {
        setenv(name, value->c_str(), 1);
      } else {
        unsetenv(name);
      }
    };
    put("HOME", OldHome);
    put("XDG_DATA_HOME", OldData);
  }
};

std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs a shell command; its standard output (and error).
std::string Shell(const std::string& command) {
  std::string output;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  size_t got = 0;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  pclose(pipe);
  return output;
}

bool TrashToolsPresent() { return access("/usr/bin/trash-list", X_OK) == 0 && access("/usr/bin/trash-restore", X_OK) == 0; }

std::string NoteOf(const std::string& path) {
  char value[64] = {};
  ssize_t length = lgetxattr(path.c_str(), "user.note", value, sizeof value);
  return length < 0 ? "" : std::string(value, static_cast<size_t>(length));
}

const std::string TopName = "TOP DIR%";

// The tree to trash, below `root`: every kind of entry the program shows.
void MakeTree(const std::string& root) {
  std::string top = root + "/" + TopName;
  WriteFile(top + "/PLAIN.TXT", "plain");
  WriteFile(top + "/RO.TXT", "read-only");
  SetDosAttributes(top + "/RO.TXT", AttrReadOnly | AttrArchive);
  WriteFile(top + "/HID.SYS", "hidden system");
  SetDosAttributes(top + "/HID.SYS", AttrHidden | AttrSystem);
  WriteFile(top + "/.dot", "dot");
  WriteFile(top + "/with space %41.txt", "escaped");
  WriteFile(top + "/\xC3\xA9t\xC3\xA9.txt", "utf-8");
  WriteFile(top + "/bad\xFF.bin", "not utf-8");
  ASSERT_EQ(lsetxattr((top + "/PLAIN.TXT").c_str(), "user.note", "kept", 4, 0), 0);
  WriteFile(top + "/SUB/S.TXT", "sub");
  MakeDeepTree(top + "/SUB", 12, 40, "deep.txt", "deep");
  WriteFile(root + "/KEEP/K.TXT", "kept");
}

std::string RemoveTopKeys(const std::string& root) {
  std::vector<std::string> order = ScanOrder(root);
  size_t index = 0;
  while (index < order.size() && order[index] != TopName) ++index;
  EXPECT_LT(index, order.size());
  return OpenRemoveMenu + "t" + KeysToTag({index}) + "<Esc>ryy" + LeaveFromMenu;
}

KavrolRun RemoveTop(const std::string& root, const std::string& log) {
  std::vector<std::string> arguments = HeadlessRun(RemoveTopKeys(root), {"-d", "C=" + root});
  arguments.insert(arguments.begin(), {"--trash", "--no-limits", "--log", log});
  return RunKavrol(arguments, 60);
}

// Lists, restores and compares; `where` names the case.
void TrashAndRestore(const std::string& root, const std::string& log) {
  MakeTree(root);
  Tree before = TreeOf(root);
  KavrolRun run = RemoveTop(root, log);
  ASSERT_EQ(run.ExitCode, 0) << run.Stderr << run.Screen;
  struct stat status {};
  ASSERT_NE(lstat((root + "/" + TopName).c_str(), &status), 0) << "the tree is still there";
  EXPECT_EQ(ReadFile(root + "/KEEP/K.TXT"), "kept");
  // One line for the tree, and one for each file that went with it.
  std::string lines = ReadFile(log);
  size_t files = 0;
  for (const auto& [path, node] : before) files += node.Kind == 'f' && path.rfind(TopName + "/", 0) == 0;
  size_t withTree = 0;
  for (size_t at = lines.find("\"action\":\"file-trashed\""); at != std::string::npos;
       at = lines.find("\"action\":\"file-trashed\"", at + 1)) {
    ++withTree;
  }
  EXPECT_EQ(withTree, files) << lines;
  EXPECT_NE(lines.find("\"action\":\"directory-trashed\",\"name\":\"C:\\\\" + TopName + "\""), std::string::npos)
      << lines;
  EXPECT_NE(lines.find("\"with_tree\":\"C:\\\\" + TopName + "\""), std::string::npos) << lines;

  std::string original = root + "/" + TopName;
  std::string listed = Shell("cd " + Quoted(root) + " && trash-list");
  EXPECT_NE(listed.find(" " + original + "\n"), std::string::npos) << listed;
  std::string restored = Shell("cd " + Quoted(root) + " && echo 0 | trash-restore " + Quoted(original));
  ASSERT_EQ(lstat(original.c_str(), &status), 0) << restored;
  // The trash itself stays at the top of the file system, empty.
  Tree after = TreeOf(root);
  std::erase_if(after, [](const auto& entry) {
    return entry.first.rfind(".Trash", 0) == 0 && entry.second.Kind == 'd';
  });
  EXPECT_EQ(after, before);
  EXPECT_EQ(NoteOf(original + "/PLAIN.TXT"), "kept");
  EXPECT_TRUE(IsReadOnly(original + "/RO.TXT"));
  // Nothing of it left in a trash.
  EXPECT_EQ(Shell("cd " + Quoted(root) + " && trash-list").find(original), std::string::npos);
}

TEST(TrashCli, ATreeOnTheHomeFileSystemIsListedAndRestoredAsItStood) {
  if (!TrashToolsPresent()) GTEST_SKIP() << "trash-cli is not installed";
  FaultDrives drives;
  PrivateHome home(drives.Root / "home");
  TrashAndRestore(drives.Source, drives.Root / "log.jsonl");
  // The home trash took it.
  EXPECT_NE(ReadFile(drives.Root / "log.jsonl").find("\"trash\":\"" + drives.Root.Path + "/home/.local/share/Trash\""),
            std::string::npos);
}

TEST(TrashCli, ATreeOnAnotherFileSystemGoesToTheTrashAtItsTop) {
  if (!TrashToolsPresent()) GTEST_SKIP() << "trash-cli is not installed";
  FaultDrives drives;
  PrivateHome home(drives.Root / "home");
  ScratchMount mount;
  MOUNT_OR_SKIP(MountTmpfs(mount, drives.Source, 16 << 20, mountReason_));
  TrashAndRestore(drives.Source, drives.Root / "log.jsonl");
  EXPECT_NE(ReadFile(drives.Root / "log.jsonl").find("\"trash\":\"" + drives.Source + "/.Trash-" +
                                                      std::to_string(geteuid()) + "\""),
            std::string::npos);
  struct stat status {};
  EXPECT_NE(lstat((drives.Root / "home/.local/share/Trash").c_str(), &status), 0);
}

TEST(TrashCli, AFileSystemWithoutAUsableTrashKeepsTheTree) {
  FaultDrives drives;
  PrivateHome home(drives.Root / "home");
  ScratchMount mount;
  MOUNT_OR_SKIP(MountTmpfs(mount, drives.Source, 16 << 20, mountReason_));
  MakeTree(drives.Source);
  // Where the trash of the file system would be made stands a file.
  WriteFile(drives.InSource(".Trash-" + std::to_string(geteuid())), "in the way");
  Tree before = TreeOf(drives.Source);
  KavrolRun run = RemoveTop(drives.Source, drives.Root / "log.jsonl");
  ASSERT_EQ(run.ExitCode, 0) << run.Stderr << run.Screen;
  EXPECT_EQ(TreeOf(drives.Source), before);
  std::string log = ReadFile(drives.Root / "log.jsonl");
  EXPECT_NE(log.find("\"action\":\"error\",\"code\":5,\"text\":\"UNABLE TO REMOVE DIRECTORY\""), std::string::npos)
      << log;
  EXPECT_EQ(log.find("-trashed\""), std::string::npos) << log;
}

}  // namespace
