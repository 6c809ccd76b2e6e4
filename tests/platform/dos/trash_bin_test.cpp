// SPDX-License-Identifier: MIT
#include "platform/dos/trash_bin.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <regex>
#include <string>

#include "platform/dos/basics/dos_services.h"
#include "support/scratch_mount.h"
#include "support/test_support.h"

namespace {

// Points XDG_DATA_HOME at a test directory for the life of the object. Old stays empty when the
// variable was unset, so the destructor can tell "unset" from "set to an empty string" and restore
// either. The value is copied because setenv may invalidate the pointer getenv returned.
struct DataHome {
  std::optional<std::string> Old;
  explicit DataHome(const std::string& path) {
    if (const char* old = std::getenv("XDG_DATA_HOME")) Old = old;
    setenv("XDG_DATA_HOME", path.c_str(), 1);
  }
  ~DataHome() {
    if (Old) {
      setenv("XDG_DATA_HOME", Old->c_str(), 1);
    } else {
      unsetenv("XDG_DATA_HOME");
    }
  }
};

// A link to a directory does not count, since lstat does not follow it; a missing path gives
// false.
bool IsDirectory(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The mask keeps the sticky and set-id bits, so comparing with 0700 also proves those are clear. A
// missing path gives 0.
mode_t ModeOf(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// At namespace scope, so the captureless lambdas in the case tables can use it.
const std::string Uid = std::to_string(geteuid());

// A failed ASSERT leaves only this helper, not the test that called it.
void StartDrive(const std::string& root) {
  ResetDosServices();
  ASSERT_TRUE(MapDrive('D', root));
}

TEST(EncodeTrashPath, KeepsOnlyTheUnreservedBytesAndTheSlash) {
  // Escaping works byte by byte with upper-case hex digits: a space becomes %20, and the two UTF-8
  // bytes C3 A9 become two escapes. Bytes that are not valid UTF-8, such as FF, are escaped the
  // same way.
  struct Case {
    std::string Path;
    std::string Encoded;
  } cases[] = {
      {"/home/a/My Docs", "/home/a/My%20Docs"},
      {"/x/100%", "/x/100%25"},
      {"rel/a-b_c.d~e", "rel/a-b_c.d~e"},
      {"/\xC3\xA9t\xC3\xA9", "/%C3%A9t%C3%A9"},
      {std::string("/bad\xFF\x01#?&", 9), "/bad%FF%01%23%3F%26"},
  };
  for (const Case& c : cases) EXPECT_EQ(EncodeTrashPath(c.Path), c.Encoded) << c.Path;
}

TEST(MoveToTrash, TheHomeTrashTakesATreeOfItsFileSystemUnderAUniqueName) {
  TempDir drive("kavrol-trash-drive");
  TempDir data("kavrol-trash-home");
  // Nothing here creates "share", so the move has to make it along with the Trash directory.
  DataHome home(data / "share");
  StartDrive(drive.Path);
  WriteFile(drive / "TREE/SUB/A.TXT", "first");
  // The layer has looked into the tree (it may keep its directories open).
  ChangeDirectory("D:\\TREE\\SUB");
  ASSERT_EQ(ReadPendingError(), 0);
  EXPECT_EQ(GetFileAttributes("A.TXT") & AttrDirectory, 0);
  // Steps out of the tree, so that the current directory is not inside what is about to be moved.
  ChangeDirectory("D:\\");
  MoveToTrash("D:\\TREE", true);
  ASSERT_EQ(ReadPendingError(), 0);
  // Gone from the drive for every later look, by any path.
  ChangeDirectory("D:\\TREE\\SUB");
  EXPECT_EQ(ReadPendingError(), DosPathNotFound);
  GetFileAttributes("D:\\TREE\\SUB\\A.TXT");
  EXPECT_NE(FindStatus, 0);
  // Making and removing the directory shows that the name is free again on the drive.
  MakeDirectory("D:\\TREE");
  EXPECT_EQ(ReadPendingError(), 0);
  RemoveDirectory("D:\\TREE");
  EXPECT_EQ(ReadPendingError(), 0);
  std::string trash = data / "share/Trash";
  EXPECT_EQ(ModeOf(trash), 0700u);
  EXPECT_EQ(ReadFile(trash + "/files/TREE/SUB/A.TXT"), "first");
  std::string info = ReadFile(trash + "/info/TREE.trashinfo");
  // The home trash records the full host path, percent-encoded. regex_match covers the whole text,
  // so extra lines would fail.
  EXPECT_TRUE(std::regex_match(info, std::regex("\\[Trash Info\\]\nPath=" + EncodeTrashPath(drive / "TREE") +
                                                "\nDeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n")))
      << info;
  EXPECT_EQ(LastTrashed.TrashDir, trash);
  EXPECT_EQ(LastTrashed.Name, "TREE");

  // The same name again, and once more with a stray entry in "files" only.
  WriteFile(drive / "TREE/B.TXT", "second");
  // TREE is taken in the trash by the first move, so this one becomes TREE_2 and the earlier entry
  // stays.
  MoveToTrash("D:\\TREE", true);
  ASSERT_EQ(ReadPendingError(), 0);
  EXPECT_EQ(ReadFile(trash + "/files/TREE_2/B.TXT"), "second");
  EXPECT_TRUE(IsDirectory(trash + "/files/TREE"));
  // TREE_3 is now taken in "files" but has no info file. The move must pass over it to TREE_4 and
  // leave no TREE_3.trashinfo from the attempt.
  MakeDirs(trash + "/files/TREE_3");
  WriteFile(drive / "TREE/C.TXT", "third");
  MoveToTrash("D:\\TREE", true);
  ASSERT_EQ(ReadPendingError(), 0);
  EXPECT_EQ(ReadFile(trash + "/files/TREE_4/C.TXT"), "third");
  EXPECT_FALSE(IsDirectory(trash + "/info/TREE_3.trashinfo"));
  struct stat status {};
  // Stronger than the directory check above: no entry of any kind may have this name.
  EXPECT_NE(lstat((trash + "/info/TREE_3.trashinfo").c_str(), &status), 0);

  // A single file.
  WriteFile(drive / "F.TXT", "file");
  MoveToTrash("D:\\F.TXT", false);
  ASSERT_EQ(ReadPendingError(), 0);
  EXPECT_EQ(ReadFile(trash + "/files/F.TXT"), "file");
  EXPECT_FALSE(IsDirectory(drive / "TREE"));
  ResetDosServices();
}

TEST(MoveToTrash, AnotherFileSystemHasItsTrashAtItsTop) {
  const std::string own = ".Trash-" + Uid;
  // Prepare sets up the top of a fresh file system before the move; TrashDir is where the tree
  // must then be found.
  struct Case {
    const char* What;
    void (*Prepare)(const std::string& top);
    std::string TrashDir;  // relative to the top; empty: none usable
  } cases[] = {
      {"none yet: .Trash-$uid is made", [](const std::string&) {}, ".Trash-" + Uid},
      {"the administrator's sticky .Trash",
       [](const std::string& top) {
         MakeDirs(top + "/.Trash");
         // The mode is set by chmod because the umask could strip bits from a mode given at
         // creation.
         ASSERT_EQ(chmod((top + "/.Trash").c_str(), 01777), 0);
       },
       ".Trash/" + Uid},
      {"a .Trash without the sticky bit is not used",
       [](const std::string& top) {
         MakeDirs(top + "/.Trash");
         ASSERT_EQ(chmod((top + "/.Trash").c_str(), 0777), 0);
       },
       ".Trash-" + Uid},
      {"a .Trash that is a link is not used",
       [](const std::string& top) {
         MakeDirs(top + "/elsewhere");
         // The link's destination is itself sticky, so being a link is the only reason left to
         // refuse it.
         ASSERT_EQ(chmod((top + "/elsewhere").c_str(), 01777), 0);
         ASSERT_EQ(symlink("elsewhere", (top + "/.Trash").c_str()), 0);
       },
       ".Trash-" + Uid},
      {"a file where .Trash-$uid would be: no trash",
       [](const std::string& top) { WriteFile(top + "/.Trash-" + Uid, "in the way"); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TempDir place("kavrol-trash-top");
    TempDir data("kavrol-trash-home");
    DataHome home(data.Path);
    MakeDirs(place / "top");
    ScratchMount mount;
    // Only "top" is a separate mount; the data home stays outside it, on another file system.
    MOUNT_OR_SKIP(MountTmpfs(mount, place / "top", 4 << 20, mountReason_));
    std::string top = place / "top";
    // Has to follow the mount, which would hide anything put in "top" earlier.
    c.Prepare(top);
    WriteFile(top + "/DIR/TREE/A.TXT", "a");
    // The drive starts at DIR, below the top, so the trash lies outside the mapped tree and has to
    // be looked for above it.
    StartDrive(top + "/DIR");
    MoveToTrash("D:\\TREE", true);
    uint16_t code = ReadPendingError();
    if (c.TrashDir.empty()) {
      EXPECT_EQ(code, DosAccessDenied);
      // With no usable trash the tree stays in place; it is not deleted instead.
      EXPECT_EQ(ReadFile(top + "/DIR/TREE/A.TXT"), "a");
    } else {
      ASSERT_EQ(code, 0);
      std::string trash = top + "/" + c.TrashDir;
      EXPECT_EQ(ModeOf(trash), 0700u);
      EXPECT_EQ(ReadFile(trash + "/files/TREE/A.TXT"), "a");
      // Relative to the top of the file system.
      std::string info = ReadFile(trash + "/info/TREE.trashinfo");
      EXPECT_NE(info.find("\nPath=DIR/TREE\n"), std::string::npos) << info;
      EXPECT_FALSE(IsDirectory(top + "/DIR/TREE"));
    }
    // The home trash on another file system is never used.
    EXPECT_FALSE(IsDirectory(data / "Trash"));
    // Resets the layer before the mount and the temporary directories are torn down, since it may
    // still hold directories open there.
    ResetDosServices();
  }
}

TEST(MoveToTrash, AReadOnlyFileSystemKeepsTheTree) {
  TempDir place("kavrol-trash-ro");
  TempDir data("kavrol-trash-home");
  DataHome home(data.Path);
  // Written before the mount, while the directory still accepts files.
  WriteFile(place / "top/DIR/TREE/A.TXT", "a");
  ScratchMount mount;
  MOUNT_OR_SKIP(MountReadOnly(mount, place / "top", place / "top", mountReason_));
  StartDrive(place / "top/DIR");
  MoveToTrash("D:\\TREE", true);
  // A read-only file system has its own code, distinct from the DosAccessDenied given when no
  // trash is usable.
  EXPECT_EQ(ReadPendingError(), DosWriteProtected);
  EXPECT_EQ(ReadFile(place / "top/DIR/TREE/A.TXT"), "a");
  ResetDosServices();
}

}  // namespace
