// SPDX-License-Identifier: MIT
#include "platform/dos/drives/drive_map.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "platform/base/host_waits.h"
#include "platform/base/program_exit.h"
#include "platform/dos/basics/dos_errors.h"
#include "platform/dos/basics/dos_names.h"
#include "platform/dos/basics/dos_services.h"
#include "platform/dos/drives/tree_watch.h"

DriveState Drives[DriveCount];
char CurrentDrive = 'C';

namespace {

// "/", opened once: every drive root is reached from it.
int SlashFd = -1;

// Devices already looked at by OnKernelFileSystem: true for a kernel pseudo
// file system.
std::map<dev_t, bool> KernelDevices;

struct KernelFileSystem {
  unsigned long Magic;
  const char* Name;
};

// File systems of the kernel's own state: their files are not data, some
// block on reading or change the kernel when written or read.
constexpr KernelFileSystem KernelFileSystems[] = {
    {PROC_SUPER_MAGIC, "proc"},
    {SYSFS_MAGIC, "sysfs"},
    {TRACEFS_MAGIC, "tracefs"},
    {DEBUGFS_MAGIC, "debugfs"},
    {CGROUP_SUPER_MAGIC, "cgroup"},
    {CGROUP2_SUPER_MAGIC, "cgroup2"},
    {SECURITYFS_MAGIC, "securityfs"},
    {SELINUX_MAGIC, "selinuxfs"},
    {SMACK_MAGIC, "smackfs"},
    {BPF_FS_MAGIC, "bpf"},
    {PSTOREFS_MAGIC, "pstore"},
    {EFIVARFS_MAGIC, "efivarfs"},
    {DEVPTS_SUPER_MAGIC, "devpts"},
    {BINFMTFS_MAGIC, "binfmt_misc"},
    {NSFS_MAGIC, "nsfs"},
    {0x62656570, "configfs"},
    {0x65735543, "fusectl"},
    {0x19800202, "mqueue"},
};

int SlashDescriptor() {
  if (SlashFd < 0) SlashFd = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  return SlashFd;
}

// Whether the open directory is the root of a mounted file system.
bool IsMountRoot(int fd, const struct stat& status) {
  struct statx extended {};
  if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_INO, &extended) == 0 &&
      (extended.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
    return (extended.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  }
  // Without the attribute: a parent on another device (or none at all).
  struct stat parent {};
  if (fstatat(fd, "..", &parent, 0) != 0) return false;
  return parent.st_dev != status.st_dev || parent.st_ino == status.st_ino;
}

// The fields of /proc/self/mountinfo that tell a new disk: the mount's
// id, its file system's device and the directory of that file system it
// shows.
struct MountLine {
  uint64_t Id = 0;
  std::string Device;
  std::string Root;
};

std::vector<MountLine> ReadMountLines() {
  std::vector<MountLine> lines;
  int fd = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return lines;
  std::string text;
  char buffer[8192];
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    // "id parent major:minor root mount-point ..."
    std::string fields[4];
    size_t field = 0;
    size_t from = at;
    while (field < 4 && from < end) {
      size_t blank = text.find(' ', from);
      if (blank == std::string::npos || blank > end) blank = end;
      fields[field++] = text.substr(from, blank - from);
      from = blank + 1;
    }
    if (field == 4) {
      MountLine line;
      line.Id = std::strtoull(fields[0].c_str(), nullptr, 10);
      line.Device = fields[2];
      line.Root = fields[3];
      lines.push_back(std::move(line));
    }
    at = end + 1;
  }
  return lines;
}

// Whether the open directory is a disk put in the drive: the root of a
// mount that shows its file system's own root ("/" in mountinfo), a file
// system mounted nowhere else. A bind mount shows a directory of a file
// system mounted elsewhere, and is no disk.
bool IsNewDisk(int fd) {
  struct statx extended {};
  if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_MNT_ID, &extended) != 0) return false;
  if ((extended.stx_mask & STATX_MNT_ID) == 0 ||
      (extended.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) == 0 ||
      (extended.stx_attributes & STATX_ATTR_MOUNT_ROOT) == 0) {
    return false;
  }
  std::vector<MountLine> lines = ReadMountLines();
  const MountLine* own = nullptr;
  for (const MountLine& line : lines) {
    if (line.Id == extended.stx_mnt_id) own = &line;
  }
  if (own == nullptr || own->Root != "/") return false;
  for (const MountLine& line : lines) {
    if (&line != own && line.Device == own->Device) return false;
  }
  return true;
}

void TakeIdentity(DriveState& drive, int fd, const struct stat& status) {
  drive.Identified = true;
  drive.RootDevice = status.st_dev;
  drive.RootInode = status.st_ino;
  drive.MountRoot = IsMountRoot(fd, status);
}

// Opens the drive's path from "/" with no link on the way (O_PATH): the
// descriptor, or -1 with errno.
int OpenDrivePath(const DriveState& drive) {
  int slash = SlashDescriptor();
  if (slash < 0) return -1;
  return OpenBeneath(slash, drive.RootNames, drive.RootNames.size(), O_PATH);
}

// Whether the directory, open as O_PATH, may be read and searched.
bool Readable(int pathFd) { return faccessat(pathFd, ".", R_OK | X_OK, AT_EACCESS) == 0; }

// Whether the directory `inner` (open) lies in the tree of the directory
// with the device and inode given: it or one of its parents, up to "/".
bool LiesWithin(int inner, dev_t device, ino_t inode) {
  int current = dup(inner);
  bool found = false;
  for (int step = 0; current >= 0 && step < 4096; ++step) {
    struct stat status {};
    if (fstat(current, &status) != 0) break;
    if (status.st_dev == device && status.st_ino == inode) {
      found = true;
      break;
    }
    int parent = openat(current, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat above {};
    bool atTop = parent < 0 || fstat(parent, &above) != 0 ||
                 (above.st_dev == status.st_dev && above.st_ino == status.st_ino);
    close(current);
    current = parent;
    if (atTop) break;
  }
  if (current >= 0) close(current);
  return found;
}

// The real path, resolved this once: links on the way are followed now and
// never again. For a path that does not exist (yet), the longest part that
// does is resolved and the rest kept as it is.
std::string RealPathOf(const std::string& absolute) {
  std::vector<std::string> names = HostPathNames(absolute);
  for (size_t kept = names.size() + 1; kept-- > 0;) {
    std::string prefix = "/";
    for (size_t index = 0; index < kept; ++index) prefix += (index > 0 ? "/" : "") + names[index];
    char* real = realpath(prefix.c_str(), nullptr);
    if (real == nullptr) continue;
    std::string path = real;
    free(real);
    for (size_t index = kept; index < names.size(); ++index) {
      path += (path.size() > 1 ? "/" : "") + names[index];
    }
    return path;
  }
  return absolute;
}

// A directory kept open between operations (see drive_map.h).
struct KeptDirectory {
  char Drive = 0;
  std::vector<std::string> Parts;  // below the drive's root
  uint64_t PartsHash = 0;          // PartsHashOf(Parts, Parts.size())
  int Fd = -1;                     // O_PATH
  uint64_t Generation = 0;         // the watch generation it was found in
  int Borrows = 0;
  uint64_t LastUse = 0;
  uint64_t Serial = 0;             // its own number, never given twice
};

// Enough for the directories that a pass works in at once (the source's and
// the target's, and those above them).
constexpr size_t MostKept = 16;
// The most levels that a directory to be kept is looked up by, one at a time.
constexpr size_t LongestWalk = 32;
std::vector<KeptDirectory> KeptDirectories;
uint64_t KeptUseClock = 0;
uint64_t KeptSerials = 0;

void CloseKept(size_t index) {
  close(KeptDirectories[index].Fd);
  KeptDirectories.erase(KeptDirectories.begin() + static_cast<long>(index));
}

// Where the kept directories found last by OpenDriveDirectory stood, by
// index and serial (an index whose entry has another serial is stale).
struct RecentKept {
  size_t Index = 0;
  uint64_t Serial = 0;
};
RecentKept RecentlyFound[2];

// The watch generation that every kept directory was last found in (none
// was stale then, and none has been kept from another since): nothing to
// close while it is current. 0 when not known.
uint64_t FreshGeneration = 0;

// Closes what the watch no longer vouches for, unless it is lent.
void DropStaleKept(uint64_t generation) {
  if (generation != 0 && generation == FreshGeneration) return;
  bool allFresh = true;
  for (size_t index = KeptDirectories.size(); index-- > 0;) {
    const KeptDirectory& kept = KeptDirectories[index];
    if (kept.Generation == generation) continue;
    if (kept.Borrows == 0) {
      CloseKept(index);
    } else {
      allFresh = false;
    }
  }
  FreshGeneration = allFresh ? generation : 0;
}

// A hash of hostParts[0, count): each name's bytes and a zero after it (no
// name holds one), so that a kept directory is told from the others by one
// comparison of numbers before its names are compared.
uint64_t PartsHashOf(const std::vector<std::string>& hostParts, size_t count) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (size_t index = 0; index < count; ++index) {
    for (char c : hostParts[index]) hash = (hash ^ static_cast<uint8_t>(c)) * 0x100000001b3ull;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

// Whether the kept names are the first names of hostParts[0, count).
bool KeptLeadsTo(const KeptDirectory& kept, const std::vector<std::string>& hostParts,
                 size_t count) {
  return kept.Parts.size() <= count &&
         std::equal(kept.Parts.begin(), kept.Parts.end(), hostParts.begin());
}

// Whether the drive's root, as just given by DriveRootFd, is watched.
bool DriveWatched(char letter, int rootFd) {
  const DriveState& drive = DriveOf(letter);
  uint64_t generation = TreeWatchGeneration();
  return generation != 0 && drive.WatchGeneration == generation && drive.RootFd == rootFd;
}

// Takes a directory opened below a watched root into the kept ones, lent
// to the caller. False when it cannot be kept (the caller then owns it).
bool KeepDirectory(char letter, const std::vector<std::string>& hostParts, size_t count, int fd,
                   uint64_t generation) {
  if (!WatchTreeDirectory(fd, WatchRole::Kept) || TreeWatchGeneration() != generation) {
    return false;
  }
  if (KeptDirectories.size() >= MostKept) {
    size_t oldest = KeptDirectories.size();
    for (size_t index = 0; index < KeptDirectories.size(); ++index) {
      const KeptDirectory& kept = KeptDirectories[index];
      if (kept.Borrows > 0) continue;
      if (oldest == KeptDirectories.size() || kept.LastUse < KeptDirectories[oldest].LastUse) {
        oldest = index;
      }
    }
    if (oldest == KeptDirectories.size()) return false;
    CloseKept(oldest);
  }
  KeptDirectory kept;
  kept.Drive = letter;
  kept.Parts.assign(hostParts.begin(), hostParts.begin() + static_cast<long>(count));
  kept.PartsHash = PartsHashOf(hostParts, count);
  kept.Fd = fd;
  kept.Generation = generation;
  if (generation != FreshGeneration) FreshGeneration = 0;
  kept.Borrows = 1;
  kept.LastUse = ++KeptUseClock;
  kept.Serial = ++KeptSerials;
  KeptDirectories.push_back(std::move(kept));
  return true;
}

// Looks at the drive's root (see DriveRootFd), without the watch.
int LookAtDriveRoot(DriveState& drive, uint16_t& error);

// Watches the root just found and every directory above it, then looks the
// path up once more: a change before the watch began is seen there, any
// later one by the watch.
void WatchDriveRoot(DriveState& drive) {
  static const std::string NoName;
  const std::string& name = drive.RootNames.empty() ? NoName : drive.RootNames.back();
  if (!WatchTreeDirectory(drive.RootFd, WatchRole::Root) ||
      !WatchTreeAncestors(drive.RootFd, name)) {
    return;
  }
  int at = OpenDrivePath(drive);
  if (at < 0) return;
  struct stat now {};
  bool same = fstat(at, &now) == 0 && now.st_dev == drive.RootDevice &&
              now.st_ino == drive.RootInode;
  close(at);
  if (same) drive.WatchGeneration = TreeWatchGeneration();
}

}  // namespace

DriveState& DriveOf(char letter) { return Drives[letter - 'A']; }

char DriveLetterOf(uint8_t drive) {
  if (drive == 0) return CurrentDrive;
  if (drive > DriveCount) return 0;
  return static_cast<char>('A' + drive - 1);
}

void ForgetDriveRoot(DriveState& drive) {
  if (drive.RootFd >= 0) close(drive.RootFd);
  drive.RootFd = -1;
}

const char* KernelFileSystemName(int fd) {
  struct statfs status {};
  if (fstatfs(fd, &status) != 0) return nullptr;
  for (const KernelFileSystem& system : KernelFileSystems) {
    if (static_cast<unsigned long>(status.f_type) == system.Magic) return system.Name;
  }
  return nullptr;
}

bool OnKernelFileSystem(char drive, dev_t device, int dirFd, const char* name) {
  const DriveState& state = DriveOf(drive);
  if (state.Identified && device == state.RootDevice) return false;
  auto known = KernelDevices.find(device);
  if (known != KernelDevices.end()) return known->second;
  int fd = *name == '\0' ? dirFd : openat(dirFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  bool kernel = KernelFileSystemName(fd) != nullptr;
  if (fd != dirFd) close(fd);
  KernelDevices[device] = kernel;
  return kernel;
}

int DriveRootFd(char letter, uint16_t& error) {
  if (letter < 'A' || letter > 'Z' || !DriveOf(letter).Mapped) {
    error = DosInvalidDrive;
    return -1;
  }
  DriveState& drive = DriveOf(letter);
  uint64_t generation = RefreshTreeWatch();
  if (generation != 0 && drive.RootFd >= 0 && drive.WatchGeneration == generation) {
    return drive.RootFd;
  }
  drive.WatchGeneration = 0;
  DropStaleKept(generation);
  int fd = LookAtDriveRoot(drive, error);
  if (fd >= 0 && generation != 0) WatchDriveRoot(drive);
  return fd;
}

namespace {

int LookAtDriveRoot(DriveState& drive, uint16_t& error) {
  int at = OpenDrivePath(drive);
  if (at < 0) {
    int openError = errno;
    ForgetDriveRoot(drive);
    if (openError == EMFILE || openError == ENFILE || openError == ENOMEM) {
      error = DosErrorOf(openError, NamePlace::Path);
    } else {
      error = DosDriveNotReady;
    }
    return -1;
  }
  struct stat now {};
  if (fstat(at, &now) != 0) {
    close(at);
    ForgetDriveRoot(drive);
    error = DosDriveNotReady;
    return -1;
  }
  bool same = drive.Identified && now.st_dev == drive.RootDevice && now.st_ino == drive.RootInode;
  if (same && drive.RootFd >= 0) {
    // The kept descriptor holds this very directory, and callers may still
    // hold it from an earlier call: it stays. A change of the directory's
    // permissions (its change time moved) is looked at.
    bool unchanged = now.st_ctim.tv_sec == drive.RootChanged.tv_sec &&
                     now.st_ctim.tv_nsec == drive.RootChanged.tv_nsec;
    if (unchanged || Readable(at)) {
      drive.RootChanged = now.st_ctim;
      close(at);
      return drive.RootFd;
    }
    close(at);
    ForgetDriveRoot(drive);
    error = DosDriveNotReady;
    return -1;
  }
  if (!same) {
    // A drive whose path named no directory at the mapping takes the first
    // one found there; the root of a file system newly mounted there is
    // taken in place of an earlier one (a new disk in the drive). Anything
    // else (a bind mount of another directory included) is not the drive.
    bool first = !drive.Identified;
    bool newDisk = drive.Identified && drive.MountRoot && IsNewDisk(at);
    if ((!first && !newDisk) || KernelFileSystemName(at) != nullptr) {
      close(at);
      ForgetDriveRoot(drive);
      error = DosDriveNotReady;
      return -1;
    }
    TakeIdentity(drive, at, now);
  }
  // The directory itself, opened for reading.
  int fd = openat(at, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int openError = errno;
  close(at);
  ForgetDriveRoot(drive);
  if (fd < 0) {
    error = openError == EMFILE || openError == ENFILE || openError == ENOMEM
                ? DosErrorOf(openError, NamePlace::Path)
                : DosDriveNotReady;
    return -1;
  }
  drive.RootFd = fd;
  drive.RootChanged = now.st_ctim;
  return fd;
}

}  // namespace

int OpenDriveDirectory(char letter, int rootFd, const std::vector<std::string>& hostParts,
                       size_t count, bool& kept) {
  kept = false;
  if (!DriveWatched(letter, rootFd)) return OpenBeneath(rootFd, hostParts, count, O_PATH);
  if (count == 0) {
    kept = true;  // the root itself, the drive map's
    return rootFd;
  }
  const uint64_t generation = TreeWatchGeneration();
  DropStaleKept(generation);
  // The directory itself when it is kept; else the deepest kept one above
  // it. At most one kept directory of a generation has the names (one is kept
  // only when none was found), so the two found last are looked at first.
  const uint64_t hash = PartsHashOf(hostParts, count);
  auto isWanted = [&](const KeptDirectory& candidate) {
    return candidate.Drive == letter && candidate.Generation == generation &&
           candidate.PartsHash == hash && candidate.Parts.size() == count &&
           KeptLeadsTo(candidate, hostParts, count);
  };
  KeptDirectory* found = nullptr;
  for (const RecentKept& recent : RecentlyFound) {
    if (recent.Index < KeptDirectories.size() &&
        KeptDirectories[recent.Index].Serial == recent.Serial &&
        isWanted(KeptDirectories[recent.Index])) {
      found = &KeptDirectories[recent.Index];
      break;
    }
  }
  for (size_t index = 0; found == nullptr && index < KeptDirectories.size(); ++index) {
    if (!isWanted(KeptDirectories[index])) continue;
    found = &KeptDirectories[index];
    RecentlyFound[1] = RecentlyFound[0];
    RecentlyFound[0] = RecentKept{index, found->Serial};
  }
  if (found != nullptr) {
    ++found->Borrows;
    found->LastUse = ++KeptUseClock;
    kept = true;
    return found->Fd;
  }
  const KeptDirectory* nearest = nullptr;
  for (const KeptDirectory& candidate : KeptDirectories) {
    if (candidate.Drive != letter || candidate.Generation != generation ||
        candidate.Parts.size() >= count || !KeptLeadsTo(candidate, hostParts, count)) {
      continue;
    }
    if (nearest == nullptr || candidate.Parts.size() > nearest->Parts.size()) {
      nearest = &candidate;
    }
  }
  // Down from the nearest kept directory, a name at a time: each directory
  // is watched for its entries before a name is looked up in it. One far
  // below it is opened in one lookup and not kept, so that no operation
  // costs more than a few calls for each level of a deep tree.
  const int start = nearest != nullptr ? nearest->Fd : rootFd;
  const size_t from = nearest != nullptr ? nearest->Parts.size() : 0;
  if (count - from > LongestWalk) {
    const std::vector<std::string> rest(hostParts.begin() + static_cast<long>(from),
                                        hostParts.begin() + static_cast<long>(count));
    return OpenBeneath(start, rest, rest.size(), O_PATH);
  }
  int current = start;
  for (size_t index = from; index < count; ++index) {
    int next = -1;
    if (WatchTreeDirectory(current, WatchRole::Parent, hostParts[index])) {
      const std::vector<std::string> name{hostParts[index]};
      next = OpenBeneath(current, name, 1, O_PATH);
    }
    if (current != start) close(current);
    // Whatever went wrong, the whole lookup from the root says how.
    if (next < 0) return OpenBeneath(rootFd, hostParts, count, O_PATH);
    current = next;
  }
  kept = KeepDirectory(letter, hostParts, count, current, generation);
  return current;
}

uint64_t KeptDirectorySerial(int fd) {
  for (const KeptDirectory& kept : KeptDirectories) {
    if (kept.Fd == fd) return kept.Serial;
  }
  return 0;
}

void ReleaseDirectory(int fd, bool kept) {
  if (fd < 0) return;
  if (!kept) {
    close(fd);
    return;
  }
  for (size_t index = 0; index < KeptDirectories.size(); ++index) {
    KeptDirectory& lent = KeptDirectories[index];
    if (lent.Fd != fd || lent.Borrows == 0) continue;
    --lent.Borrows;
    if (lent.Borrows == 0 && lent.Generation != TreeWatchGeneration()) CloseKept(index);
    return;
  }
  // Not found: a drive's root, which the drive map keeps.
}

bool DrivesOverlap(char first, char second) {
  if (first >= 'a' && first <= 'z') first = static_cast<char>(first - 'a' + 'A');
  if (second >= 'a' && second <= 'z') second = static_cast<char>(second - 'a' + 'A');
  if (first == second) return true;
  uint16_t error = 0;
  // A drive's kept root stays open while another drive is opened.
  int one = DriveRootFd(first, error);
  int two = DriveRootFd(second, error);
  if (one < 0 || two < 0) return false;
  const DriveState& oneDrive = DriveOf(first);
  const DriveState& twoDrive = DriveOf(second);
  // Each root is looked for above the other: the same directory, or one in
  // the other's tree, whatever the paths (bind mounts included).
  return LiesWithin(two, oneDrive.RootDevice, oneDrive.RootInode) ||
         LiesWithin(one, twoDrive.RootDevice, twoDrive.RootInode);
}

const char* DriveKernelFileSystem(char letter) {
  int fd = OpenDrivePath(DriveOf(letter));
  if (fd < 0) return nullptr;
  const char* name = KernelFileSystemName(fd);
  close(fd);
  return name;
}

uint16_t OpenPathParent(std::string_view path, FinalName role, PathAtHand& at) {
  std::string_view rest;
  SplitDrive(path, CurrentDrive, at.Drive, rest);
  uint16_t error = 0;
  at.RootFd = DriveRootFd(at.Drive, error);
  if (at.RootFd < 0) return error;
  error = ResolveBelowRoot(rest, DriveOf(at.Drive).CurrentDir, role, at.HostParts, at.Pattern);
  if (error != 0) return error;
  if (role != FinalName::Pattern && at.HostParts.empty()) return DosAccessDenied;
  size_t count = role == FinalName::Pattern ? at.HostParts.size() : at.HostParts.size() - 1;
  at.DirFd = OpenDriveDirectory(at.Drive, at.RootFd, at.HostParts, count, at.DirKept);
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
  const size_t count = at.HostParts.size();
  if (flags == O_PATH) {
    at.DirFd = OpenDriveDirectory(at.Drive, at.RootFd, at.HostParts, count, at.DirKept);
    return at.DirFd < 0 ? DosErrorOf(errno, NamePlace::Path) : 0;
  }
  if (!DriveWatched(at.Drive, at.RootFd)) {
    at.DirFd = OpenBeneath(at.RootFd, at.HostParts, count, flags);
    return at.DirFd < 0 ? DosErrorOf(errno, NamePlace::Path) : 0;
  }
  // Opened for reading through the kept directory.
  bool kept = false;
  int dir = OpenDriveDirectory(at.Drive, at.RootFd, at.HostParts, count, kept);
  if (dir < 0) return DosErrorOf(errno, NamePlace::Path);
  at.DirFd = openat(dir, ".", flags | O_DIRECTORY | O_CLOEXEC);
  int openError = errno;
  ReleaseDirectory(dir, kept);
  if (at.DirFd < 0) return DosErrorOf(openError, NamePlace::Path);
  return 0;
}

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
  if (!DriveWatched(at.Drive, at.RootFd)) {
    at.DirFd = OpenEntryBeneath(at.RootFd, at.HostParts);
    if (at.DirFd < 0) return DosErrorOf(errno, NamePlace::File);
    return 0;
  }
  // The final name opened in its kept directory.
  bool kept = false;
  int dir = OpenDriveDirectory(at.Drive, at.RootFd, at.HostParts, at.HostParts.size() - 1, kept);
  if (dir < 0) return DosErrorOf(errno, NamePlace::Path);
  at.DirFd = OpenEntryNamed(dir, at.HostParts.back());
  int openError = errno;
  ReleaseDirectory(dir, kept);
  if (at.DirFd < 0) return DosErrorOf(openError, NamePlace::File);
  return 0;
}

void ClosePath(PathAtHand& at) {
  ReleaseDirectory(at.DirFd, at.DirKept);
  at.DirFd = -1;
  at.DirKept = false;
  at.RootFd = -1;
}

const std::string& FinalHostName(const PathAtHand& at) { return at.HostParts.back(); }

namespace {

// The kept directory of the current generation that all of at.HostParts
// name, or KeptDirectories.size().
size_t KeptIndexOf(const PathAtHand& at) {
  const uint64_t generation = TreeWatchGeneration();
  for (size_t index = 0; index < KeptDirectories.size(); ++index) {
    const KeptDirectory& kept = KeptDirectories[index];
    if (kept.Drive == at.Drive && kept.Generation == generation && kept.Parts == at.HostParts) {
      return index;
    }
  }
  return KeptDirectories.size();
}

}  // namespace

void PrepareDirectoryRemoval(const PathAtHand& at, DirectoryRemoval& removal) {
  removal = DirectoryRemoval{};
  if (at.HostParts.empty() || !DriveWatched(at.Drive, at.RootFd)) return;
  const size_t own = KeptIndexOf(at);
  if (own == KeptDirectories.size() || KeptDirectories[own].Borrows > 0) return;
  struct stat directory {};
  struct stat parent {};
  if (fstat(KeptDirectories[own].Fd, &directory) != 0 || fstat(at.DirFd, &parent) != 0 ||
      !WatchedAsKeptOnly(directory.st_dev, directory.st_ino)) {
    return;
  }
  // The same directory kept by another name (another drive over the same
  // tree, a bind mount) would lose its watch.
  const uint64_t generation = TreeWatchGeneration();
  for (size_t index = 0; index < KeptDirectories.size(); ++index) {
    const KeptDirectory& kept = KeptDirectories[index];
    if (index == own || kept.Generation != generation) continue;
    struct stat status {};
    if (fstat(kept.Fd, &status) != 0 ||
        (status.st_dev == directory.st_dev && status.st_ino == directory.st_ino)) {
      return;
    }
  }
  removal.Quiet = true;
  removal.ParentDevice = parent.st_dev;
  removal.ParentInode = parent.st_ino;
  removal.Device = directory.st_dev;
  removal.Inode = directory.st_ino;
}

void FinishDirectoryRemoval(const PathAtHand& at, const DirectoryRemoval& removal) {
  if (!removal.Quiet) return;
  const size_t own = KeptIndexOf(at);
  if (own == KeptDirectories.size() || KeptDirectories[own].Borrows > 0) {
    EndTreeWatch();
    return;
  }
  CloseKept(own);
  ForgetRemovedDirectory(removal.ParentDevice, removal.ParentInode, FinalHostName(at),
                         removal.Device, removal.Inode);
}

void ResetDriveMap() {
  while (!KeptDirectories.empty()) CloseKept(KeptDirectories.size() - 1);
  FreshGeneration = 0;
  for (RecentKept& recent : RecentlyFound) recent = RecentKept{};
  KeptUseClock = 0;
  ResetTreeWatch();
  for (DriveState& drive : Drives) {
    ForgetDriveRoot(drive);
    drive = DriveState{};
  }
  KernelDevices.clear();
  if (SlashFd >= 0) close(SlashFd);
  SlashFd = -1;
  CurrentDrive = 'C';
}

bool MapDrive(char letter, const std::string& hostDirectory) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  if (letter < 'A' || letter > 'Z' || hostDirectory.empty()) return false;
  std::string root = hostDirectory;
  if (root.front() != '/') {
    char buffer[PATH_MAX];
    if (getcwd(buffer, sizeof buffer) == nullptr) return false;
    root = std::string(buffer) + "/" + root;
  }
  root = RealPathOf(root);
  DriveState& drive = DriveOf(letter);
  ForgetDriveRoot(drive);
  drive = DriveState{};
  // What was kept of the drive's earlier directory is not the drive's.
  for (KeptDirectory& kept : KeptDirectories) {
    if (kept.Drive == letter) {
      kept.Generation = 0;
      FreshGeneration = 0;
    }
  }
  DropStaleKept(TreeWatchGeneration());
  drive.Mapped = true;
  drive.HostRoot = root;
  drive.RootNames = HostPathNames(root);
  // The directory there now is the drive (a kernel pseudo file system never
  // is: such a drive stays not ready).
  int at = OpenDrivePath(drive);
  struct stat status {};
  if (at >= 0 && fstat(at, &status) == 0 && KernelFileSystemName(at) == nullptr) {
    TakeIdentity(drive, at, status);
  }
  if (at >= 0) close(at);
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
      char* real = realpath(drive.HostRoot.c_str(), nullptr);
      if (real == nullptr) continue;
      std::vector<std::string> root = HostPathNames(real);
      free(real);
      if (root.size() > here.size()) continue;
      if (!std::equal(root.begin(), root.end(), here.begin())) continue;
      // The deepest root that holds the directory wins; of equals, the first.
      if (bestLetter != 0 && root.size() <= bestDepth) continue;
      bestLetter = letter;
      bestDepth = root.size();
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

