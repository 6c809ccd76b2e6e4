// SPDX-License-Identifier: MIT
#include "platform/dos/ahead/hard_links.h"

#include <unistd.h>

#include <map>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>

namespace {

// By source inode; a few entries (one per target file system) each.
std::unordered_multimap<ino_t, LinkedCopy> Copies;

// The stored attributes read of files with several names, by device and
// inode.
struct LinkedRead {
  // The change time the file had at the reading; LinkedReading gives the reading out only while
  // seconds and nanoseconds both still match.
  struct timespec Changed {};
  bool HaveStored = false;
  uint8_t Stored = 0;
  bool Bare = false;
};
// Ordered, as the standard library has no hash for a pair.
std::map<std::pair<dev_t, ino_t>, LinkedRead> Readings;

// The effective user, once asked.
bool UserKnown = false;
// Holds only while UserKnown is set: 0 is root's own number, so it cannot stand for "not asked
// yet".
uid_t User = 0;

// The files with several names that a worker has copied ahead.
std::mutex AheadLock;
// The one table here under AheadLock; Copies and Readings are used without a lock, so they must
// stay with a single thread.
std::set<std::pair<dev_t, ino_t>> NamedAhead;

// The change time and the link count are left out: adding or removing a name alters both while the
// data stays as copied.
bool SameSource(const LinkedCopy& copy, const struct stat& source) {
  return copy.SourceDevice == source.st_dev && copy.SourceInode == source.st_ino &&
         copy.SourceSize == source.st_size && copy.SourceTime.tv_sec == source.st_mtim.tv_sec &&
         copy.SourceTime.tv_nsec == source.st_mtim.tv_nsec && copy.SourceMode == source.st_mode &&
         copy.SourceOwner == source.st_uid && copy.SourceGroup == source.st_gid;
}

}  // namespace

void ResetHardLinks() {
  Copies.clear();
  Readings.clear();
  UserKnown = false;
  std::lock_guard<std::mutex> lock(AheadLock);
  NamedAhead.clear();
}

bool FirstNameAhead(const struct stat& source) {
  if (source.st_nlink < 2) return true;
  std::lock_guard<std::mutex> lock(AheadLock);
  // Asking and marking are one step under the lock, so of two workers that come with two names of
  // one file, only one gets true.
  return NamedAhead.insert({source.st_dev, source.st_ino}).second;
}

void NoteLinkedCopy(const struct stat& source, const struct stat& target, char drive,
                    const std::vector<std::string>& hostDir, const std::string& hostName) {
  if (source.st_nlink < 2 || !S_ISREG(source.st_mode)) return;
  auto range = Copies.equal_range(source.st_ino);
  for (auto at = range.first; at != range.second; ++at) {
    // The table is keyed by inode alone, and files of different devices may share a number, so the
    // device is compared too. The older record for this pair of source and target file system
    // goes, which keeps one at most.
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
  // Its other names are to be links now, not files for the workers to copy.
  std::lock_guard<std::mutex> lock(AheadLock);
  NamedAhead.insert({source.st_dev, source.st_ino});
}

// The pointer leads into the table: it holds until that record is replaced, forgotten or reset,
// while adding other records does not move it.
const LinkedCopy* FindLinkedCopy(const struct stat& source, dev_t device) {
  if (source.st_nlink < 2 || Copies.empty()) return nullptr;
  auto range = Copies.equal_range(source.st_ino);
  for (auto at = range.first; at != range.second; ++at) {
    if (at->second.TargetDevice == device && SameSource(at->second, source)) return &at->second;
  }
  return nullptr;
}

// The record is matched by address, and its inode is read first, so the pointer must still be a
// live one. The file stays marked in NamedAhead.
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

bool LinkedCopyRecorded(const struct stat& source) {
  if (source.st_nlink < 2 || Copies.empty()) return false;
  auto range = Copies.equal_range(source.st_ino);
  for (auto at = range.first; at != range.second; ++at) {
    if (SameSource(at->second, source)) return true;
  }
  return false;
}

bool ReadableByOwnerOrRoot(const struct stat& status) {
  if (!UserKnown) {
    User = geteuid();
    UserKnown = true;
  }
  // Group and other bits are not asked: a file of another user with mode 0644 gives false unless
  // the process is root.
  return User == 0 || (User == status.st_uid && (status.st_mode & S_IRUSR) != 0);
}

void NoteLinkedReading(const struct stat& status, bool haveStored, uint8_t stored, bool bare) {
  if (status.st_nlink < 2 || !S_ISREG(status.st_mode)) return;
  Readings[{status.st_dev, status.st_ino}] = {status.st_ctim, haveStored, stored, bare};
}

bool LinkedReading(const struct stat& status, bool& haveStored, uint8_t& stored, bool& bare) {
  if (status.st_nlink < 2 || Readings.empty()) return false;
  auto found = Readings.find({status.st_dev, status.st_ino});
  // An outdated reading stays in the table until a new one replaces it or it is forgotten; the
  // caller's variables are left untouched.
  if (found == Readings.end() || found->second.Changed.tv_sec != status.st_ctim.tv_sec ||
      found->second.Changed.tv_nsec != status.st_ctim.tv_nsec) {
    return false;
  }
  haveStored = found->second.HaveStored;
  stored = found->second.Stored;
  bare = found->second.Bare;
  return true;
}

void ForgetLinkedReading(const struct stat& status) {
  // The link count is not looked at, so a reading goes even when the file has come down to one
  // name since.
  if (!Readings.empty()) Readings.erase({status.st_dev, status.st_ino});
}

void ForgetLinkedReadings() { Readings.clear(); }
