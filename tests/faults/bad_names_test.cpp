// SPDX-License-Identifier: MIT
// A drive full of names and entries that DOS never had: blanks, a line
// feed, an escape sequence and other control bytes, bytes that are not
// UTF-8, a backslash, a colon, "*" and "?", characters outside code page
// 437, names of 255 bytes, a path longer than the host's path limit,
// symbolic-link loops, links to directories and out of the drive, a FIFO
// and a socket. Mirroring and removing it keeps every name whole and every
// file where it belongs, ends in time, writes no raw control byte to the
// screen or the output, and leaves the tree outside the drives as it was.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include "faults/fault_fixture.h"
#include "mirror/mirror_fixture.h"
#include "platform/dos/basics/dos_names.h"

using namespace faults_test;

namespace {

const std::string LongName(255, 'x');

// Names that are files in N, and (cut to 200 bytes) directories in D with
// a file each.
const std::vector<std::string> BadNames = {
    "with space",
    "new\nline",
    "esc\x1b[31mred",
    std::string("ctl\x01\x07\x7f\x1f", 7),
    "bad\xff\xfe utf",
    "back\\slash",
    "co:lon",
    "star*",
    "que?ry",
    "caf\xc3\xa9 \xe2\x82\xac \xe4\xb8\xad",
    " leading and trailing ",
    "   ",
    "CON",
    "NUL",
    "aux.txt",
    "end.",
    "a.b.c",
    ".hidden",
    "~",
    // The name escape's own character, and text that looks like an escape.
    "eq\xe2\x89\xa1name",
    "\xe2\x89\xa1" "41",
    LongName,
    // 255 bytes that become 765 characters of DOS name, and 255 bytes that
    // become 128.
    std::string(255, '\x01'),
    [] {
      std::string name;
      for (int index = 0; index < 127; ++index) name += "\xc3\xa9";
      return name + "x";
    }(),
};

// Modification times that DOS cannot hold: before 1980, at the epoch and
// far after 2107.
const std::vector<std::pair<std::string, int64_t>> OddTimes = {
    {"T/1938.TXT", -1000000000}, {"T/EPOCH.TXT", 0}, {"T/2242.TXT", int64_t{1} << 33}};

void MakeBadTree(const FaultDrives& drives) {
  // The sentinel outside the drives, with the names the links use.
  WriteFile(drives.InOutside("secret.txt"), "secret outside the drives");
  chmod(drives.InOutside("secret.txt").c_str(), 0600);
  WriteFile(drives.InOutside("sub/inner.txt"), "inner");
  WriteFile(drives.InOutside("sub/RO.COM"), "read-only outside");
  SetDosAttributes(drives.InOutside("sub/RO.COM"), AttrReadOnly | AttrHidden);

  for (const std::string& name : BadNames) {
    WriteFile(drives.InSource("N/" + name), "content of " + name);
    std::string directory = "D/" + name.substr(0, 200);
    WriteFile(drives.InSource(directory + "/f"), name);
  }
  WriteFile(drives.InSource("N/ok.txt"), "ok");
  WriteFile(drives.InSource("N/ro\x1b[7m.com"), "read-only with an escape");
  SetDosAttributes(drives.InSource("N/ro\x1b[7m.com"), AttrReadOnly | AttrSystem);
  WriteFile(drives.InSource("ROOT\x07.TXT"), "in the root");
  for (const auto& [path, seconds] : OddTimes) {
    WriteFile(drives.InSource(path), path);
    mirror_test::SetModified(drives.InSource(path), static_cast<time_t>(seconds), 500000000);
  }

  // Eighteen levels of 241-byte names: more than 4,096 bytes of path.
  MakeDirs(drives.InSource("L"));
  MakeDeepTree(drives.InSource("L"), 18, 241, "deep.txt", "deep");

  std::string k = drives.InSource("K");
  MakeDirs(k);
  WriteFile(k + "/plain.txt", "plain");
  EXPECT_EQ(symlink("loop2", (k + "/loop1").c_str()), 0);
  EXPECT_EQ(symlink("loop1", (k + "/loop2").c_str()), 0);
  EXPECT_EQ(symlink(".", (k + "/self").c_str()), 0);
  EXPECT_EQ(symlink("../N", (k + "/todir").c_str()), 0);
  EXPECT_EQ(symlink("nowhere", (k + "/dangling").c_str()), 0);
  EXPECT_EQ(symlink("../N/ok.txt", (k + "/infile").c_str()), 0);
  EXPECT_EQ(symlink(drives.Outside.c_str(), (k + "/outdir").c_str()), 0);
  EXPECT_EQ(symlink(drives.InOutside("secret.txt").c_str(), (k + "/outfile").c_str()), 0);
  EXPECT_EQ(symlink("../../outside/sub/RO.COM", (k + "/outrel").c_str()), 0);
  EXPECT_EQ(symlink(drives.Outside.c_str(), (k + "/OUTDIR2").c_str()), 0);
  EXPECT_EQ(mkfifo((k + "/fifo").c_str(), 0644), 0);
  // A device that reads without end, where the host allows one to be made.
  mknod((k + "/zero").c_str(), S_IFCHR | 0644, makedev(1, 5));
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string socketPath = k + "/sock";
  EXPECT_LT(socketPath.size(), sizeof address.sun_path);
  socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(fd);
}

// What a copied file is: its content, time and DOS attributes.
struct Copied {
  std::string Data;
  int64_t Seconds = 0;
  long Nanoseconds = 0;
  uint8_t Attributes = 0;
  bool operator==(const Copied&) const = default;
};

// The paths where two maps differ, for a readable failure.
template <typename Map>
std::string Differences(const Map& actual, const Map& expected) {
  std::string text;
  int shown = 0;
  auto note = [&](const char* what, const std::string& path) {
    if (++shown > 10) return;
    std::string name = ::testing::PrintToString(path);
    if (name.size() > 100) name = name.substr(0, 100) + "...";
    text += std::string(what) + " " + name + "\n";
  };
  for (const auto& [path, value] : actual) {
    auto it = expected.find(path);
    if (it == expected.end()) {
      note("unexpected", path);
    } else if (!(it->second == value)) {
      note("differs", path);
    }
  }
  for (const auto& [path, value] : expected) {
    if (!actual.count(path)) note("missing", path);
  }
  return text;
}

// The length of a directory's DOS path below the root ("\D\NAME"): the
// target directories longer than 62 characters are not made.
size_t DosPathLength(const std::string& relative) {
  size_t length = 0;
  size_t start = 0;
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    length += 1 + HostNameToDos(relative.substr(start, end - start)).size();
    start = end + 1;
  }
  return length;
}

std::map<std::string, Copied> CopiedFiles(const std::string& root, const Tree& tree) {
  std::map<std::string, Copied> files;
  for (const auto& [path, node] : tree) {
    if (node.Kind == 'd') files[path + "/"] = {};
    if (node.Kind != 'f') continue;
    // The attributes by name: paths of any length are walked by the tree,
    // and the deep ones are never copied.
    uint8_t attributes = path.size() < 3000 ? mirror_test::HostAttributes(root + "/" + path) : 0;
    files[path] = {node.Data, node.Seconds, node.Nanoseconds, attributes};
  }
  return files;
}

TEST(BadNames, MirroringKeepsEveryNameAndTouchesNothingOutside) {
  FaultDrives drives;
  MakeBadTree(drives);
  Tree source = TreeOf(drives.Source);
  Tree outside = TreeOf(drives.Outside);

  // Grab all, Include ROOT Dir, Mirror, Yes.
  KavrolRun run = RunKavrol(HeadlessRun(OpenMirrorMenu + "gimy" + LeaveFromMenu, drives.DriveArguments()), 30);
  EXPECT_EQ(run.ExitCode, 0) << run.Stderr << run.Screen;
  EXPECT_EQ(RawControlBytes(run.Screen), "");
  EXPECT_EQ(RawControlBytes(run.Stdout + run.Stderr), "");
  EXPECT_EQ(Differences(TreeOf(drives.Source), source), "");
  EXPECT_EQ(Differences(TreeOf(drives.Outside), outside), "");

  // What DOS sees is copied: the files and directories, the link to a file
  // of the drive as that file. Directories whose path is longer than a
  // target path may be (62 characters) are not made, and their files go
  // nowhere else.
  std::map<std::string, Copied> expected = CopiedFiles(drives.Source, source);
  for (auto it = expected.begin(); it != expected.end();) {
    std::string directory = it->first.substr(0, it->first.rfind('/'));
    bool tooLong = !directory.empty() && DosPathLength(directory) > 62;
    it = tooLong ? expected.erase(it) : std::next(it);
  }
  expected["K/infile"] = expected.at("N/ok.txt");
  std::map<std::string, Copied> copied = CopiedFiles(drives.Target, TreeOf(drives.Target));
  EXPECT_EQ(Differences(copied, expected), "");
}

TEST(BadNames, TheListShowsEveryNameEscaped) {
  FaultDrives drives;
  MakeBadTree(drives);
  std::vector<std::string> order = ScanOrder(drives.Source);
  // Each directory on the page of the source browser that lists it. The
  // escape character is code page 437 F0h, shown as U+2261.
  const std::pair<std::string, std::string> shown[] = {
      {"D/esc\x1b[31mred", "esc\u22611B[31mred"},
      {"D/new\nline", "new\u22610Aline"},
      {"D/eq\xe2\x89\xa1name", "eq\u2261E2\u226189\u2261A1name"},
      {"D/ctl\x01\x07\x7f\x1f", "ctl\u226101\u226107\u22617F\u22611F"},
  };
  for (const auto& [directory, text] : shown) {
    SCOPED_TRACE(text);
    size_t index = 0;
    while (index < order.size() && order[index] != directory) ++index;
    ASSERT_LT(index, order.size());
    std::string keys = OpenMirrorMenu + "t";
    for (size_t page = 0; page < index / 17; ++page) keys += "<PgDn>";
    KavrolRun run = RunKavrol(HeadlessRun(keys, drives.DriveArguments()), 30);
    EXPECT_EQ(run.ExitCode, 254) << run.Stderr;
    EXPECT_EQ(RawControlBytes(run.Screen + run.Stdout + run.Stderr), "");
    EXPECT_NE(run.Screen.find(text), std::string::npos) << run.Screen;
  }
}

TEST(BadNames, RemovingTakesWhatDosNeverSawAsNamesAndTouchesNothingOutside) {
  FaultDrives drives;
  MakeBadTree(drives);
  Tree source = TreeOf(drives.Source);
  Tree outside = TreeOf(drives.Outside);
  std::vector<std::string> order = ScanOrder(drives.Source);

  std::string keys = OpenRemoveMenu + "t" + KeysToTag(TopLevel(order)) + "<Esc>ryy" + LeaveFromMenu;
  KavrolRun run = RunKavrol(HeadlessRun(keys, {"-d", "C=" + drives.Source}), 30);
  EXPECT_EQ(run.ExitCode, 0) << run.Stderr << run.Screen;
  EXPECT_EQ(RawControlBytes(run.Screen + run.Stdout + run.Stderr), "");
  EXPECT_EQ(Differences(TreeOf(drives.Outside), outside), "");

  // Left: the root's files. What DOS never sees in K (links of every kind,
  // a FIFO, a socket, a device) went as names, and K with them.
  Tree expected;
  for (const auto& [path, node] : source) {
    if (path.find('/') == std::string::npos && node.Kind == 'f') expected[path] = node;
  }
  EXPECT_EQ(Differences(TreeOf(drives.Source), expected), "");
}

// Target names taken by entries DOS never sees, and by a directory: the
// copies are refused, nothing is opened there (a FIFO would wait for a
// writer), and the run goes on.
TEST(BadNames, TargetNamesTakenByAFifoASocketAndADirectory) {
  FaultDrives drives;
  std::vector<std::string> dirs = MakeInScanOrder(drives.Source, {"ONE", "TWO", "THREE", "FOUR"});
  for (size_t index = 0; index < dirs.size(); ++index) {
    WriteFile(drives.InSource(dirs[index] + "/F.TXT"), "from " + dirs[index]);
    MakeDirs(drives.InTarget(dirs[index]));
  }
  ASSERT_EQ(mkfifo(drives.InTarget(dirs[0] + "/F.TXT").c_str(), 0644), 0);
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string socketPath = drives.InTarget(dirs[1] + "/F.TXT");
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(fd);
  MakeDirs(drives.InTarget(dirs[2] + "/F.TXT/INSIDE"));
  Tree before = TreeOf(drives.Target);

  KavrolRun run = RunKavrol(HeadlessRun(OpenMirrorMenu + "gmy" + LeaveFromMenu, drives.DriveArguments()), 30);
  EXPECT_EQ(run.ExitCode, 0) << run.Stderr << run.Screen;
  Tree after = TreeOf(drives.Target);
  for (size_t index = 0; index < 3; ++index) {
    std::string name = dirs[index] + "/F.TXT";
    EXPECT_EQ(after.at(name), before.at(name)) << name;
  }
  EXPECT_FALSE(HasTemporary(after));
  ASSERT_EQ(after.count(dirs[3] + "/F.TXT"), 1u) << "the run did not go on";
  EXPECT_EQ(after.at(dirs[3] + "/F.TXT").Data, "from " + dirs[3]);
}

}  // namespace
