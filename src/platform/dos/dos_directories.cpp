// Change, make and remove directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/host_waits.h"
#include "platform/base/program_exit.h"
#include "platform/dos/dos_errors.h"
#include "platform/dos/dos_services.h"
#include "platform/dos/drive_map.h"
#include "platform/dos/file_metadata.h"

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
  PathAtHand at;
  uint16_t error = OpenPathParent(path, FinalName::Directory, at);
  // For the owner alone until CopyDirectoryDetails gives it its source's
  // mode: never more open than its source at any moment.
  if (error == 0 && mkdirat(at.DirFd, FinalHostName(at).c_str(), 0700) != 0) {
    error = DosErrorOf(errno, NamePlace::Path);
  }
  struct stat made {};
  if (error == 0 && fstatat(at.DirFd, FinalHostName(at).c_str(), &made, AT_SYMLINK_NOFOLLOW) == 0) {
    NoteMadeDirectory(made);
  }
  ClosePath(at);
  SetPendingError(error);
}

void RemoveDirectory(std::string_view path) {
  EnterFileService();
  PathAtHand at;
  uint16_t error = OpenPathParent(path, FinalName::Directory, at);
  // AT_REMOVEDIR removes a real directory only: a link is ENOTDIR.
  if (error == 0 && unlinkat(at.DirFd, FinalHostName(at).c_str(), AT_REMOVEDIR) != 0) {
    error = DosErrorOf(errno, NamePlace::Path);
  }
  ClosePath(at);
  SetPendingError(error);
}
