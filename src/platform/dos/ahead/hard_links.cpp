// SPDX-License-Identifier: MIT
#include "platform/dos/ahead/hard_links.h"

#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>

namespace {

// By source inode; a few entries (one per target file system) each.
std::unordered_multimap<ino_t, LinkedCopy> Copies;

// The files with several names that a worker has copied ahead.
std::mutex AheadLock;
std::set<std::pair<dev_t, ino_t>> NamedAhead;

bool SameSource(const LinkedCopy& copy, const struct stat& source) {
  return copy.SourceDevice == source.st_dev && copy.SourceInode == source.st_ino &&
         copy.SourceSize == source.st_size && copy.SourceTime.tv_sec == source.st_mtim.tv_sec &&
         copy.SourceTime.tv_nsec == source.st_mtim.tv_nsec && copy.SourceMode == source.st_mode &&
         copy.SourceOwner == source.st_uid && copy.SourceGroup == source.st_gid;
}

}  // namespace

void ResetHardLinks() {
  Copies.clear();
  std::lock_guard<std::mutex> lock(AheadLock);
  NamedAhead.clear();
}

bool FirstNameAhead(const struct stat& source) {
  if (source.st_nlink < 2) return true;
  std::lock_guard<std::mutex> lock(AheadLock);
  return NamedAhead.insert({source.st_dev, source.st_ino}).second;
}

void NoteLinkedCopy(const struct stat& source, const struct stat& target, char drive,
                    const std::vector<std::string>& hostDir, const std::string& hostName) {
  if (source.st_nlink < 2 || !S_ISREG(source.st_mode)) return;
  auto range = Copies.equal_range(source.st_ino);
  for (auto at = range.first; at != range.second; ++at) {
    if (at->second.SourceDevice == source.st_dev && at->second.TargetDevice == target.st_dev) {
      Copies.erase(at);
      break;
    }
  }
  LinkedCopy copy;
  copy.SourceDevice = source.st_dev;
  copy.SourceInode = source.st_ino;
  copy.SourceSize = source.st_size;
  copy.SourceTime = source.st_mtim;
  copy.SourceMode = source.st_mode;
  copy.SourceOwner = source.st_uid;
  copy.SourceGroup = source.st_gid;
  copy.TargetDevice = target.st_dev;
  copy.TargetInode = target.st_ino;
  copy.Drive = drive;
  copy.HostDir = hostDir;
  copy.HostName = hostName;
  Copies.emplace(source.st_ino, std::move(copy));
}

const LinkedCopy* FindLinkedCopy(const struct stat& source, dev_t device) {
  if (source.st_nlink < 2 || Copies.empty()) return nullptr;
  auto range = Copies.equal_range(source.st_ino);
  for (auto at = range.first; at != range.second; ++at) {
    if (at->second.TargetDevice == device && SameSource(at->second, source)) return &at->second;
  }
  return nullptr;
}

void ForgetLinkedCopy(const LinkedCopy* copy) {
  if (copy == nullptr) return;
  auto range = Copies.equal_range(copy->SourceInode);
  for (auto at = range.first; at != range.second; ++at) {
    if (&at->second == copy) {
      Copies.erase(at);
      return;
    }
  }
}
