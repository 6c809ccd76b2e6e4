// SPDX-License-Identifier: MIT
#include "platform/dos/files/unchanged_targets.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dos/ahead/hard_links.h"
#include "platform/dos/basics/copied_attributes.h"
#include "platform/dos/basics/dos_attribute_value.h"
#include "platform/dos/files/dos_attributes.h"
#include "platform/dos/basics/file_system_kinds.h"
#include "platform/dos/basics/xattr_at.h"
#include "platform/dos/drives/dos_entries.h"
#include "platform/dos/drives/tree_watch.h"

bool UpdateTargets = false;

namespace {

int SourceFd = -1;
struct stat SourceStatus {};

// The process's user and groups, asked at the reset.
uid_t User = 0;
gid_t Group = 0;
std::vector<gid_t> Groups;

constexpr uint32_t DosReadOnlyBit = 0x01;
constexpr uint32_t DosArchiveBit = 0x20;
constexpr uint32_t StoredBits = 0x01 | 0x02 | 0x04 | 0x20;

// What the copy of a source that is read-only by its permissions stores in
// user.DOSATTRIB: bit 01h added to the word it holds (to archive when it
// holds none).
void AddReadOnlyBit(CopiedAttributes& attributes) {
  auto found = std::find_if(attributes.begin(), attributes.end(),
                            [](const auto& pair) { return pair.first == DosAttributeName; });
  std::string_view old = found != attributes.end() ? std::string_view(found->second) : std::string_view();
  uint32_t word = 0;
  bool haveStored = found != attributes.end() && ParseDosAttributeWord(old, word);
  uint32_t stored = word & StoredBits;
  if (haveStored && (stored & DosReadOnlyBit) != 0) return;
  auto bits = static_cast<uint8_t>((haveStored ? stored : DosArchiveBit) | DosReadOnlyBit);
  std::string value = ComposeDosAttributeValue(old, bits);
  if (found != attributes.end()) {
    found->second = value;
  } else {
    attributes.emplace_back(DosAttributeName, value);
    std::sort(attributes.begin(), attributes.end());
  }
}

bool InOwnGroups(gid_t group) {
  return group == Group || std::find(Groups.begin(), Groups.end(), group) != Groups.end();
}

// Whether the permission bits alone let this process read the file: the
// owner's bits for its owner, else the group's for a member, else the
// others' (a privilege only adds to that).
bool ReadableByMode(const struct stat& status) {
  if (status.st_uid == User) return (status.st_mode & S_IRUSR) != 0;
  if (InOwnGroups(status.st_gid)) return (status.st_mode & S_IRGRP) != 0;
  return (status.st_mode & S_IROTH) != 0;
}

// The devices whose permissions this kernel checks by the permission bits
// (and ACLs), as found under one number of the mount table (tree_watch.h):
// a device number may stand for another file system after an unmount.
std::vector<std::pair<dev_t, bool>> LocalDevices;
uint64_t LocalDevicesGeneration = 0;

bool OnLocalDevice(int fd, dev_t device) {
  uint64_t mounts = MountTableGeneration();
  if (mounts == 0) return false;
  if (mounts != LocalDevicesGeneration) {
    LocalDevices.clear();
    LocalDevicesGeneration = mounts;
  }
  for (const auto& [known, local] : LocalDevices) {
    if (known == device) return local;
  }
  bool local = KernelKeepsTimesAndSizes(fd);
  LocalDevices.emplace_back(device, local);
  return local;
}

// The modification time as the target keeps it: the same to the
// nanosecond, or, where the file system keeps less, the source's time cut
// to one of the steps such file systems keep.
bool SameTimeAsKept(const struct timespec& source, const struct timespec& target, bool exact) {
  if (source.tv_sec == target.tv_sec && source.tv_nsec == target.tv_nsec) return true;
  if (exact) return false;
  static constexpr int64_t Steps[] = {100, 1000, 1000000, 10000000, 1000000000, 2000000000};
  int64_t from = static_cast<int64_t>(source.tv_sec) * 1000000000 + source.tv_nsec;
  int64_t to = static_cast<int64_t>(target.tv_sec) * 1000000000 + target.tv_nsec;
  for (int64_t step : Steps) {
    int64_t cut = from - ((from % step) + step) % step;
    if (cut == to) return true;
  }
  return false;
}

}  // namespace

void ResetUnchangedTargets() {
  UpdateTargets = false;
  LocalDevices.clear();
  LocalDevicesGeneration = 0;
  SourceFd = -1;
  SourceStatus = {};
  User = geteuid();
  Group = getegid();
  Groups.clear();
  int count = getgroups(0, nullptr);
  if (count > 0) {
    Groups.resize(static_cast<size_t>(count));
    count = getgroups(count, Groups.data());
    Groups.resize(count > 0 ? static_cast<size_t>(count) : 0);
  }
}

void NoteCopySourceOpened(int fd, const struct stat& status) {
  SourceFd = fd;
  SourceStatus = status;
}

void NoteCopySourceClosed(int fd) {
  if (fd == SourceFd) SourceFd = -1;
}

bool OpenedCopySource(int& fd, struct stat& status) {
  if (SourceFd < 0) return false;
  fd = SourceFd;
  status = SourceStatus;
  return true;
}

bool MayOpenForReadingLater(int fd, const struct stat& status) {
  if (!S_ISREG(status.st_mode)) return false;
  uint8_t viewed = 0;
  bool looked = UpdateTargets && KnownWithoutExtendedAttributes(status) &&
                !ViewedAttributes(status, viewed) && ReadableByMode(status);
  // A later name of a file this run has copied, which its create will most
  // likely link to that copy: the owner's read bit (which no ACL takes
  // away) or root's privilege reads it later as now.
  bool laterName = !UpdateTargets && LinkedCopyRecorded(status) &&
                   ReadableByOwnerOrRoot(status) && ReadOnlyKnown(status);
  return (looked || laterName) && OnLocalDevice(fd, status.st_dev);
}

bool TargetStandsAsCopy(int sourceFd, const struct stat& source, bool sourceBare, int dirFd,
                        const std::string& name, const struct stat& target, bool exactTimes,
                        const CopiedAttributes* sourceAttributes, const CopiedAttributes* targetAttributes) {
  if (!S_ISREG(source.st_mode) || !S_ISREG(target.st_mode)) return false;
  // The very file is a copy onto itself, which has its own way.
  if (source.st_dev == target.st_dev && source.st_ino == target.st_ino) return false;
  if (source.st_size != target.st_size) return false;
  if (!SameTimeAsKept(source.st_mtim, target.st_mtim, exactTimes)) return false;
  // Owner and group as the copy gets them: the source's as root; else the
  // user's own, the group kept where the user is in it.
  bool ownerKept = false;
  if (User == 0) {
    if (target.st_uid != source.st_uid || target.st_gid != source.st_gid) return false;
    ownerKept = true;
  } else {
    if (target.st_uid != User) return false;
    bool groupKept = InOwnGroups(source.st_gid);
    if (groupKept && target.st_gid != source.st_gid) return false;
    ownerKept = source.st_uid == User && groupKept;
  }
  mode_t mode = source.st_mode & 07777;
  if (!ownerKept) mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
  if ((target.st_mode & 07777) != mode) return false;
  CopiedAttributes wanted;
  CopiedAttributes held;
  if (sourceAttributes != nullptr) {
    wanted = *sourceAttributes;
  } else if (!sourceBare && !ReadOpenCopiedAttributes(sourceFd, wanted)) {
    return false;
  }
  if (IsReadOnlyMode(source.st_mode)) AddReadOnlyBit(wanted);
  if (targetAttributes != nullptr) return wanted == *targetAttributes;
  if (!ReadNamedCopiedAttributes(dirFd, name, held, UseXattrAt)) return false;
  return wanted == held;
}
