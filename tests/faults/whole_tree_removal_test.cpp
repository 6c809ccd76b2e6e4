// SPDX-License-Identifier: MIT
// A removal takes a tagged tree whole, as rm -r does: entries the program
// never shows (links of every kind, FIFOs, sockets, device nodes) go as
// names, never opened or followed; what a link points to stays, and nothing
// outside the tree changes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "faults/fault_fixture.h"
#include "mirror/mirror_fixture.h"

using namespace faults_test;

namespace {

// The target is stored as text and not looked up, so a relative one is resolved from the link's
// own directory and a missing one still gives a link. A failed assertion here returns only from
// this helper; the calling test runs on.
void MakeLink(const std::string& target, const std::string& path) {
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
}

// bind makes the socket's name in the file system and close leaves that name behind, so the
// removal meets a socket entry that no process holds open.
void MakeSocket(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address {};
  address.sun_family = AF_UNIX;
  // Strictly less, because the copy below takes the ending zero as well: size() + 1 bytes must fit
  // into sun_path.
  ASSERT_LT(path.size(), sizeof address.sun_path) << path;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
  close(fd);
}

bool AnyBelow(const Tree& tree, const std::string& prefix) {
  for (const auto& [path, node] : tree) {
    // The added slash keeps siblings out: for "TREE", the path "TREE/SUB" counts but "TREE2" does
    // not.
    if (path == prefix || path.rfind(prefix + "/", 0) == 0) return true;
  }
  return false;
}

TEST(WholeTreeRemoval, EveryKindOfEntryGoesAndNothingOutsideChanges) {
  FaultDrives drives;
  WriteFile(drives.InOutside("victim/FILE.TXT"), "outside file");
  WriteFile(drives.InOutside("victim/deeper/INNER.TXT"), "inside the outside");
  WriteFile(drives.InSource("KEEP/K.TXT"), "kept");
  std::string tree = drives.InSource("TREE");
  WriteFile(tree + "/PLAIN.TXT", "plain");
  WriteFile(tree + "/RO.COM", "read-only system");
  SetDosAttributes(tree + "/RO.COM", AttrReadOnly | AttrSystem | AttrHidden);
  WriteFile(tree + "/SUB/S.TXT", "s");
  // Links to files in the same directory, each way round in the listing.
  for (const char* pair : {"a", "b", "c", "d"}) {
    std::string name(pair);
    WriteFile(tree + "/T" + name + ".TXT", "target " + name);
    MakeLink("T" + name + ".TXT", tree + "/L" + name + ".TXT");
  }
  MakeLink("SUB", tree + "/DIRLINK");
  MakeLink(drives.InOutside("victim"), tree + "/OUTDIR");
  MakeLink(drives.InOutside("victim/FILE.TXT"), tree + "/OUTFILE.TXT");
  MakeLink("../KEEP/K.TXT", tree + "/SUB/KEEPLINK.TXT");
  MakeLink(tree + "/nowhere", tree + "/DANGLING");
  ASSERT_EQ(mkfifo((tree + "/FIFO").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo((tree + "/SUB/FIFO2").c_str(), 0644), 0);
  MakeSocket(tree + "/SOCKET");
  // A second name for the outside file's inode: unlinking it leaves the file, but a write or
  // truncation through it would change victim/FILE.TXT, which is read back at the end.
  ASSERT_EQ(link(drives.InOutside("victim/FILE.TXT").c_str(), (tree + "/HARD.TXT").c_str()), 0);
  // mknod is tried only as root, and its failure does not fail the test; the result is kept for
  // the skip at the end.
  bool devices = geteuid() == 0 && mknod((tree + "/DEVICE").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
  Tree outside = TreeOf(drives.Outside);
  Tree keep = TreeOf(drives.InSource("KEEP"));
  std::vector<std::string> order = ScanOrder(drives.Source);
  // KeysToTag takes positions in the scan order, so TREE's is looked up. Without a match treeIndex
  // stops at order.size() and the assertion ends the test before the program is started.
  size_t treeIndex = 0;
  while (treeIndex < order.size() && order[treeIndex] != "TREE") ++treeIndex;
  ASSERT_LT(treeIndex, order.size());

  KavrolRun run = RunKavrol(HeadlessRun(OpenRemoveMenu + "t" + KeysToTag({treeIndex}) + "<Esc>ryy" +
                                            LeaveFromMenu,
                                        {"-d", "C=" + drives.Source}),
                            30);
  EXPECT_EQ(run.ExitCode, 0) << run.Stderr << run.Screen;
  Tree after = TreeOf(drives.Source);
  EXPECT_FALSE(AnyBelow(after, "TREE")) << ::testing::PrintToString(after);
  EXPECT_EQ(TreeOf(drives.InSource("KEEP")), keep);
  EXPECT_EQ(TreeOf(drives.Outside), outside);
  EXPECT_EQ(ReadFile(drives.InOutside("victim/FILE.TXT")), "outside file");
  // The skip comes after the checks, so a failure above still fails the test.
  if (!devices) GTEST_SKIP() << "no device node could be made (needs root); the rest passed";
}

}  // namespace
