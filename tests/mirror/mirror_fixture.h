// SPDX-License-Identifier: MIT
// Fixture trees for the mirror engine: a source and a target directory
// mapped as drives E: and F: on a fresh headless console, and the host's view
// of a file's DOS attributes and modification time.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "dirtables/dir_tables.h"
#include "mirror/transfer_records.h"
#include "platform/console/console.h"
#include "platform/dos/basics/dos_services.h"
#include "shell/start_up.h"
#include "support/test_support.h"

// Kept in a namespace of its own: other test helpers may use the same names.
namespace mirror_test {

inline constexpr const char* DosAttributeXattr = "user.DOSATTRIB";

// Two drives below one temporary directory.
struct MirrorDrives {
  TempDir Root{"kavrol-mirror"};
  std::string Source = Root / "src";
  std::string Target = Root / "dst";
  MirrorDrives() {
    MakeDirs(Source);
    MakeDirs(Target);
  }
  std::string InSource(std::string_view relative) const { return Source + "/" + std::string(relative); }
  std::string InTarget(std::string_view relative) const { return Target + "/" + std::string(relative); }
};

// A headless console with the keys, every start value, and E: the source,
// F: the target (the same host directory when `targetHost` says so).
inline void StartMirror(const std::string& sourceHost, const std::string& targetHost,
                        std::string_view keys = "") {
  StartHeadless(keys);
  SetStartValues();
  ResetDosServices();
  MapDrive('E', sourceHost);
  MapDrive('F', targetHost);
  SourcePath = "E:";
  TargetPath = "F:";
  ChangeDirectory("E:\\");
  ReadPendingError();
}

inline void StartMirror(const MirrorDrives& drives, std::string_view keys = "") {
  StartMirror(drives.Source, drives.Target, keys);
}

// A run and the transfer of one directory, as the driver makes them.
struct DirUnderTransfer {
  TransferRun Run;
  DirTransfer Transfer;
  DirUnderTransfer(const std::string& entryPath, const std::string& targetSubPath) {
    Run.SourceRoot = "E:";
    Run.TargetRoot = "F:";
    Run.EntryPath = entryPath;
    Run.TargetSubPath = targetSubPath;
    Transfer.Run = &Run;
    ChangeDirectory("F:" + targetSubPath);
    Transfer.DiskKB = DiskSize(0) / 1024;
    ChangeDirectory("E:" + entryPath);
    ReadPendingError();
  }
};

// The host's DOS attributes: read-only from the owner's write permission,
// hidden, system and archive from user.DOSATTRIB (a file without it reads as
// archive), hidden for a dot name.
inline uint8_t HostAttributes(const std::string& path) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) return 0xFF;
  uint8_t attributes = 0;
  if ((status.st_mode & S_IWUSR) == 0) attributes |= AttrReadOnly;
  if (std::filesystem::path(path).filename().string().front() == '.') attributes |= AttrHidden;
  char value[32] = {};
  ssize_t length = getxattr(path.c_str(), DosAttributeXattr, value, sizeof value - 1);
  if (length > 0) {
    attributes |= static_cast<uint8_t>(std::stoul(std::string(value + 2), nullptr, 16) & 0x26);
  } else if (!S_ISDIR(status.st_mode)) {
    attributes |= AttrArchive;
  }
  return attributes;
}

// Sets read-only by the write permissions and the rest in user.DOSATTRIB.
// The attribute is written while the owner may still write the file: a user
// other than root may not set a user.* attribute on a read-only file.
inline void SetHostAttributes(const std::string& path, uint8_t attributes) {
  struct stat status {};
  ASSERT_EQ(stat(path.c_str(), &status), 0) << path;
  mode_t mode = status.st_mode & 07777;
  ASSERT_EQ(chmod(path.c_str(), mode | S_IWUSR), 0);
  char value[8];
  int length = std::snprintf(value, sizeof value, "0x%x", attributes & 0x26u);
  ASSERT_EQ(setxattr(path.c_str(), DosAttributeXattr, value, static_cast<size_t>(length), 0), 0);
  mode = (attributes & AttrReadOnly) ? (mode & ~mode_t{0222}) : (mode | S_IWUSR);
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

inline void SetModified(const std::string& path, time_t seconds, long nanoseconds) {
  struct timespec times[2] {};
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = seconds;
  times[1].tv_nsec = nanoseconds;
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

inline struct timespec Modified(const std::string& path) {
  struct stat status {};
  stat(path.c_str(), &status);
  return status.st_mtim;
}

inline bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The names in a host directory that the safe replace would leave behind.
inline std::vector<std::string> Temporaries(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(directory)) {
    std::string name = item.path().filename().string();
    if (name.rfind(".kavrol-", 0) == 0) names.push_back(name);
  }
  return names;
}

inline std::string Pattern(size_t size) {
  std::string content(size, '\0');
  for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return content;
}

// The code page 437 characters of a screen row from a column.
inline std::string CellsAt(int column, int row, int count) {
  std::string text;
  for (int i = 0; i < count && column + i <= ScreenColumns; ++i) {
    text += static_cast<char>(ScreenCharAt(column + i, row));
  }
  return text;
}

// A field of the screen, trailing blanks dropped.
inline std::string FieldAt(int column, int row, int width) {
  std::string text = CellsAt(column, row, width);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The screen row from a column, trailing blanks dropped.
inline std::string TrimmedCells(int column, int row) {
  std::string text = CellsAt(column, row, ScreenColumns - column + 1);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace mirror_test
