// SPDX-License-Identifier: MIT
// Change, make and remove directory.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/base/host_waits.h"
#include "platform/base/program_exit.h"
#include "platform/dos/files/action_records.h"
#include "platform/dos/basics/dos_errors.h"
#include "platform/dos/basics/dos_services.h"
#include "platform/dos/drives/drive_map.h"
#include "platform/dos/commit/file_metadata.h"

void ChangeDirectory(std::string_view path) {
  EnterFileService();
  if (path.empty()) return;
  char drive = 0;
  std::string_view rest;
  SplitDrive(path, CurrentDrive, drive, rest);
  if (rest.size() != path.size()) {
    // Selecting a drive touches no disk: a mapped drive becomes current
    // even when it is not ready.
    if (!DriveOf(drive).Mapped) {
      SetPendingError(DosInvalidDrive);
      return;
    }
    CurrentDrive = drive;
    if (rest.empty()) return;
  }
  PathAtHand at;
  uint16_t error = OpenPathDirectory(path, FinalName::Directory, O_PATH, at);
  if (error == 0) DriveOf(at.Drive).CurrentDir = at.HostParts;
  ClosePath(at);
  SetPendingError(error);
}

void MakeDirectory(std::string_view path) {
  EnterFileService();
  NoteDriveChange();
  PathAtHand at;
  uint16_t error = OpenPathParent(path, FinalName::Directory, at);
  // For the owner alone until CopyDirectoryDetails gives it its source's
  // mode: never more open than its source at any moment.
  int hostError = 0;
  if (error == 0 && mkdirat(at.DirFd, FinalHostName(at).c_str(), 0700) != 0) {
    hostError = errno;
    error = DosErrorOf(hostError, NamePlace::Path);
  }
  struct stat made {};
  if (error == 0 && fstatat(at.DirFd, FinalHostName(at).c_str(), &made, AT_SYMLINK_NOFOLLOW) == 0) {
    NoteMadeDirectory(made);
  }
  LogDosAction("directory-made", path, at.Drive, at.HostParts, error, hostError);
  ClosePath(at);
  SetPendingError(error);
}

namespace {

// When the directory holds nothing but entries that are neither regular
// files nor directories (links of every kind, FIFOs, sockets, devices: DOS
// never sees them, so to DOS it is empty), unlinks them by name. Nothing is
// opened or followed; what a link points to stays. A directory that still
// holds a file or a directory cannot be removed and keeps everything.
void UnlinkUnseenEntries(int parentFd, const std::string& name) {
  int fd = openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  DIR* directory = fdopendir(fd);
  if (directory == nullptr) {
    close(fd);
    return;
  }
  std::vector<std::string> unseen;
  while (dirent* item = readdir(directory)) {
    std::string entry = item->d_name;
    if (entry == "." || entry == "..") continue;
    struct stat status {};
    if (fstatat(fd, entry.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(status.st_mode) || S_ISDIR(status.st_mode)) {
      closedir(directory);
      return;
    }
    unseen.push_back(entry);
  }
  for (const std::string& entry : unseen) unlinkat(fd, entry.c_str(), 0);
  closedir(directory);
}

}  // namespace

void RemoveDirectory(std::string_view path) {
  EnterFileService();
  NoteDriveChange();
  PathAtHand at;
  uint16_t error = OpenPathParent(path, FinalName::Directory, at);
  DirectoryRemoval removal;
  int hostError = 0;
  if (error == 0) PrepareDirectoryRemoval(at, removal);
  // AT_REMOVEDIR removes a real directory only: a link is ENOTDIR.
  if (error == 0 && unlinkat(at.DirFd, FinalHostName(at).c_str(), AT_REMOVEDIR) != 0) {
    int removeError = errno;
    // Not empty: perhaps only of entries that DOS never sees.
    if (removeError == ENOTEMPTY || removeError == EEXIST) {
      UnlinkUnseenEntries(at.DirFd, FinalHostName(at));
      if (unlinkat(at.DirFd, FinalHostName(at).c_str(), AT_REMOVEDIR) == 0) {
        removeError = 0;
      } else {
        removeError = errno;
      }
    }
    if (removeError != 0) {
      error = DosErrorOf(removeError, NamePlace::Path);
      hostError = removeError;
    }
  }
  if (error == 0) FinishDirectoryRemoval(at, removal);
  LogDosAction("directory-removed", path, at.Drive, at.HostParts, error, hostError);
  ClosePath(at);
  SetPendingError(error);
}
