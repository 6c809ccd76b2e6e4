// SPDX-License-Identifier: MIT
#include "platform/dos/trash_bin.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/action_log.h"
#include "platform/base/host_waits.h"
#include "platform/console/cp437.h"
#include "platform/dos/files/action_records.h"
#include "platform/dos/basics/dos_errors.h"
#include "platform/dos/basics/dos_services.h"
#include "platform/dos/drives/drive_map.h"

bool RemoveToTrash = false;
TrashPlace LastTrashed;

namespace {

// A file that goes with its tree: its whole DOS path and host path.
struct FileWithTree {
  std::string Name;
  std::string Host;
};
std::vector<FileWithTree> FilesWithTrees;

// Whether the DOS path lies below the tree's (drive letters in either case).
bool DosPathBelowTree(const std::string& path, std::string_view tree) {
  if (path.size() <= tree.size() + 1 || path[tree.size()] != '\\') return false;
  for (size_t at = 0; at < tree.size(); ++at) {
    char a = path[at];
    char b = tree[at];
    if (at == 0 && a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
    if (at == 0 && b >= 'a' && b <= 'z') b = static_cast<char>(b - 'a' + 'A');
    if (a != b) return false;
  }
  return true;
}

constexpr size_t NameMax = 255;
constexpr std::string_view InfoSuffix = ".trashinfo";
// Names tried for one entry before the trash counts as full.
constexpr int MostNames = 10000;

// One trash to try: its directory (open), its host path, and the directory
// original paths are given relative to ("" for absolute paths).
struct TrashCandidate {
  std::string Dir;
  std::string RelativeTo;
  bool Home = false;
};

// "\040" and the like in the mount table.
std::string UnescapeMountField(const std::string& field) {
  std::string out;
  for (size_t at = 0; at < field.size(); ++at) {
    if (field[at] == '\\' && at + 3 < field.size() && field[at + 1] >= '0' && field[at + 1] <= '3') {
      out += static_cast<char>(((field[at + 1] - '0') << 6) | ((field[at + 2] - '0') << 3) | (field[at + 3] - '0'));
      at += 3;
    } else {
      out += field[at];
    }
  }
  return out;
}

bool PathInside(const std::string& path, const std::string& top) {
  if (top == "/") return !path.empty() && path[0] == '/';
  return path == top || (path.size() > top.size() && path.compare(0, top.size(), top) == 0 &&
                         path[top.size()] == '/');
}

// The mount point that holds the absolute path: the longest one of the
// process's mount table that it lies in ("/" when the table cannot be read).
std::string MountPointOf(const std::string& path) {
  std::ifstream table("/proc/self/mountinfo");
  std::string best = "/";
  std::string line;
  while (std::getline(table, line)) {
    // ID, parent ID, major:minor, root, mount point, ...
    size_t at = 0;
    std::string field;
    for (int index = 0; index <= 4; ++index) {
      size_t end = line.find(' ', at);
      if (end == std::string::npos) end = line.size();
      field = line.substr(at, end - at);
      at = end + 1;
    }
    std::string point = UnescapeMountField(field);
    if (PathInside(path, point) && point.size() > best.size()) best = point;
  }
  return best;
}

// The home trash's directory: $XDG_DATA_HOME/Trash, else
// $HOME/.local/share/Trash; "" without an absolute base.
std::string HomeTrashPath() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data != nullptr && data[0] == '/') return std::string(data) + "/Trash";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/share/Trash";
  return "";
}

// The nearest directory of the path that exists, as its real path.
std::string ExistingRealAncestor(std::string path) {
  for (;;) {
    char* real = realpath(path.c_str(), nullptr);
    if (real != nullptr) {
      std::string found(real);
      std::free(real);
      return found;
    }
    size_t slash = path.rfind('/');
    if (slash == std::string::npos || path == "/") return "";
    path = slash == 0 ? "/" : path.substr(0, slash);
  }
}

// The trashes of the entry's file system, in the order they are tried.
std::vector<TrashCandidate> TrashCandidates(const std::string& hostPath, dev_t device) {
  std::vector<TrashCandidate> candidates;
  std::string top = MountPointOf(hostPath);
  std::string home = HomeTrashPath();
  if (!home.empty()) {
    std::string ancestor = ExistingRealAncestor(home);
    struct stat status {};
    if (!ancestor.empty() && stat(ancestor.c_str(), &status) == 0 && status.st_dev == device &&
        MountPointOf(ancestor) == top) {
      candidates.push_back({home, "", true});
    }
  }
  std::string base = top == "/" ? "" : top;
  std::string uid = std::to_string(geteuid());
  struct stat shared {};
  if (lstat((base + "/.Trash").c_str(), &shared) == 0 && S_ISDIR(shared.st_mode) &&
      (shared.st_mode & S_ISVTX) != 0) {
    candidates.push_back({base + "/.Trash/" + uid, top, false});
  }
  candidates.push_back({base + "/.Trash-" + uid, top, false});
  return candidates;
}

// Opens the directory `name` in parentFd, made for the owner alone when it
// is missing; never through a link. With `own`, it must be ours. -1 with
// errno.
int OpenOrMakeDirectory(int parentFd, const std::string& name, bool own) {
  if (mkdirat(parentFd, name.c_str(), 0700) != 0 && errno != EEXIST) return -1;
  int fd = openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat status {};
  if (fstat(fd, &status) != 0 || (own && status.st_uid != geteuid())) {
    close(fd);
    errno = EACCES;
    return -1;
  }
  return fd;
}

// Opens the home trash, making it and the directories above it as needed
// (those for the owner alone).
int OpenHomeTrash(const std::string& path) {
  int fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  size_t at = 1;
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    std::string name = path.substr(at, end - at);
    at = end + 1;
    if (name.empty() || name == ".") continue;
    // Above the trash a link is followed: the user's own choice of where
    // the data lives; the trash itself is never a link.
    bool last = end == path.size();
    if (mkdirat(fd, name.c_str(), 0700) != 0 && errno != EEXIST) {
      int error = errno;
      close(fd);
      errno = error;
      return -1;
    }
    int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (last ? O_NOFOLLOW : 0));
    int error = errno;
    close(fd);
    if (next < 0) {
      errno = error;
      return -1;
    }
    fd = next;
  }
  return fd;
}

int OpenTrashDir(const TrashCandidate& candidate) {
  if (candidate.Home) return OpenHomeTrash(candidate.Dir);
  size_t slash = candidate.Dir.rfind('/');
  std::string parent = slash == 0 ? "/" : candidate.Dir.substr(0, slash);
  std::string name = candidate.Dir.substr(slash + 1);
  // The top of the mount, and for $topdir/.Trash/$uid the shared .Trash,
  // opened without following a link.
  int parentFd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (parentFd < 0) return -1;
  int fd = OpenOrMakeDirectory(parentFd, name, true);
  int error = errno;
  close(parentFd);
  errno = error;
  return fd;
}

std::string DeletionDate() {
  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  char text[32];
  size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return std::string(text, length);
}

// The name in the trash: the entry's own, cut so that it takes its suffix
// and ".trashinfo", with "_N" for the Nth try.
std::string TrashName(const std::string& name, int attempt) {
  std::string suffix;
  if (attempt != 1) {
    suffix = '_';
    suffix += std::to_string(attempt);
  }
  size_t room = NameMax - InfoSuffix.size() - suffix.size();
  std::string base = name.size() > room ? name.substr(0, room) : name;
  return base + suffix;
}

bool WriteWhole(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t wrote = write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      if (wrote == 0) errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(wrote);
  }
  return true;
}

// Renames the entry into "files" under the name, never over anything.
int RenameWithoutReplacing(int fromFd, const std::string& from, int toFd, const std::string& to) {
  if (renameat2(fromFd, from.c_str(), toFd, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the no-replace rename: the name is looked at
  // first (the trash is the owner's own).
  struct stat status {};
  if (fstatat(toFd, to.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  if (renameat(fromFd, from.c_str(), toFd, to.c_str()) == 0) return 0;
  return errno;
}

// Moves the entry `name` of parentFd into one trash; 0 or the errno.
int MoveIntoTrash(int parentFd, const std::string& name, const std::string& hostPath,
                  const TrashCandidate& candidate, TrashPlace& place, bool& usable) {
  int trashFd = OpenTrashDir(candidate);
  if (trashFd < 0) return errno;
  int filesFd = OpenOrMakeDirectory(trashFd, "files", false);
  int error = errno;
  int infoFd = filesFd < 0 ? -1 : OpenOrMakeDirectory(trashFd, "info", false);
  if (infoFd < 0) error = errno;
  close(trashFd);
  if (filesFd < 0 || infoFd < 0) {
    if (filesFd >= 0) close(filesFd);
    return error;
  }
  usable = true;
  std::string original = hostPath;
  if (!candidate.RelativeTo.empty() && candidate.RelativeTo != "/") {
    original = hostPath.substr(candidate.RelativeTo.size() + 1);
  } else if (candidate.RelativeTo == "/") {
    original = hostPath.substr(1);
  }
  std::string info = "[Trash Info]\nPath=" + EncodeTrashPath(original) + "\nDeletionDate=" + DeletionDate() + "\n";
  int result = EEXIST;
  for (int attempt = 1; attempt <= MostNames && result == EEXIST; ++attempt) {
    std::string trashName = TrashName(name, attempt);
    std::string infoName = trashName + std::string(InfoSuffix);
    int fd = openat(infoFd, infoName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      result = errno;
      continue;
    }
    bool written = WriteWhole(fd, info);
    int writeError = errno;
    if (close(fd) != 0 && written) {
      written = false;
      writeError = errno;
    }
    if (!written) {
      unlinkat(infoFd, infoName.c_str(), 0);
      result = writeError;
      break;
    }
    result = RenameWithoutReplacing(parentFd, name, filesFd, trashName);
    if (result != 0) {
      unlinkat(infoFd, infoName.c_str(), 0);
    } else {
      place.TrashDir = candidate.Dir;
      place.Name = trashName;
    }
  }
  close(filesFd);
  close(infoFd);
  return result;
}

}  // namespace

std::string EncodeTrashPath(std::string_view path) {
  static const char Digits[] = "0123456789ABCDEF";
  std::string out;
  for (char c : path) {
    auto byte = static_cast<unsigned char>(c);
    bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                 c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      out += c;
    } else {
      out += '%';
      out += Digits[byte >> 4];
      out += Digits[byte & 0x0F];
    }
  }
  return out;
}

void MoveToTrash(std::string_view path, bool directory) {
  EnterFileService();
  NoteDriveChange();
  PathAtHand at;
  uint16_t error = OpenPathParent(path, directory ? FinalName::Directory : FinalName::File, at);
  int hostError = 0;
  TrashPlace place;
  std::string hostPath;
  if (error == 0) {
    const std::string& name = FinalHostName(at);
    hostPath = HostPathBelow(at.Drive, at.HostParts);
    struct stat status {};
    if (fstatat(at.DirFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      hostError = errno;
    } else if (directory != S_ISDIR(status.st_mode)) {
      hostError = directory ? ENOTDIR : EISDIR;
    } else {
      hostError = EACCES;
      bool usable = false;
      for (const TrashCandidate& candidate : TrashCandidates(hostPath, status.st_dev)) {
        hostError = MoveIntoTrash(at.DirFd, name, hostPath, candidate, place, usable);
        // Only a trash elsewhere could take it after these: the entry
        // itself cannot go (its directory or it refuse the move).
        if (hostError == 0 || hostError == ENOENT) break;
      }
      // No trash at all: the medium refuses writing, or it is denied.
      if (hostError != 0 && !usable && hostError != EROFS) error = DosAccessDenied;
    }
    if (hostError != 0 && error == 0) error = DosErrorOf(hostError, directory ? NamePlace::Path : NamePlace::File);
  }
  if (error == 0) LastTrashed = place;
  if (ActionLogOpen()) {
    LogLine line = StartLogLine(error == 0 ? (directory ? "directory-trashed" : "file-trashed") : "failure");
    if (error != 0) AddLogText(line, "operation", directory ? "trash-directory" : "trash-file");
    AddLogText(line, "name", Cp437ToUtf8(path));
    if (!hostPath.empty()) AddLogText(line, "host_name", hostPath);
    if (error == 0) {
      AddLogText(line, "trash", place.TrashDir);
      AddLogText(line, "trash_name", place.Name);
    } else {
      AddLogNumber(line, "code", error);
      AddLogHostError(line, hostError);
    }
    WriteLogLine(line);
  }
  ClosePath(at);
  SetPendingError(error);
}

void NoteFileGoingWithTree(std::string_view name) {
  if (!ActionLogOpen()) return;
  FileWithTree file;
  NamesForLog(name, false, file.Name, file.Host);
  FilesWithTrees.push_back(file);
}

void LogFilesGoneWithTree(std::string_view treePath, bool gone) {
  std::vector<FileWithTree> kept;
  for (const FileWithTree& file : FilesWithTrees) {
    if (!DosPathBelowTree(file.Name, treePath)) {
      kept.push_back(file);
      continue;
    }
    if (!gone || !ActionLogOpen()) continue;
    LogLine line = StartLogLine("file-trashed");
    AddLogText(line, "name", Cp437ToUtf8(file.Name));
    if (!file.Host.empty()) AddLogText(line, "host_name", file.Host);
    AddLogText(line, "trash", LastTrashed.TrashDir);
    AddLogText(line, "trash_name", LastTrashed.Name);
    AddLogText(line, "with_tree", Cp437ToUtf8(treePath));
    WriteLogLine(line);
  }
  FilesWithTrees = kept;
}

void ResetTrashBin() {
  RemoveToTrash = false;
  LastTrashed = TrashPlace{};
  FilesWithTrees.clear();
}
