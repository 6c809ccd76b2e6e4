// SPDX-License-Identifier: MIT
// Mirrors with the update option and mirrors of files with several names:
// what the target holds afterwards, which targets were left as they stood
// (the same inode and change time), and the screens of the run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <utility>

#include "dirtables/program_flags.h"
#include "mirror/disk_statistics.h"
#include "mirror/file_copier.h"
#include "mirror/transfer_driver.h"
#include "mirror_fixture.h"
#include "platform/dos/files/dos_attributes.h"
#include "platform/dos/files/unchanged_targets.h"

using namespace mirror_test;

namespace {

// Fills the list from index 1 with the tag marks left in place, and leaves SourceNext one past the
// last entry.
void SetSourceList(const std::vector<std::string>& entries) {
  SourceNext = 1;
  MarkedCount = 0;
  for (const std::string& entry : entries) {
    SourceList.Entry[SourceNext++] = entry;
    if (entry[0] == TagMark) ++MarkedCount;
  }
}

// 4 shifted by 30 is 4,294,967,296 bytes, too much for a 32-bit int, hence the int64_t. A fixed
// value keeps the free space shown on the screen the same from run to run, whatever the host disk
// does.
int64_t FixedFree(uint8_t) { return int64_t{4} << 30; }

// Every screen the copier shows after a block, and the last one.
using Screen = std::vector<uint8_t>;
// Grows with each Transfer, so a test that compares screens clears it first.
std::vector<Screen> Screens;
Screen TakeScreen() {
  Screen cells;
  // Each cell gives two bytes, character then attribute, so two screens are equal only if their
  // colours are too.
  for (int row = 1; row <= ScreenRows; ++row) {
    for (int column = 1; column <= ScreenColumns; ++column) {
      cells.push_back(ScreenCharAt(column, row));
      cells.push_back(ScreenAttrAt(column, row));
    }
  }
  return cells;
}
void NoteScreen() { Screens.push_back(TakeScreen()); }

// Transfers the tagged directories of E: to F: (host directories given),
// with or without the update option, the free space fixed.
void Transfer(const std::string& source, const std::string& target,
              const std::vector<std::string>& entries, bool update, bool xattrAt = true) {
  // The directories, as the comparison before the transfer makes them.
  for (const std::string& entry : entries) {
    // Drops the mark, the drive letter and the colon, so each entry must be tagged: "*E:\D\SUB"
    // leaves "\D\SUB", then "/D/SUB". The doubled slash in the joined path counts as one.
    std::string below = entry.substr(3);
    std::replace(below.begin(), below.end(), '\\', '/');
    MakeDirs(target + "/" + below);
  }
  StartMirror(source, target);
  UpdateTargets = update;
  // Chooses whether extended attributes are read by file name or through the opened file, so that
  // tests can cover both ways.
  UseXattrAt = xattrAt;
  SetSourceList(entries);
  TargetDir = "";
  IncludeRoot = false;
  FreeSpaceReader = FixedFree;
  CopyBlockHook = NoteScreen;
  TransferTagged();
  CopyBlockHook = nullptr;
  // Puts the real reader back, so that the fixed figure does not reach later tests.
  FreeSpaceReader = DiskFree;
  // Taken after the transfer has returned, so each call adds at least this one screen.
  Screens.push_back(TakeScreen());
}

// lstat describes a symbolic link itself and not the file it points to. For a path that does not
// exist the zeros remain, so its inode number of 0 matches no real file.
struct stat Status(const std::string& path) {
  struct stat status {};
  lstat(path.c_str(), &status);
  return status;
}

std::string Xattrs(const std::string& path) {
  std::array<char, 4096> names{};
  // The names come back to back, each ended by a zero byte. On an error the length is negative,
  // the loop does not run and the result is empty.
  ssize_t length = llistxattr(path.c_str(), names.data(), names.size());
  std::vector<std::string> all;
  for (ssize_t at = 0; at < length;) {
    std::string name = names.data() + at;
    // Steps over the name and its zero byte: "user.note" moves on by 10.
    at += static_cast<ssize_t>(name.size()) + 1;
    // This label is set by the host's security policy and not by the mirror, so it may differ
    // between two files that are otherwise alike.
    if (name == "security.selinux") continue;
    std::array<char, 1024> value{};
    ssize_t size = lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
    // A value that cannot be read gives a negative size, which is taken as an empty value.
    all.push_back(name + "=" + std::string(value.data(), static_cast<size_t>(std::max<ssize_t>(size, 0))));
  }
  // The system promises no order for the names, so they are sorted to make two files comparable.
  std::sort(all.begin(), all.end());
  std::string text;
  for (const std::string& item : all) text += item + ";";
  return text;
}

// What a target file holds that a mirror gives it.
std::string Described(const std::string& path) {
  // Leaves out the inode and change time, which differ between any two files. What remains can be
  // compared between a target and its reference copy.
  struct stat status = Status(path);
  std::ostringstream text;
  // A directory in the file's place stays as it was made.
  if (S_ISDIR(status.st_mode)) return "directory";
  // The mask keeps all 16 mode bits, the file type along with the permissions, so a link never
  // equals a regular file.
  text << std::oct << (status.st_mode & 0177777) << std::dec << " " << status.st_size << " "
       << status.st_mtim.tv_sec << "." << status.st_mtim.tv_nsec << " " << Xattrs(path) << " ";
  // A hash stands for the content to keep a failure message short. Only regular files are read, so
  // a link is not followed here.
  if (S_ISREG(status.st_mode)) text << std::hash<std::string>{}(ReadFile(path));
  return text.str();
}

void SetXattr(const std::string& path, const char* name, const std::string& value) {
  ASSERT_EQ(setxattr(path.c_str(), name, value.data(), value.size(), 0), 0) << path << " " << name;
}

constexpr time_t SourceSeconds = 1300000000;
// Not a round number, so a copy that keeps only whole seconds or microseconds is noticed.
constexpr long SourceNanoseconds = 123456789;

// The source file D/F.DAT: 100,000 bytes (two blocks), a time with
// nanoseconds, a user attribute unless `bare` (a file without extended
// attributes is opened for reading only when it is read); read-only when
// asked.
void MakeSource(const std::string& root, bool readOnly, bool bare = false) {
  // The order matters: the attribute is set while the file is still writable, and the time comes
  // last because writing the content changes it.
  std::string path = root + "/D/F.DAT";
  WriteFile(path, Pattern(100000));
  if (!bare) SetXattr(path, "user.note", "kept");
  chmod(path.c_str(), readOnly ? 0444 : 0640);
  SetModified(path, SourceSeconds, SourceNanoseconds);
}

// The target as a full mirror leaves it, then changed by `change`.
struct TargetState {
  const char* Name;
  bool ReadOnlySource;
  // Takes the roots of source and target, and is called twice per case, for the tested target and
  // for the reference.
  std::function<void(const std::string& source, const std::string& target)> Make;
  bool Kept;  // the update leaves the target as it stands
};

// Has the parameters of TargetState::Make, so the table can name it directly for the cases that
// change nothing.
void MirrorOnce(const std::string& source, const std::string& target) {
  Transfer(source, target, {"*E:\\D"}, false);
}

std::string FileIn(const std::string& root) { return root + "/D/F.DAT"; }

// Each case that starts from a finished mirror changes one property and leaves the others equal,
// so a comparison that overlooks this property keeps the target and fails. Where the change could
// move the modification time, the time is set back.
const TargetState TargetStates[] = {
    {"missing", false, [](const std::string&, const std::string& t) { MakeDirs(t + "/D"); }, false},
    {"same", false, MirrorOnce, true},
    {"same, read-only", true, MirrorOnce, true},
    {"older",
     false,
     [](const std::string& s, const std::string& t) {
       MirrorOnce(s, t);
       SetModified(FileIn(t), SourceSeconds - 10, SourceNanoseconds);
     },
     false},
    {"newer",
     false,
     [](const std::string& s, const std::string& t) {
       MirrorOnce(s, t);
       // A target newer than its source is replaced too: times must be equal, and being newer is
       // not enough.
       SetModified(FileIn(t), SourceSeconds + 10, 0);
     },
     false},
    {"a nanosecond apart",
     false,
     [](const std::string& s, const std::string& t) {
       MirrorOnce(s, t);
       // 123456790 against 123456789, so the comparison has to go down to the last nanosecond.
       SetModified(FileIn(t), SourceSeconds, SourceNanoseconds + 1);
     },
     false},
    {"other size",
     false,
     [](const std::string& s, const std::string& t) {
       MirrorOnce(s, t);
       // One byte short of the source's 100,000. Truncating also changes the modification time,
       // which the next line restores so that only the size differs.
       truncate(FileIn(t).c_str(), 99999);
       SetModified(FileIn(t), SourceSeconds, SourceNanoseconds);
     },
     false},
    {"other attributes",
     false,
     [](const std::string& s, const std::string& t) {
       MirrorOnce(s, t);
       SetXattr(FileIn(t), DosAttributeXattr, "0x26");
       SetModified(FileIn(t), SourceSeconds, SourceNanoseconds);
     },
     false},
    {"other mode",
     false,
     [](const std::string& s, const std::string& t) {
       MirrorOnce(s, t);
       // Differs from the source's 0640 only in the read bit for others. chmod leaves the
       // modification time alone, so it need not be restored.
       chmod(FileIn(t).c_str(), 0644);
     },
     false},
    {"other xattr value",
     false,
     [](const std::string& s, const std::string& t) {
       MirrorOnce(s, t);
       // When the source is bare, the mirror has no such attribute and this call adds it, so the
       // target differs in that pass as well.
       SetXattr(FileIn(t), "user.note", "changed");
     },
     false},
    {"an xattr more",
     false,
     [](const std::string& s, const std::string& t) {
       MirrorOnce(s, t);
       SetXattr(FileIn(t), "user.more", "x");
     },
     false},
    {"other ACL",
     false,
     [](const std::string& s, const std::string& t) {
       MirrorOnce(s, t);
       // Adds an entry for one named user, which the plain mode bits do not show. The test needs
       // the setfacl tool on the host.
       ASSERT_EQ(std::system(("setfacl -m u:nobody:r '" + FileIn(t) + "'").c_str()), 0);
       // Makes sure the mode is the source's 0640 again, so that the ACL is the only difference
       // left.
       chmod(FileIn(t).c_str(), 0640);
     },
     false},
    {"read-only, source not",
     false,
     [](const std::string& s, const std::string& t) {
       MirrorOnce(s, t);
       // Also takes away the owner's write permission, so both the update and the full mirror have
       // to replace a target that is read-only.
       chmod(FileIn(t).c_str(), 0440);
     },
     false},
    {"a link to a file",
     false,
     [](const std::string&, const std::string& t) {
       WriteFile(t + "/D/OTHER", Pattern(100000));
       // The file behind the link has the source's size and time. An update that followed the link
       // would find these equal, yet the link must be replaced.
       SetModified(t + "/D/OTHER", SourceSeconds, SourceNanoseconds);
       symlink("OTHER", FileIn(t).c_str());
     },
     false},
    {"a directory",
     false,
     [](const std::string&, const std::string& t) { MakeDirs(FileIn(t)); },
     true},
};

TEST(UpdateMirror, EachTargetStateEndsAsAFullMirrorLeavesItAndOnlyUnchangedOnesAreKept) {
  // Three passes over the table: both ways of reading attributes with a source that has one, and
  // reading by name with a source that has none.
  for (auto [xattrAt, bare] : {std::pair{true, false}, std::pair{false, false}, std::pair{true, true}}) {
    for (const TargetState& state : TargetStates) {
      SCOPED_TRACE(state.Name);
      SCOPED_TRACE(xattrAt ? "attributes read by name" : "attributes read through the opened file");
      SCOPED_TRACE(bare ? "a source without extended attributes" : "a source with a user attribute");
      MirrorDrives drives;
      MakeSource(drives.Source, state.ReadOnlySource, bare);
      // The reference starts from the same state as the target but is mirrored without the update
      // option, so it shows what the update has to arrive at.
      std::string full = drives.Root / "full";
      MakeDirs(full);
      state.Make(drives.Source, drives.Target);
      state.Make(drives.Source, full);
      struct stat before = Status(FileIn(drives.Target));
      // Change times move on only with the clock's tick.
      usleep(20000);
      Transfer(drives.Source, drives.Target, {"*E:\\D"}, true, xattrAt);
      Transfer(drives.Source, full, {"*E:\\D"}, false, xattrAt);
      struct stat after = Status(FileIn(drives.Target));
      // A replaced file gets another inode, and one changed in place gets a new change time. The
      // target counts as kept only if neither happened.
      bool kept = after.st_ino == before.st_ino && after.st_ctim.tv_sec == before.st_ctim.tv_sec &&
                  after.st_ctim.tv_nsec == before.st_ctim.tv_nsec;
      EXPECT_EQ(kept, state.Kept);
      // Holds for kept targets too: leaving one alone must give the same result as copying it
      // again.
      EXPECT_EQ(Described(FileIn(drives.Target)), Described(FileIn(full)));
      EXPECT_TRUE(Temporaries(drives.Target + "/D").empty());
      chmod(FileIn(drives.Target).c_str(), 0644);
      chmod(FileIn(full).c_str(), 0644);
    }
  }
}

// Records a limit of the update option: it does not compare contents, so a change that keeps size,
// time and attributes goes unnoticed until a full mirror.
TEST(UpdateMirror, ADifferentContentOfTheSameSizeAndTimeIsNotSeen) {
  MirrorDrives drives;
  MakeSource(drives.Source, false);
  MirrorOnce(drives.Source, drives.Target);
  std::string other = Pattern(100000);
  // One byte replaced in place, so the size stays at 100,000.
  other[500] = '#';
  WriteFile(FileIn(drives.Target), other);
  SetModified(FileIn(drives.Target), SourceSeconds, SourceNanoseconds);
  Transfer(drives.Source, drives.Target, {"*E:\\D"}, true);
  // Compared inside EXPECT_TRUE so that a failure does not print 100,000 bytes.
  EXPECT_TRUE(ReadFile(FileIn(drives.Target)) == other);
  Transfer(drives.Source, drives.Target, {"*E:\\D"}, false);
  EXPECT_TRUE(ReadFile(FileIn(drives.Target)) == Pattern(100000));
}

// A tree of every kind of file the status screen treats its own way.
void MakeScreenTree(const std::string& root) {
  WriteFile(root + "/D/EMPTY", "");
  WriteFile(root + "/D/ONEBUF.BIN", Pattern(62080));
  WriteFile(root + "/D/LARGE.BIN", Pattern(150000));
  WriteFile(root + "/D/RO.COM", Pattern(4000));
  SetHostAttributes(root + "/D/RO.COM", AttrReadOnly | AttrArchive);
  WriteFile(root + "/D/IO.SYS", Pattern(2000));
  SetHostAttributes(root + "/D/IO.SYS", AttrHidden | AttrSystem);
  WriteFile(root + "/D/.profile", "x");
  WriteFile(root + "/D/SUB/A.TXT", "a");
  WriteFile(root + "/D/SUB/B.TXT", Pattern(70000));
  // The two names lie in different tagged directories, so the link has to be carried from one
  // directory to the next. B.TXT must be written before it can be linked.
  link((root + "/D/SUB/B.TXT").c_str(), (root + "/D/LINKED.TXT").c_str());
}

TEST(UpdateMirror, OverAnUnchangedTreeEveryScreenAndEventIsAsWithoutIt) {
  MirrorDrives drives;
  MakeScreenTree(drives.Source);
  const std::vector<std::string> entries = {"*E:\\D", "*E:\\D\\SUB"};
  // Fills the target first, so that both compared runs start from a finished mirror.
  Transfer(drives.Source, drives.Target, entries, false);
  struct Seen {
    std::vector<Screen> Screens;
    std::vector<Sound> Tones;
    std::vector<unsigned> Waits;
  };
  // Indexed by the update flag: 0 is the full run, 1 the run with the option.
  Seen seen[2];
  for (bool update : {false, true}) {
    // Drops the screens of the run before, so each half holds only its own.
    Screens.clear();
    struct stat before = Status(drives.InTarget("D/LARGE.BIN"));
    struct stat linked = Status(drives.InTarget("D/SUB/B.TXT"));
    Transfer(drives.Source, drives.Target, entries, update);
    seen[update] = {Screens, LoggedTones(), LoggedWaits()};
    // With the update option the targets stood as they were.
    EXPECT_EQ(Status(drives.InTarget("D/LARGE.BIN")).st_ino == before.st_ino, update);
    // Both runs must leave the two names on one file, whether it was copied again or kept.
    EXPECT_EQ(Status(drives.InTarget("D/SUB/B.TXT")).st_ino, Status(drives.InTarget("D/LINKED.TXT")).st_ino);
    if (update) {
      EXPECT_EQ(Status(drives.InTarget("D/SUB/B.TXT")).st_ino, linked.st_ino);
    }
  }
  // Stops the test on different counts, so the loop below cannot read past the shorter list.
  ASSERT_EQ(seen[0].Screens.size(), seen[1].Screens.size());
  for (size_t index = 0; index < seen[0].Screens.size(); ++index) {
    EXPECT_TRUE(seen[0].Screens[index] == seen[1].Screens[index]) << "screen " << index;
  }
  EXPECT_EQ(seen[0].Tones, seen[1].Tones);
  EXPECT_EQ(seen[0].Waits, seen[1].Waits);
  // Guards against an empty comparison: without the hook, each run would hold only its final
  // screen and the two could match too easily.
  EXPECT_GE(seen[0].Screens.size(), 5u);
}

// The names of a tree's regular files grouped by the file they name.
std::set<std::set<std::string>> InodeGroups(const std::string& root) {
  // Keyed by device and inode together, because an inode number is unique only within one file
  // system.
  std::map<std::pair<dev_t, ino_t>, std::set<std::string>> groups;
  for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
    // is_regular_file follows symbolic links, so a link to a file has to be excluded separately.
    if (!item.is_regular_file() || item.is_symlink()) continue;
    struct stat status = Status(item.path().string());
    // Cuts off the root and one slash, so the root must be given without a slash at its end.
    groups[{status.st_dev, status.st_ino}].insert(item.path().string().substr(root.size() + 1));
  }
  // The inode numbers are dropped and only the groups of names remain, which lets two trees be
  // compared. MakeLinkedTree gives {A/ONE, A/TWO, B/THREE}, {A/RO, B/RO2} and {B/ALONE}.
  std::set<std::set<std::string>> result;
  for (const auto& [file, names] : groups) result.insert(names);
  return result;
}

void CopyAsArchive(const std::string& source, const std::string& target) {
  // The "/." copies what is in the source, names with a leading dot included, and not the
  // directory itself. One call for the whole tree is needed, since cp keeps links only among the
  // files of a single call.
  std::string command = "cp -a '" + source + "/.' '" + target + "/'";
  ASSERT_EQ(std::system(command.c_str()), 0);
}

// Names of one file in one tagged tree and across two, read-only ones too.
void MakeLinkedTree(const std::string& root) {
  WriteFile(root + "/A/ONE", Pattern(100000));
  link((root + "/A/ONE").c_str(), (root + "/A/TWO").c_str());
  // Needs directory B to exist already, which is why the tests make it before calling this
  // function.
  link((root + "/A/ONE").c_str(), (root + "/B/THREE").c_str());
  WriteFile(root + "/A/RO", "read-only");
  SetHostAttributes(root + "/A/RO", AttrReadOnly | AttrArchive);
  // Attributes belong to the file and not to the name, so RO2 is read-only as well.
  link((root + "/A/RO").c_str(), (root + "/B/RO2").c_str());
  WriteFile(root + "/B/ALONE", "alone");
}

TEST(HardLinks, NamesOfOneSourceFileBecomeNamesOfOneTargetFileAsCpGivesThem) {
  MirrorDrives drives;
  MakeDirs(drives.InSource("B"));
  MakeLinkedTree(drives.Source);
  std::string reference = drives.Root / "reference";
  MakeDirs(reference);
  CopyAsArchive(drives.Source, reference);
  // The full run comes first and fills the target, so the update run meets files that are already
  // linked.
  for (bool update : {false, true}) {
    SCOPED_TRACE(update ? "update" : "full");
    Transfer(drives.Source, drives.Target, {"*E:\\A", "*E:\\B"}, update);
    EXPECT_EQ(InodeGroups(drives.Target), InodeGroups(reference));
    EXPECT_TRUE(ReadFile(drives.InTarget("B/THREE")) == Pattern(100000));
    EXPECT_EQ(HostAttributes(drives.InTarget("B/RO2")), AttrReadOnly | AttrArchive);
    EXPECT_TRUE(Temporaries(drives.InTarget("A")).empty());
    EXPECT_TRUE(Temporaries(drives.InTarget("B")).empty());
  }
  // With the update option a target that has the links already stays.
  struct stat before = Status(drives.InTarget("B/THREE"));
  // Lets the clock that stamps change times move on, so that a target touched by the next run
  // would show a different time.
  usleep(20000);
  Transfer(drives.Source, drives.Target, {"*E:\\A", "*E:\\B"}, true);
  struct stat after = Status(drives.InTarget("B/THREE"));
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_TRUE(SameTime(after.st_ctim, before.st_ctim));
  // A target whose names are separate files gets them linked.
  unlink(drives.InTarget("A/TWO").c_str());
  // The new file has the right content but an inode of its own. An update that looks at each name
  // alone could leave it separate, and the groups would then differ from the reference.
  WriteFile(drives.InTarget("A/TWO"), Pattern(100000));
  Transfer(drives.Source, drives.Target, {"*E:\\A", "*E:\\B"}, true);
  EXPECT_EQ(InodeGroups(drives.Target), InodeGroups(reference));
}

// Runs the program itself on scripted keys instead of calling TransferTagged. The target is not
// emptied between options, so the two update runs work on a tree that is already linked.
TEST(HardLinks, TheWholeJobKeepsThemWithAndWithoutLimitsAndWithTheUpdateOption) {
  MirrorDrives drives;
  MakeDirs(drives.InSource("B"));
  MakeLinkedTree(drives.Source);
  std::string reference = drives.Root / "reference";
  MakeDirs(reference);
  CopyAsArchive(drives.Source, reference);
  for (const char* option : {"--no-limits", "--update", "-u"}) {
    SCOPED_TRACE(option);
    KavrolRun run = RunKavrol({"--headless", "--no-wait", option, "--keys", "xmefgmy<Idle><Esc><Esc>y", "-d",
                               "E=" + drives.Source, "-d", "F=" + drives.Target});
    EXPECT_EQ(run.ExitCode, 0) << run.Stderr;
    EXPECT_EQ(InodeGroups(drives.Target), InodeGroups(reference));
  }
}

TEST(HardLinks, AcrossTwoTargetFileSystemsEachHoldsOneFileOfTheNames) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs in a mount namespace needs root";
  // Being root is not enough everywhere, for a container may still forbid a new namespace, so it
  // is tried out first.
  if (std::system("unshare -m true 2>/dev/null") != 0) GTEST_SKIP() << "unshare -m is not available";
  MirrorDrives drives;
  MakeDirs(drives.InSource("B"));
  MakeLinkedTree(drives.Source);
  // A second name in B, so that the file system mounted there has a link of its own to keep.
  link(drives.InSource("A/ONE").c_str(), drives.InSource("B/FOUR").c_str());
  std::string reference = drives.Root / "reference";
  MakeDirs(reference + "/B");
  // Both B directories must exist before the script, since they are its mount points.
  MakeDirs(drives.InTarget("B"));
  // In a mount namespace of its own: B of both targets on tmpfs, kavrol's
  // mirror and cp -a's copy, and each tree's files by device and inode.
  std::string list = drives.Root / "groups";
  // The mounts vanish with the namespace, so the script lists the files itself and writes the list
  // to a place outside the mounts. The "true" after cp lets the script go on although cp fails for
  // names it cannot link across file systems.
  std::string script =
      "mount -t tmpfs none '" + drives.InTarget("B") + "' && mount -t tmpfs none '" + reference +
      "/B' && '" KAVROL_BINARY "' --headless --no-wait --quiet --keys 'xmefgmy<Idle><Esc><Esc>y' -d 'E=" +
      drives.Source + "' -d 'F=" + drives.Target + "' >/dev/null && { cp -a '" + drives.Source + "/.' '" +
      reference + "/' 2>/dev/null; true; } && (cd '" + drives.Target +
      "' && find . -type f -printf 'kavrol %D:%i %P\\n') > '" + list + "' && (cd '" + reference +
      "' && find . -type f -printf 'cp %D:%i %P\\n') >> '" + list + "'";
  // The script stands inside double quotes for the outer shell, so it may use only single quotes
  // itself.
  ASSERT_EQ(std::system(("unshare -m sh -c \"" + script + "\"").c_str()), 0) << script;
  // Tool, then device and inode, then the names of that file. Reading splits at white space, so no
  // name in the tree may contain any.
  std::map<std::string, std::map<std::string, std::set<std::string>>> byTool;
  std::istringstream lines(ReadFile(list));
  std::string tool, file, name;
  while (lines >> tool >> file >> name) byTool[tool][file].insert(name);
  auto groups = [&](const std::string& which) {
    std::set<std::set<std::string>> result;
    for (const auto& [inode, names] : byTool[which]) result.insert(names);
    return result;
  };
  // Each file system holds one file of the names on it.
  const std::set<std::set<std::string>> wanted = {
      {"A/ONE", "A/TWO"}, {"B/THREE", "B/FOUR"}, {"A/RO"}, {"B/RO2"}, {"B/ALONE"}};
  EXPECT_EQ(groups("kavrol"), wanted);
  // cp -a links the names it can and gives no file at all for a name whose
  // first copy is on the other file system: each of its groups lies within
  // one of the mirror's.
  std::set<std::set<std::string>> mirrored = groups("kavrol");
  for (const std::set<std::string>& copied : groups("cp")) {
    // std::includes needs both ranges sorted, which std::set guarantees.
    bool within = std::any_of(mirrored.begin(), mirrored.end(), [&](const std::set<std::string>& names) {
      return std::includes(names.begin(), names.end(), copied.begin(), copied.end());
    });
    EXPECT_TRUE(within) << *copied.begin();
  }
  // With no lines from cp the loop above would pass without checking a single group.
  EXPECT_FALSE(groups("cp").empty());
}

}  // namespace
