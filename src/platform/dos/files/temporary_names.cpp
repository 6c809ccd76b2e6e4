// SPDX-License-Identifier: MIT
#include "platform/dos/files/temporary_names.h"
#include "platform/base/host_waits.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos/drives/dos_entries.h"

namespace {

// Makes, recognises and removes temporary files whose names follow one pattern. Making and
// recognising share these constants, so changing one leaves files under the old pattern
// unrecognised. The removal does not test the name's pattern itself; its caller must.
constexpr char TemporaryPrefix[] = ".kavrol-";
constexpr char TemporarySuffix[] = ".tmp";
constexpr size_t TemporaryLetters = 6;

}  // namespace

std::string MakeTemporaryName(uint64_t bits) {
  static const char Letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  constexpr uint64_t LetterCount = sizeof Letters - 1;
  std::string name = TemporaryPrefix;
  for (size_t letter = 0; letter < TemporaryLetters; ++letter) {
    // Base 62 digits, lowest first: bits 0 gives "aaaaaa" and 63 gives "bbaaaa". What remains of
    // bits after six letters is dropped.
    name += Letters[bits % LetterCount];
    bits /= LetterCount;
  }
  name.append(TemporarySuffix);
  return name;
}

bool IsTemporaryName(std::string_view name) {
  constexpr size_t PrefixLength = sizeof TemporaryPrefix - 1;
  constexpr size_t SuffixLength = sizeof TemporarySuffix - 1;
  // The exact length comes first, so no substr below can start past the end and throw.
  if (name.size() != PrefixLength + TemporaryLetters + SuffixLength) return false;
  if (name.substr(0, PrefixLength) != TemporaryPrefix) return false;
  if (name.substr(PrefixLength + TemporaryLetters) != TemporarySuffix) return false;
  for (char c : name.substr(PrefixLength, TemporaryLetters)) {
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!letter) return false;
  }
  return true;
}

void RemoveStaleTemporary(int dirFd, const std::string& name) {
  // O_NONBLOCK keeps a FIFO of this name from blocking the open; O_NOFOLLOW makes a link fail.
  int fd = openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat opened {};
  struct stat named {};
  // Only a regular file, of this user (root takes any user's), whose lock
  // no writer holds.
  uid_t user = geteuid();
  // The name is compared after the lock is taken, since it may have passed to another file since
  // the open.
  if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && (user == 0 || opened.st_uid == user) &&
      flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      fstatat(dirFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(opened, named)) {
    unlinkat(dirFd, name.c_str(), 0);
    NoteDriveChange();
  }
  close(fd);
}
