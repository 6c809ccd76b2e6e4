// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/xattr.h>
#include <sys/wait.h>
#include <signal.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/inotify.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "platform/dos/dos_fixture.h"
#include "platform/dos/basics/dos_services.h"
#include "platform/dos/basics/dos_times.h"
#include "platform/dos/commit/safe_replace.h"

namespace {

// Uses lstat, so a link is reported as itself and not as the file it points to. The result is not
// checked: a path that cannot be looked at comes back as the zeroed struct.
struct stat HostStatusOf(const std::string& path) {
  struct stat status {};
  lstat(path.c_str(), &status);
  return status;
}

// Drive C is the host directory c with an empty SUB in it. That is why listings of c in these
// tests hold SUB beside the test's own files, and listings of c/SUB start from nothing.
class SafeReplaceTest : public DosFixture {
 protected:
  void SetUp() override {
    DosFixture::SetUp();
    MapFixtureDrive('C', "c");
    MakeHostDir("c/SUB");
  }
  // The whole text goes in one block, so a short write fails the test. It is an EXPECT, so the
  // test still runs on to its commit or discard.
  void WriteText(DosFile& file, const std::string& text) {
    EXPECT_EQ(WriteBlock(file, text.data(), static_cast<uint32_t>(text.size())), text.size());
  }
};

// With a temporary that has no name (O_TMPFILE) and with a named one, as
// on a file system without those.
TEST_F(SafeReplaceTest, CommitPutsTheCopyOverTheTarget) {
  // Both turns share one directory. Each must therefore end with T alone in it, or the exact
  // listings of the second turn would not match.
  for (bool unnamed : {true, false}) {
  SCOPED_TRACE(unnamed ? "unnamed" : "named");
  UseUnnamedTemporaries = unnamed;
  WriteHostFile("c/SUB/T", "old");
  DosFile file;
  CreateReplacement(file, "\\SUB\\T", 1);
  ASSERT_EQ(ReadPendingError(), 0);
  EXPECT_TRUE(file.Replacement);
  if (unnamed) {
    // A file made with O_TMPFILE has no directory entry, so the listing shows just the old target
    // while the copy is being written.
    EXPECT_EQ(file.TemporaryName, "");
    EXPECT_EQ(HostNames("c/SUB"), std::vector<std::string>{"T"});
  } else {
    // The 18 characters are the 8 of the prefix and 10 more that tell temporaries apart. In the
    // expected listing the temporary stands before T because a dot sorts before a capital letter.
    EXPECT_EQ(file.TemporaryName.size(), 18u);
    EXPECT_EQ(file.TemporaryName.substr(0, 8), ".kavrol-");
    EXPECT_EQ(HostNames("c/SUB"), (std::vector<std::string>{file.TemporaryName, "T"}));
    // For the owner alone while it is written.
    EXPECT_EQ(HostStatusOf(Host("c/SUB/" + file.TemporaryName)).st_mode & 0777, 0600u);
  }
  WriteText(file, "new");
  // Until the commit the target is as it was.
  EXPECT_EQ(ReadHostFile("c/SUB/T"), "old");
  // A commit also ends the use of the file: the handle goes back to -1 and Replacement is cleared,
  // so the same DosFile can take the next create.
  CommitReplacement(file);
  EXPECT_EQ(ReadPendingError(), 0);
  EXPECT_EQ(file.Handle, -1);
  EXPECT_FALSE(file.Replacement);
  EXPECT_EQ(ReadHostFile("c/SUB/T"), "new");
  EXPECT_EQ(HostNames("c/SUB"), std::vector<std::string>{"T"});
  // A new target too.
  CreateReplacement(file, "\\SUB\\NEW", 1);
  WriteText(file, "fresh");
  CommitReplacement(file);
  EXPECT_EQ(ReadPendingError(), 0);
  EXPECT_EQ(ReadHostFile("c/SUB/NEW"), "fresh");
  // The file was closed by the commit before, so a second one has nothing to put in place and
  // reports that the file is not open.
  CommitReplacement(file);
  EXPECT_EQ(ReadPendingError(), DosFileNotOpen);
  // Takes NEW away so that the second turn finds SUB as the first one did.
  std::filesystem::remove(Host("c/SUB/NEW"));
  }
}

TEST_F(SafeReplaceTest, DiscardAndCloseLeaveTheTarget) {
  WriteHostFile("c/SUB/T", "old");
  DosFile file;
  CreateReplacement(file, "\\SUB\\T", 1);
  WriteText(file, "partial");
  DiscardReplacement(file);
  EXPECT_EQ(ReadPendingError(), 0);
  EXPECT_EQ(file.Handle, -1);
  CreateReplacement(file, "\\SUB\\T", 1);
  WriteText(file, "partial");
  // Closing without a commit acts as a discard: the partial text is dropped, the target keeps its
  // old content and no temporary stays behind.
  CloseFile(file);
  EXPECT_EQ(ReadPendingError(), 0);
  EXPECT_EQ(ReadHostFile("c/SUB/T"), "old");
  EXPECT_EQ(HostNames("c/SUB"), std::vector<std::string>{"T"});
  DiscardReplacement(file);
  EXPECT_EQ(ReadPendingError(), DosFileNotOpen);
}

// The refusals come at the create, before any data is written: a read-only target, a missing
// directory and a directory as the target. The listing after them shows that a refused create
// leaves no temporary.
TEST_F(SafeReplaceTest, CodesOfCreateFile) {
  WriteHostFile("c/SUB/RO", "keep");
  SetFileAttributes("\\SUB\\RO", AttrReadOnly | AttrArchive);
  DosFile file;
  CreateReplacement(file, "\\SUB\\RO", 1);
  EXPECT_EQ(ReadPendingError(), DosAccessDenied);
  EXPECT_EQ(file.Handle, -1);
  CreateReplacement(file, "\\NONE\\T", 1);
  EXPECT_EQ(ReadPendingError(), DosPathNotFound);
  CreateReplacement(file, "\\SUB", 1);
  EXPECT_EQ(ReadPendingError(), DosAccessDenied);
  EXPECT_EQ(HostNames("c/SUB"), std::vector<std::string>{"RO"});
  // The file pass's retry: clear the attribute, try again.
  SetFileAttributes("\\SUB\\RO", AttrArchive);
  CreateReplacement(file, "\\SUB\\RO", 1);
  EXPECT_EQ(ReadPendingError(), 0);
  // Nothing was written, so the commit puts an empty file over the old content. Reading back an
  // empty string, and not "keep", shows that the replacement took place.
  CommitReplacement(file);
  EXPECT_EQ(ReadPendingError(), 0);
  EXPECT_EQ(ReadHostFile("c/SUB/RO"), "");
}

TEST_F(SafeReplaceTest, ATargetThatTurnedReadOnlyIsNotReplaced) {
  WriteHostFile("c/T", "old");
  DosFile file;
  CreateReplacement(file, "T", 1);
  WriteText(file, "new");
  // The target was writable at the create, so the refusal has to come from a look at it during the
  // commit. A plain rename would succeed, since it needs write permission on the directory and not
  // on the file it replaces.
  chmod(Host("c/T").c_str(), 0444);
  CommitReplacement(file);
  EXPECT_EQ(ReadPendingError(), DosAccessDenied);
  EXPECT_EQ(ReadHostFile("c/T"), "old");
  // A refused commit removes its temporary too.
  EXPECT_EQ(HostNames("c"), (std::vector<std::string>{"SUB", "T"}));
}

// No target when the temporary was made, one by the commit: looked at as
// any target is.
TEST_F(SafeReplaceTest, ATargetThatAppearedSinceTheCreate) {
  struct Case {
    const char* What;
    void (*Make)(const std::string& path);
    uint16_t Code;
    bool Replaced;
  };
  const Case cases[] = {
      {"a writable file", [](const std::string& path) { std::ofstream(path) << "old"; }, 0, true},
      {"a read-only file",
       [](const std::string& path) {
         // The stream is a temporary object, so it is closed at the end of this statement and
         // "old" is in the file before the mode changes.
         std::ofstream(path) << "old";
         chmod(path.c_str(), 0444);
       },
       DosAccessDenied, false},
      {"a directory", [](const std::string& path) { mkdir(path.c_str(), 0755); }, DosAccessDenied,
       false},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.What);
    std::string path = Host("c/SUB/T");
    DosFile file;
    CreateReplacement(file, "\\SUB\\T", 1);
    ASSERT_EQ(ReadPendingError(), 0);
    WriteText(file, "new");
    // Runs after the create and the write, so the layer first meets this target at the commit.
    item.Make(path);
    CommitReplacement(file);
    EXPECT_EQ(ReadPendingError(), item.Code);
    // Holds for the refused cases as well: whether the copy took the name or not, no temporary
    // remains beside T.
    EXPECT_EQ(HostNames("c/SUB"), std::vector<std::string>{"T"});
    struct stat status {};
    ASSERT_EQ(lstat(path.c_str(), &status), 0);
    if (S_ISREG(status.st_mode)) {
      EXPECT_EQ(ReadHostFile("c/SUB/T"), item.Replaced ? "new" : "old");
    }
    chmod(path.c_str(), 0644);
    // Without this the next case would already find a target at its create and would no longer
    // test one that appears later.
    std::filesystem::remove_all(path);
  }
}

// The same as a user other than root (a child that becomes one), who links
// an unnamed temporary through /proc: the copy still takes the place of a
// target that appeared since the create.
TEST_F(SafeReplaceTest, AsAUserATargetThatAppearedSinceTheCreateIsReplaced) {
  if (geteuid() != 0) GTEST_SKIP() << "the test becomes another user, which needs root";
  // The child gives up root, so it needs search permission on the fixture's root and write
  // permission on the directories it puts files in.
  ASSERT_EQ(chmod(Root.c_str(), 0755), 0);
  for (const char* dir : {"c", "c/SUB"}) ASSERT_EQ(chown(Host(dir).c_str(), 1234, 5678), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The groups go first, because after the change of user the process may no longer change them.
    // All three ids are set, so root cannot be taken back; that is why this runs in a child.
    if (setgroups(0, nullptr) != 0 || setresgid(5678, 5678, 5678) != 0 || setresuid(1234, 1234, 1234) != 0) {
      _exit(2);
    }
    // The layer asks again who it runs as.
    ResetSafeReplace();
    DosFile file;
    CreateReplacement(file, "\\SUB\\T", 1);
    if (ReadPendingError() != 0) _exit(3);
    if (WriteBlock(file, "new", 3) != 3) _exit(4);
    std::ofstream(Host("c/SUB/T")) << "old";
    CommitReplacement(file);
    // Leaves by _exit so that the child does not run the fixture's clean-up or the rest of the
    // tests. The exit code is the one thing the parent learns, so each step that can fail has its
    // own.
    _exit(ReadPendingError() == 0 ? 0 : 10 + ReadPendingError());
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no other user, 3 and 4: the create and the write, 10 + the DOS code of the commit";
  EXPECT_EQ(ReadHostFile("c/SUB/T"), "new");
  EXPECT_EQ(HostNames("c/SUB"), std::vector<std::string>{"T"});
}

TEST_F(SafeReplaceTest, TemporaryNamesDiffer) {
  UseUnnamedTemporaries = false;
  // All fifty replacements are open at once and for the same target, so the names must differ by
  // more than the target they stand for.
  std::vector<DosFile> files(50);
  std::set<std::string> names;
  for (DosFile& file : files) {
    CreateReplacement(file, "\\SUB\\T", 1);
    ASSERT_EQ(ReadPendingError(), 0);
    names.insert(file.TemporaryName);
    EXPECT_EQ(file.TemporaryName.size(), 18u);
  }
  EXPECT_EQ(names.size(), files.size());
  // T itself was never created, so the fifty temporaries are all that SUB holds.
  EXPECT_EQ(HostNames("c/SUB").size(), files.size());
  for (DosFile& file : files) DiscardReplacement(file);
  EXPECT_EQ(HostNames("c/SUB"), std::vector<std::string>{});
}

TEST_F(SafeReplaceTest, ALongTargetName) {
  // 255 bytes is the longest name common Linux file systems take. A temporary named by adding to
  // the target's name would not fit, so its name must not grow with the target's.
  std::string name(255, 'n');
  DosFile file;
  CreateReplacement(file, name, 1);
  ASSERT_EQ(ReadPendingError(), 0);
  WriteText(file, "x");
  CommitReplacement(file);
  EXPECT_EQ(ReadPendingError(), 0);
  EXPECT_EQ(ReadHostFile("c/" + name), "x");
}

TEST_F(SafeReplaceTest, ALinkTargetIsReplacedNotWrittenThrough) {
  WriteHostFile("c/REAL", "real");
  MakeHostLink("REAL", "c/LINK");
  DosFile file;
  CreateReplacement(file, "LINK", 1);
  ASSERT_EQ(ReadPendingError(), 0);
  WriteText(file, "copy");
  CommitReplacement(file);
  EXPECT_EQ(ReadPendingError(), 0);
  EXPECT_EQ(ReadHostFile("c/REAL"), "real");
  EXPECT_EQ(ReadHostFile("c/LINK"), "copy");
  struct stat status {};
  // Following the link would report a regular file even if LINK were still a link, so the entry
  // itself is looked at.
  lstat(Host("c/LINK").c_str(), &status);
  EXPECT_TRUE(S_ISREG(status.st_mode));
}

// Two letters mapped to one directory: the file copied onto itself.
TEST_F(SafeReplaceTest, CopyingAFileOntoItselfLeavesItIntact) {
  std::string data(200000, 'z');
  // The pattern repeats every 7 bytes and 62080 leaves a remainder of 4 when divided by 7, so a
  // block written at the place of its neighbour would not compare equal.
  for (size_t index = 0; index < data.size(); index += 7) data[index] = 'a';
  WriteHostFile("c/SUB/SELF", data);
  ASSERT_TRUE(MapDrive('D', Host("c")));
  DosFile source;
  DosFile target;
  OpenFile(source, "C:\\SUB\\SELF", 1);
  CreateReplacement(target, "D:\\SUB\\SELF", 1);
  ASSERT_EQ(ReadPendingError(), 0);
  std::vector<char> buffer(62080);
  uint32_t written = 0;
  // The work is done in the condition: 200000 bytes come as three blocks of 62080 and one of
  // 13760, then a count of 0 ends the loop.
  while (TransferBlock(source, target, buffer.data(), 62080, written) > 0) {
  }
  CloseFile(source);
  CommitReplacement(target);
  EXPECT_EQ(ReadPendingError(), 0);
  EXPECT_EQ(ReadHostFile("c/SUB/SELF"), data);
  EXPECT_EQ(HostNames("c/SUB"), std::vector<std::string>{"SELF"});
}

// The same, with what a copy would not keep: the very file stays, its
// other name, mode and extended attribute included.
TEST_F(SafeReplaceTest, AFileCopiedOntoItselfIsTheSameFile) {
  WriteHostFile("c/SUB/SELF", "self");
  // The second name lies outside drive C. A rename over SELF would leave it on the old inode and
  // bring the link count down to 1.
  ASSERT_EQ(link(Host("c/SUB/SELF").c_str(), Host("other").c_str()), 0);
  ASSERT_EQ(chmod(Host("c/SUB/SELF").c_str(), 0750), 0);
  // The attribute is checked at the end just where the file system took it; elsewhere the rest of
  // the test still runs.
  bool xattrs = FixtureHasXattrs() && setxattr(Host("c/SUB/SELF").c_str(), "user.kept", "1", 1, 0) == 0;
  struct stat before = HostStatusOf(Host("c/SUB/SELF"));
  ASSERT_TRUE(MapDrive('D', Host("c")));
  DosFile source;
  DosFile target;
  OpenFile(source, "C:\\SUB\\SELF", 1);
  CreateReplacement(target, "D:\\SUB\\SELF", 1);
  ASSERT_EQ(ReadPendingError(), 0);
  char buffer[100];
  uint32_t written = 0;
  // The caller sees the counts of an ordinary copy, 4 bytes and then 0, so the copier needs no
  // special case for a file copied onto itself.
  EXPECT_EQ(TransferBlock(source, target, buffer, sizeof buffer, written), 4u);
  EXPECT_EQ(written, 4u);
  EXPECT_EQ(TransferBlock(source, target, buffer, sizeof buffer, written), 0u);
  // Differs from the file's own time, so the comparison of st_mtim below shows that a time set on
  // the replacement does not reach the file.
  FileTime time{PackDosTime(900000000), 900000000, 0};
  SetFileTime(target, time);
  CommitReplacement(target);
  EXPECT_EQ(ReadPendingError(), 0);
  CloseFile(source);
  struct stat after = HostStatusOf(Host("c/SUB/SELF"));
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_nlink, 2u);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  // Any change of mode, owner, links or attributes renews the change time, so an equal one shows
  // that the inode was not touched at all.
  EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
  if (xattrs) {
    EXPECT_EQ(getxattr(Host("c/SUB/SELF").c_str(), "user.kept", buffer, sizeof buffer), 1);
  }
}

// A writer killed in the middle of its copy: an unnamed temporary leaves
// nothing; a named one stays, is never listed, and the next search that
// meets it removes it, its writer being gone. One whose writer is alive
// stays, unlisted.
TEST_F(SafeReplaceTest, AKilledWritersTemporary) {
  WriteHostFile("c/SUB/T", "old");
  // The order matters: the loop ends with named temporaries switched on, and the live writer after
  // it relies on that to have a name that a search could meet.
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed" : "named");
    UseUnnamedTemporaries = unnamed;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      DosFile file;
      CreateReplacement(file, "\\SUB\\T", 1);
      std::string data(100000, 'n');
      WriteBlock(file, data.data(), static_cast<uint32_t>(data.size()));
      // SIGKILL cannot be caught, so no clean-up of the layer runs and just the kernel closes the
      // file. The _exit after it is reached only if the signal could not be raised.
      raise(SIGKILL);
      _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    std::vector<std::string> left = HostNames("c/SUB");
    EXPECT_EQ(left.size(), unnamed ? 1u : 2u);
    // This search is also what removes the dead writer's temporary: the listing before it may hold
    // two names, the one after it holds T alone.
    EXPECT_EQ(SearchNames("\\SUB\\*.*", 63), (std::vector<std::string>{".", "..", "T"}));
    EXPECT_EQ(HostNames("c/SUB"), std::vector<std::string>{"T"});
    EXPECT_EQ(ReadHostFile("c/SUB/T"), "old");
  }
  DosFile live;
  CreateReplacement(live, "\\SUB\\T", 1);
  ASSERT_EQ(ReadPendingError(), 0);
  // The writer here is this very process, so the search must hide the temporary but leave it in
  // place for the commit below.
  EXPECT_EQ(SearchNames("\\SUB\\*.*", 63), (std::vector<std::string>{".", "..", "T"}));
  EXPECT_EQ(HostNames("c/SUB").size(), 2u);
  WriteText(live, "new");
  CommitReplacement(live);
  EXPECT_EQ(ReadPendingError(), 0);
  EXPECT_EQ(HostNames("c/SUB"), std::vector<std::string>{"T"});
  EXPECT_EQ(ReadHostFile("c/SUB/T"), "new");
}

TEST_F(SafeReplaceTest, DiscardAllRemovesEveryUncommittedTemporary) {
  WriteHostFile("c/A", "a");
  DosFile first;
  DosFile second;
  DosFile committed;
  CreateReplacement(first, "A", 1);
  CreateReplacement(second, "\\SUB\\B", 1);
  CreateReplacement(committed, "\\SUB\\C", 1);
  ASSERT_EQ(ReadPendingError(), 0);
  // Once committed, C is an ordinary file and no longer among the replacements to discard, so it
  // must survive the next call.
  CommitReplacement(committed);
  WriteText(first, "changed");
  DiscardAllReplacements();
  EXPECT_EQ(HostNames("c"), (std::vector<std::string>{"A", "SUB"}));
  EXPECT_EQ(HostNames("c/SUB"), std::vector<std::string>{"C"});
  EXPECT_EQ(ReadHostFile("c/A"), "a");
  // The files it took are closed; closing them again is harmless.
  CloseFile(first);
  EXPECT_EQ(ReadPendingError(), 0);
  // A commit after the discard must fail and not create B late.
  CommitReplacement(second);
  EXPECT_EQ(ReadPendingError(), DosFileNotOpen);
  EXPECT_FALSE(HostExists("c/SUB/B"));
}


// As another user, a new target takes its name straight from the unnamed
// copy, whatever errno an earlier call left: the copy is never given a
// temporary name and renamed.
TEST_F(SafeReplaceTest, ANewTargetIsLinkedStraightToItsNameAsAUser) {
  if (geteuid() != 0) GTEST_SKIP() << "the test becomes another user, which needs root";
  ASSERT_EQ(chmod(Root.c_str(), 0755), 0);
  ASSERT_EQ(chown(Host("c").c_str(), 1234, 1234), 0);
  ASSERT_EQ(chown(Host("c/SUB").c_str(), 1234, 1234), 0);
  // Non-blocking, because the test expects no event: the read at the end then fails at once
  // instead of waiting for one. The watch is set before the fork, so no rename by the child can be
  // missed.
  int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // Asks for moves alone. Linking the copy to its name is reported as a creation, which this mask
  // leaves out, so any event means a rename.
  ASSERT_GE(inotify_add_watch(watch, Host("c/SUB").c_str(), IN_MOVED_TO | IN_MOVED_FROM), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setresgid(1234, 1234, 1234) != 0 || setresuid(1234, 1234, 1234) != 0) {
      _exit(2);
    }
    ResetSafeReplace();
    DosFile file;
    CreateReplacement(file, "\\SUB\\NEW", 1);
    // A named temporary would have to be renamed into place, so the test has meaning only when the
    // create gave an unnamed one.
    if (ReadPendingError() != 0 || !file.TemporaryName.empty()) _exit(3);
    WriteBlock(file, "new", 3);
    // What an unrelated call before the commit may leave.
    errno = EEXIST;
    CommitReplacement(file);
    _exit(ReadPendingError() == 0 ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadHostFile("c/SUB/NEW"), "new");
  char events[4096];
  EXPECT_LT(read(watch, events, sizeof events), 0) << "the copy was renamed into place";
  close(watch);
}

// In an append-only directory a target that appears while its copy is
// written is not replaced: the commit fails as the rename would, and no
// temporary name is left there.
TEST_F(SafeReplaceTest, ATargetThatAppearsInAnAppendOnlyDirectoryIsNotReplaced) {
  int fd = open(Host("c/SUB").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  int flags = 0;
  bool set = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (set) {
    // In an append-only directory names can be added but not removed or renamed. LATE can
    // therefore still be created below, while a rename over it is refused even to root.
    flags |= FS_APPEND_FL;
    set = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  if (!set) {
    close(fd);
    GTEST_SKIP() << "the fixture's file system takes no append-only flag here (needs root and ext4 or the like)";
  }
  DosFile file;
  CreateReplacement(file, "\\SUB\\LATE", 1);
  EXPECT_EQ(ReadPendingError(), 0);
  WriteText(file, "the copy");
  WriteHostFile("c/SUB/LATE", "came meanwhile");
  CommitReplacement(file);
  EXPECT_EQ(ReadPendingError(), DosAccessDenied);
  EXPECT_EQ(HostNames("c/SUB"), std::vector<std::string>{"LATE"});
  EXPECT_EQ(ReadHostFile("c/SUB/LATE"), "came meanwhile");
  // The flag has to go before the fixture can delete the directory's files. The descriptor was
  // kept open for this, and the other flags are written back as they were read.
  flags &= ~FS_APPEND_FL;
  ioctl(fd, FS_IOC_SETFLAGS, &flags);
  close(fd);
}

}  // namespace
