// SPDX-License-Identifier: MIT
#include "platform/dos/commit/file_metadata.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos/files/dos_attributes.h"
#include "platform/dos/basics/dos_errors.h"
#include "platform/dos/files/dos_files.h"
#include "platform/dos/drives/drive_map.h"
#include "platform/dos/basics/metadata_copy.h"
#include "platform/base/host_waits.h"
#include "platform/base/program_exit.h"

namespace {

struct MadeDirectory {
  dev_t Device;
  ino_t Inode;
};
std::vector<MadeDirectory> MadeDirectories;

bool MadeThisRun(const struct stat& status) {
  for (const MadeDirectory& made : MadeDirectories) {
    if (made.Device == status.st_dev && made.Inode == status.st_ino) return true;
  }
  return false;
}

mode_t NewFileMode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

void ResetFileMetadata() { MadeDirectories.clear(); }

bool MadeByThisRun(const struct stat& status) { return MadeThisRun(status); }

void NoteMadeDirectory(const struct stat& status) {
  if (!MadeThisRun(status)) MadeDirectories.push_back({status.st_dev, status.st_ino});
}

void NoteCopySource(const DosFile& source, DosFile& target) {
  target.CopySource = source.Handle;
  struct stat status {};
  if (source.KnownHandle == source.Handle && source.KnownInode != 0) {
    status.st_dev = source.KnownDevice;
    status.st_ino = source.KnownInode;
  } else if (fstat(source.Handle, &status) != 0) {
    target.CopySource = -1;
    return;
  }
  target.CopySourceDevice = status.st_dev;
  target.CopySourceInode = status.st_ino;
  target.SelfCopy = target.TargetInode != 0 && target.TargetDevice == status.st_dev &&
                    target.TargetInode == status.st_ino;
}

uint32_t SelfCopyBlock(DosFile& source, void* buffer, uint32_t bytes, uint32_t& written) {
  NoteMoved(source);
  uint64_t read = ReadIntoBuffer(source.Handle, static_cast<char*>(buffer), bytes);
  written = static_cast<uint32_t>(read);
  return static_cast<uint32_t>(read);
}

void CopyFileMetadata(const DosFile& file, int target, const struct stat* copied) {
  // The source, while the replacement still holds open the file it was
  // taken from: as the copy's end saw it, else asked now.
  int source = file.CopySource;
  struct stat status {};
  if (copied != nullptr) {
    status = *copied;
  } else if (source < 0 || fstat(source, &status) != 0 || status.st_dev != file.CopySourceDevice ||
             status.st_ino != file.CopySourceInode || !S_ISREG(status.st_mode)) {
    fchmod(target, NewFileMode());
    return;
  }
  // The copy as it stands: an owner and group it has already need not be
  // given, and its modification time is left as it is by the steps below.
  struct stat copy {};
  bool copyKnown = fstat(target, &copy) == 0;
  bool ownerKept = copyKnown && copy.st_uid == status.st_uid && copy.st_gid == status.st_gid
                       ? true
                       : CopyOwner(status, target);
  // A source that the search found without extended attributes, unchanged
  // since, has none to list; the copy may have some of its own all the
  // same.
  CopyExtendedAttributes(source, target, KnownWithoutExtendedAttributes(status));
  // Read-only by its permissions alone, the source reads as read-only here;
  // the copy says so where the SMB servers read it too.
  if (IsReadOnlyMode(status.st_mode)) StoreReadOnlyBit(target);
  CopyMode(status, ownerKept, target);
  // The access time as well, unless SetFileTime gave it with the
  // modification time; that is the copier's, given again: sshfs sets both
  // times at once, and would set the modification time to now if it were
  // left out. The time the copier gave, never one read back from the copy:
  // a file system that stamps its own (exFAT through FUSE) shows the time
  // of the writes until the file is closed.
  if (copied != nullptr && file.TimesKept) return;
  struct timespec times[2] = {status.st_atim, {0, UTIME_OMIT}};
  if (file.TimeGiven) {
    times[1] = file.GivenTime;
  } else if (copyKnown) {
    times[1] = copy.st_mtim;
  }
  futimens(target, times);
}

void CopyDirectoryDetails(std::string_view source, std::string_view target) {
  EnterFileService();
  NoteDriveChange();
  PathAtHand from;
  PathAtHand to;
  uint16_t error = OpenPathDirectory(source, FinalName::Directory, O_RDONLY, from);
  if (error == 0) error = OpenPathDirectory(target, FinalName::Directory, O_RDONLY, to);
  struct stat sourceStatus {};
  struct stat targetStatus {};
  if (error == 0 && (fstat(from.DirFd, &sourceStatus) != 0 || fstat(to.DirFd, &targetStatus) != 0)) {
    error = DosErrorOf(errno, NamePlace::Path);
  }
  if (error == 0 && !SameFile(sourceStatus, targetStatus)) {
    if (MadeThisRun(targetStatus)) {
      bool ownerKept = CopyOwner(sourceStatus, to.DirFd);
      CopyExtendedAttributes(from.DirFd, to.DirFd);
      CopyMode(sourceStatus, ownerKept, to.DirFd);
    }
    struct timespec times[2] = {sourceStatus.st_atim, sourceStatus.st_mtim};
    if (futimens(to.DirFd, times) != 0) error = DosErrorOf(errno, NamePlace::Path);
  }
  ClosePath(from);
  ClosePath(to);
  FindStatus = error;
}
