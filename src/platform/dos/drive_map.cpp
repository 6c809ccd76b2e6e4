/*
 * Maps DOS drive letters to host directories and turns DOS paths into open host descriptors. Each
 * mapped letter has a DriveState with its host root, current directory and a cached root
 * descriptor. The path openers split off the drive, get its root through DriveRootFd, resolve the
 * remaining names against the current directory and open the result beneath the root, filling a
 * PathAtHand that the caller hands to ClosePath. The state is global and is changed here without
 * locking.
 */
#include "platform/dos/drive_map.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <algorithm>
#include <cstdlib>

#include "platform/base/host_waits.h"
#include "platform/base/program_exit.h"
#include "platform/dos/dos_errors.h"
#include "platform/dos/dos_names.h"
#include "platform/dos/dos_services.h"

DriveState Drives[DriveCount];
char CurrentDrive = 'C';

namespace {

// Returns -1 for an unknown drive, a root that cannot be opened or a failed query. The count is
// widened before it is multiplied by the fragment size: 1000 blocks of 4096 give 4096000 bytes.
// Free space uses f_bavail, which leaves out blocks reserved for privileged users.
int64_t DriveBytes(uint8_t drive, bool freeBytes) {
  EnterFileService();
  char letter = DriveLetterOf(drive);
  if (letter == 0) return -1;
  uint16_t error = 0;
  int root = DriveRootFd(letter, error);
  if (root < 0) return -1;
  struct statvfs status {};
  if (fstatvfs(root, &status) != 0) return -1;
  auto blocks = freeBytes ? status.f_bavail : status.f_blocks;
  return static_cast<int64_t>(blocks) * static_cast<int64_t>(status.f_frsize);
}

}  // namespace

// Does no range check: the letter must already be an uppercase A to Z.
DriveState& DriveOf(char letter) { return Drives[letter - 'A']; }

// Drive numbers count from 1, with 0 for the current drive: 3 gives 'A' + 3 - 1, which is 'C'. A
// number above DriveCount gives 0.
char DriveLetterOf(uint8_t drive) {
  if (drive == 0) return CurrentDrive;
  if (drive > DriveCount) return 0;
  return static_cast<char>('A' + drive - 1);
}

void ForgetDriveRoot(DriveState& drive) {
  if (drive.RootFd >= 0) close(drive.RootFd);
  drive.RootFd = -1;
  drive.RootDevice = 0;
  drive.RootInode = 0;
  drive.RootChanged = {};
}

// The descriptor stays owned by the DriveState, so callers must not close it. A later call for the
// same letter may close and replace it.
int DriveRootFd(char letter, uint16_t& error) {
  if (letter < 'A' || letter > 'Z' || !DriveOf(letter).Mapped) {
    error = DosInvalidDrive;
    return -1;
  }
  DriveState& drive = DriveOf(letter);
  struct stat now {};
  if (stat(drive.HostRoot.c_str(), &now) != 0 || !S_ISDIR(now.st_mode)) {
    int statError = errno;
    ForgetDriveRoot(drive);
    error = statError == ENOMEM ? DosErrorOf(statError, NamePlace::Path) : DosDriveNotReady;
    return -1;
  }
  // The change time is compared too, because a file system may give a deleted directory's inode
  // number to a new one. Adding or removing an entry in the root also changes it and leads to a
  // reopen.
  if (drive.RootFd >= 0 && now.st_dev == drive.RootDevice && now.st_ino == drive.RootInode &&
      now.st_ctim.tv_sec == drive.RootChanged.tv_sec &&
      now.st_ctim.tv_nsec == drive.RootChanged.tv_nsec) {
    return drive.RootFd;
  }
  ForgetDriveRoot(drive);
  int fd = open(drive.HostRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    int openError = errno;
    // Running out of descriptors or memory says nothing about the drive, so it keeps its own code
    // instead of reading as not ready.
    if (openError == EMFILE || openError == ENFILE || openError == ENOMEM) {
      error = DosErrorOf(openError, NamePlace::Path);
    } else {
      error = DosDriveNotReady;
    }
    return -1;
  }
  // What is kept is what was opened, even should the path have changed
  // since the stat: the next call compares against this.
  struct stat opened {};
  if (fstat(fd, &opened) != 0) {
    close(fd);
    error = DosDriveNotReady;
    return -1;
  }
  drive.RootFd = fd;
  drive.RootDevice = opened.st_dev;
  drive.RootInode = opened.st_ino;
  drive.RootChanged = opened.st_ctim;
  return fd;
}

uint16_t OpenPathParent(std::string_view path, FinalName role, PathAtHand& at) {
  std::string_view rest;
  SplitDrive(path, CurrentDrive, at.Drive, rest);
  uint16_t error = 0;
  at.RootFd = DriveRootFd(at.Drive, error);
  if (at.RootFd < 0) return error;
  error = ResolveBelowRoot(rest, DriveOf(at.Drive).CurrentDir, role, at.HostParts, at.Pattern);
  if (error != 0) return error;
  // The root has no parent or final name. Stopping here also keeps the subtraction below from
  // wrapping around on an empty list.
  if (role != FinalName::Pattern && at.HostParts.empty()) return DosAccessDenied;
  // With parts A and B the count is 1, so A is opened and B is left for FinalHostName. A pattern
  // is kept apart in at.Pattern, so there all the parts are directories.
  size_t count = role == FinalName::Pattern ? at.HostParts.size() : at.HostParts.size() - 1;
  at.DirFd = OpenBeneath(at.RootFd, at.HostParts, count, O_PATH);
  if (at.DirFd < 0) return DosErrorOf(errno, NamePlace::Path);
  return 0;
}

uint16_t OpenPathDirectory(std::string_view path, FinalName role, int flags, PathAtHand& at) {
  std::string_view rest;
  SplitDrive(path, CurrentDrive, at.Drive, rest);
  uint16_t error = 0;
  at.RootFd = DriveRootFd(at.Drive, error);
  if (at.RootFd < 0) return error;
  error = ResolveBelowRoot(rest, DriveOf(at.Drive).CurrentDir, role, at.HostParts, at.Pattern);
  if (error != 0) return error;
  at.DirFd = OpenBeneath(at.RootFd, at.HostParts, at.HostParts.size(), flags);
  if (at.DirFd < 0) return DosErrorOf(errno, NamePlace::Path);
  return 0;
}

// Unlike OpenPathParent, this leaves the descriptor of the entry itself in DirFd.
uint16_t OpenPathEntry(std::string_view path, PathAtHand& at) {
  std::string_view rest;
  SplitDrive(path, CurrentDrive, at.Drive, rest);
  uint16_t error = 0;
  at.RootFd = DriveRootFd(at.Drive, error);
  if (at.RootFd < 0) return error;
  error = ResolveBelowRoot(rest, DriveOf(at.Drive).CurrentDir, FinalName::File, at.HostParts,
                           at.Pattern);
  if (error != 0) return error;
  if (at.HostParts.empty()) return DosAccessDenied;
  at.DirFd = OpenEntryBeneath(at.RootFd, at.HostParts);
  if (at.DirFd < 0) return DosErrorOf(errno, NamePlace::File);
  return 0;
}

// RootFd is only forgotten, not closed, because the DriveState owns it. Resetting DirFd makes a
// second call harmless.
void ClosePath(PathAtHand& at) {
  if (at.DirFd >= 0) close(at.DirFd);
  at.DirFd = -1;
  at.RootFd = -1;
}

// Needs at least one host part; the reference is valid only while the PathAtHand keeps its parts
// unchanged.
const std::string& FinalHostName(const PathAtHand& at) { return at.HostParts.back(); }

void ResetDriveMap() {
  for (DriveState& drive : Drives) {
    // Must come before the assignment, which would overwrite the descriptor number and leak the
    // open root.
    ForgetDriveRoot(drive);
    drive = DriveState{};
  }
  CurrentDrive = 'C';
}

bool MapDrive(char letter, const std::string& hostDirectory) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  if (letter < 'A' || letter > 'Z' || hostDirectory.empty()) return false;
  std::string root = hostDirectory;
  // A relative directory is fixed to the working directory of this moment, so a later change of it
  // does not move the drive. Whether the directory exists is left to DriveRootFd.
  if (root.front() != '/') {
    char buffer[PATH_MAX];
    if (getcwd(buffer, sizeof buffer) == nullptr) return false;
    root = std::string(buffer) + "/" + root;
  }
  DriveState& drive = DriveOf(letter);
  ForgetDriveRoot(drive);
  drive.Mapped = true;
  drive.HostRoot = root;
  drive.CurrentDir.clear();
  return true;
}

void ChooseStartupDrive() {
  char buffer[PATH_MAX];
  char bestLetter = 0;
  std::vector<std::string> bestBelow;
  size_t bestDepth = 0;
  if (getcwd(buffer, sizeof buffer) != nullptr) {
    std::vector<std::string> here = HostPathNames(buffer);
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
      const DriveState& drive = DriveOf(letter);
      if (!drive.Mapped) continue;
      // getcwd gives a path without symbolic links, so a root reached through a link must be
      // resolved before the names can be compared.
      char* real = realpath(drive.HostRoot.c_str(), nullptr);
      if (real == nullptr) continue;
      std::vector<std::string> root = HostPathNames(real);
      free(real);
      // std::equal reads as many names from here as the root has, so a longer root must be ruled
      // out first.
      if (root.size() > here.size()) continue;
      if (!std::equal(root.begin(), root.end(), here.begin())) continue;
      // The deepest root that holds the directory wins; of equals, the first.
      if (bestLetter != 0 && root.size() <= bestDepth) continue;
      bestLetter = letter;
      bestDepth = root.size();
      // With C at /data and D at /data/work, starting in /data/work/src picks D and leaves src as
      // its current directory.
      bestBelow.assign(here.begin() + static_cast<long>(root.size()), here.end());
    }
  }
  if (bestLetter == 0) {
    CurrentDrive = 'C';
    return;
  }
  CurrentDrive = bestLetter;
  DriveOf(bestLetter).CurrentDir = bestBelow;
}

std::string GetCurrentDirectory(uint8_t drive) {
  char letter = DriveLetterOf(drive);
  if (letter == 0 || !DriveOf(letter).Mapped) {
    SetPendingError(DosInvalidDrive);
    return "";
  }
  std::string text = std::string(1, letter) + ":\\";
  const std::vector<std::string>& parts = DriveOf(letter).CurrentDir;
  for (size_t index = 0; index < parts.size(); ++index) {
    if (index > 0) text += '\\';
    text += HostNameToDos(parts[index]);
  }
  return text;
}

char CurrentDriveLetter() { return CurrentDrive; }

int64_t DiskFree(uint8_t drive) { return DriveBytes(drive, true); }

int64_t DiskSize(uint8_t drive) { return DriveBytes(drive, false); }
