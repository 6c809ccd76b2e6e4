// SPDX-License-Identifier: MIT
// Read-only file systems: a write-protected target refuses every copy with
// 150 "DISK IS WRITE PROTECTED" and is left as it was; a read-only source
// is copied, attributes included; a removal on a read-only drive removes
// nothing and changes nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "faults/fault_fixture.h"
#include "mirror/file_pass.h"
#include "mirror/mirror_fixture.h"
#include "support/scratch_mount.h"

using namespace faults_test;

namespace {

// Two directories with a plain, a read-only and a hidden system file each.
void MakeSourceTree(const FaultDrives& drives) {
  for (const char* dir : {"ONE", "TWO"}) {
    std::string base = drives.InSource(dir);
    WriteFile(base + "/PLAIN.TXT", std::string("plain of ") + dir);
    WriteFile(base + "/RO.COM", std::string("read-only of ") + dir);
    SetDosAttributes(base + "/RO.COM", AttrReadOnly | AttrArchive);
    WriteFile(base + "/IO.SYS", std::string("hidden system of ") + dir);
    SetDosAttributes(base + "/IO.SYS", AttrHidden | AttrSystem);
  }
}

const std::string MirrorAll = OpenMirrorMenu + "gmy" + LeaveFromMenu;

TEST(ReadOnly, AWriteProtectedTargetIsLeftAsItWas) {
  for (bool directoriesThere : {true, false}) {
    SCOPED_TRACE(directoriesThere ? "the directories exist" : "the directories are missing");
    FaultDrives drives;
    MakeSourceTree(drives);
    if (directoriesThere) {
      WriteFile(drives.InTarget("ONE/PLAIN.TXT"), "old plain");
      MakeDirs(drives.InTarget("TWO"));
    }
    Tree sourceBefore = TreeOf(drives.Source);
    Tree targetBefore = TreeOf(drives.Target);
    ScratchMount readOnly;
    MOUNT_OR_SKIP(MountReadOnly(readOnly, drives.Target, drives.Target, mountReason_));

    KavrolRun run = RunKavrol(HeadlessRun(MirrorAll, drives.DriveArguments()), 30);
    EXPECT_EQ(run.ExitCode, 0) << run.Stderr << run.Screen;
    EXPECT_EQ(RawControlBytes(run.Screen + run.Stdout + run.Stderr), "");
    EXPECT_EQ(TreeOf(drives.Target), targetBefore);
    // The converted source files have their attributes back.
    EXPECT_EQ(TreeOf(drives.Source), sourceBefore);
  }
}

TEST(ReadOnly, TheStatusLineSaysTheDiskIsWriteProtected) {
  mirror_test::MirrorDrives drives;
  WriteFile(drives.InSource("DOS/RO.COM"), "read-only");
  SetDosAttributes(drives.InSource("DOS/RO.COM"), AttrReadOnly | AttrArchive);
  WriteFile(drives.InSource("DOS/NEXT.TXT"), "next");
  WriteFile(drives.InTarget("DOS/RO.COM"), "old");
  ScratchMount readOnly;
  MOUNT_OR_SKIP(MountReadOnly(readOnly, drives.Target, drives.Target, mountReason_));

  mirror_test::StartMirror(drives);
  mirror_test::DirUnderTransfer dir("\\DOS", "\\DOS");
  TransferFiles(dir.Transfer);
  EXPECT_EQ(dir.Transfer.ErrorCode, 150);
  EXPECT_EQ(dir.Transfer.FilesCopied, 0);
  EXPECT_NE(ScreenRowText(17).find("DISK IS WRITE PROTECTED"), std::string::npos) << ScreenRowText(17);
  EXPECT_EQ(ReadFile(drives.InTarget("DOS/RO.COM")), "old");
  EXPECT_EQ(mirror_test::HostAttributes(drives.InSource("DOS/RO.COM")), AttrReadOnly | AttrArchive);
}

TEST(ReadOnly, AReadOnlySourceIsCopiedWithItsAttributes) {
  FaultDrives drives;
  MakeSourceTree(drives);
  Tree sourceBefore = TreeOf(drives.Source);
  ScratchMount readOnly;
  MOUNT_OR_SKIP(MountReadOnly(readOnly, drives.Source, drives.Source, mountReason_));

  KavrolRun run = RunKavrol(HeadlessRun(MirrorAll, drives.DriveArguments()), 30);
  EXPECT_EQ(run.ExitCode, 0) << run.Stderr << run.Screen;
  EXPECT_EQ(TreeOf(drives.Source), sourceBefore);
  Tree copied = TreeOf(drives.Target);
  for (const auto& [path, node] : FilesAndDirectories(sourceBefore)) {
    ASSERT_TRUE(copied.count(path)) << path;
    if (node.Kind != 'f') continue;
    EXPECT_EQ(copied.at(path).Data, node.Data) << path;
    EXPECT_EQ(copied.at(path).Seconds, node.Seconds) << path;
    EXPECT_EQ(mirror_test::HostAttributes(drives.InTarget(path)),
              mirror_test::HostAttributes(drives.InSource(path)))
        << path;
  }
}

TEST(ReadOnly, ARemovalOnAReadOnlyDriveChangesNothing) {
  FaultDrives drives;
  MakeSourceTree(drives);
  MakeDirs(drives.InSource("ONE/SUB"));
  Tree before = TreeOf(drives.Source);
  std::vector<std::string> order = ScanOrder(drives.Source);
  ScratchMount readOnly;
  MOUNT_OR_SKIP(MountReadOnly(readOnly, drives.Source, drives.Source, mountReason_));

  // The script ends in the remove menu (254): every removal failed, so the
  // list keeps its tags.
  std::string keys = OpenRemoveMenu + "t" + KeysToTag(TopLevel(order)) + "<Esc>ryy";
  KavrolRun run = RunKavrol(HeadlessRun(keys, {"-d", "C=" + drives.Source}), 30);
  EXPECT_EQ(run.ExitCode, 254) << run.Stderr << run.Screen;
  EXPECT_NE(ScreenRow(run.Screen, 5).find("\u2192"), std::string::npos) << run.Screen;
  EXPECT_EQ(TreeOf(drives.Source), before);
}

// Sets or clears an inode flag (immutable, append-only) of a file or a
// directory. An immutable directory lets nothing in it be deleted, while its
// files can still change their modes. False when the file system has no
// such flag.
bool SetInodeFlag(const std::string& path, int flag, bool on) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = on ? (flags | flag) : (flags & ~flag);
    done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  close(fd);
  return done;
}

// Clears the flags again, so that the fixture can be removed.
struct FlagGuard {
  std::vector<std::pair<std::string, int>> Set;
  ~FlagGuard() {
    for (const auto& [path, flag] : Set) SetInodeFlag(path, flag, false);
  }
};

// The conversion to archive before a deletion is undone when the deletion
// fails: the file stays, and so does its protection.
TEST(ReadOnly, AFileThatCannotBeDeletedKeepsItsAttributes) {
  FaultDrives drives;
  WriteFile(drives.InSource("ONE/RO.COM"), "read-only");
  SetDosAttributes(drives.InSource("ONE/RO.COM"), AttrReadOnly | AttrHidden);
  WriteFile(drives.InSource("ONE/SYS.SYS"), "system");
  SetDosAttributes(drives.InSource("ONE/SYS.SYS"), AttrSystem);
  Tree before = TreeOf(drives.Source);
  FlagGuard guard;
  if (!SetInodeFlag(drives.InSource("ONE"), FS_IMMUTABLE_FL, true)) {
    GTEST_SKIP() << "the file system cannot make a directory immutable";
  }
  guard.Set.emplace_back(drives.InSource("ONE"), FS_IMMUTABLE_FL);

  KavrolRun run = RunKavrol(HeadlessRun(OpenRemoveMenu + "tt<Esc>ryy", {"-d", "C=" + drives.Source}), 30);
  EXPECT_EQ(run.ExitCode, 254) << run.Stderr << run.Screen;
  EXPECT_EQ(TreeOf(drives.Source), before);
}

// Files that the host lets be read but never opened for writing, even by
// root: immutable and append-only ones. The copy only reads its source,
// and the layer opens it for reading only, so they are copied; they stay
// as they were.
TEST(ReadOnly, ImmutableAndAppendOnlySourceFilesAreCopied) {
  FaultDrives drives;
  std::vector<std::string> dirs = MakeInScanOrder(drives.Source, {"ONE", "TWO", "THREE"});
  const std::pair<std::string, int> locked[] = {{dirs[0] + "/IMMUTABL.TXT", FS_IMMUTABLE_FL},
                                                {dirs[1] + "/APPEND.LOG", FS_APPEND_FL}};
  for (const auto& [name, flag] : locked) WriteFile(drives.InSource(name), name);
  WriteFile(drives.InSource(dirs[2] + "/OK.TXT"), "ok");
  Tree before = TreeOf(drives.Source);
  FlagGuard guard;
  for (const auto& [name, flag] : locked) {
    if (!SetInodeFlag(drives.InSource(name), flag, true)) {
      GTEST_SKIP() << "the file system has no immutable or append-only files";
    }
    guard.Set.emplace_back(drives.InSource(name), flag);
  }

  KavrolRun run = RunKavrol(HeadlessRun(MirrorAll, drives.DriveArguments()), 30);
  EXPECT_EQ(run.ExitCode, 0) << run.Stderr << run.Screen;
  EXPECT_EQ(TreeOf(drives.Source), before);
  Tree target = TreeOf(drives.Target);
  for (const auto& [name, flag] : locked) {
    ASSERT_EQ(target.count(name), 1u) << name;
    EXPECT_EQ(target.at(name).Data, name);
  }
  EXPECT_FALSE(HasTemporary(target));
  ASSERT_EQ(target.count(dirs[2] + "/OK.TXT"), 1u);
  EXPECT_EQ(target.at(dirs[2] + "/OK.TXT").Data, "ok");
}

// A target directory that is append-only takes new names but never loses
// one: a file there that exists is not replaced (reported as any file that
// cannot be replaced), a new one is linked straight to its name, and no
// temporary is left, then or after.
TEST(ReadOnly, AnAppendOnlyTargetDirectoryKeepsNoTemporary) {
  if (geteuid() != 0) GTEST_SKIP() << "chattr +a needs root";
  FaultDrives drives;
  WriteFile(drives.InTarget("ONE/OLD.TXT"), "the old copy");
  ScratchMount image;
  if (!SetInodeFlag(drives.InTarget("ONE"), FS_APPEND_FL, true)) {
    // A file system of its own that keeps the flag.
    RemoveTree(drives.Target);
    MakeDirs(drives.Target);
    MOUNT_OR_SKIP(MountImage(image, drives.Root / "ext4.img", 16, "mkfs.ext4 -q -F", "ext4", "",
                             drives.Target, mountReason_));
    WriteFile(drives.InTarget("ONE/OLD.TXT"), "the old copy");
    if (!SetInodeFlag(drives.InTarget("ONE"), FS_APPEND_FL, true)) {
      GTEST_SKIP() << "neither the temporary directory's file system nor an ext4 image takes chattr +a";
    }
  }
  FlagGuard guard;
  guard.Set.emplace_back(drives.InTarget("ONE"), FS_APPEND_FL);
  WriteFile(drives.InSource("ONE/OLD.TXT"), "the new copy");
  WriteFile(drives.InSource("ONE/NEW.TXT"), "a new file");

  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    KavrolRun result = RunKavrol(HeadlessRun(OpenMirrorMenu + "gmy" + LeaveFromMenu, drives.DriveArguments()), 30);
    EXPECT_EQ(result.ExitCode, 0) << result.Stderr << result.Screen;
    Tree target = TreeOf(drives.Target);
    EXPECT_FALSE(HasTemporary(target));
    ASSERT_EQ(target.count("ONE/OLD.TXT"), 1u);
    EXPECT_EQ(target.at("ONE/OLD.TXT").Data, "the old copy");
    ASSERT_EQ(target.count("ONE/NEW.TXT"), 1u);
    EXPECT_EQ(target.at("ONE/NEW.TXT").Data, "a new file");
  }
}

}  // namespace
