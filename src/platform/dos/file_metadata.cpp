#include "platform/dos/file_metadata.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos/dos_attributes.h"
#include "platform/dos/dos_errors.h"
#include "platform/dos/dos_files.h"
#include "platform/dos/drive_map.h"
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

// Names of extended attributes not copied: the security label belongs to
// where a file stands, and the other system names are no data of the file.
bool CopiedAttributeName(const char* name) {
  if (std::strncmp(name, "system.", 7) == 0) {
    return std::strcmp(name, "system.posix_acl_access") == 0 ||
           std::strcmp(name, "system.posix_acl_default") == 0;
  }
  return std::strcmp(name, "security.selinux") != 0;
}

// Copies every extended attribute the process can read of the source.
void CopyExtendedAttributes(int source, int target) {
  std::vector<char> names(1024);
  ssize_t length = -1;
  for (int attempt = 0; attempt < 4; ++attempt) {
    length = flistxattr(source, names.data(), names.size());
    if (length >= 0 || errno != ERANGE) break;
    ssize_t needed = flistxattr(source, nullptr, 0);
    if (needed < 0) return;
    names.resize(static_cast<size_t>(needed) + 64);
  }
  if (length <= 0) return;
  std::vector<char> value(256);
  for (size_t at = 0; at < static_cast<size_t>(length);) {
    const char* name = names.data() + at;
    at += std::strlen(name) + 1;
    if (!CopiedAttributeName(name)) continue;
    ssize_t size = -1;
    for (int attempt = 0; attempt < 4; ++attempt) {
      size = fgetxattr(source, name, value.data(), value.size());
      if (size >= 0 || errno != ERANGE) break;
      ssize_t needed = fgetxattr(source, name, nullptr, 0);
      if (needed < 0) break;
      value.resize(static_cast<size_t>(needed) + 64);
    }
    if (size < 0) continue;
    // A file system that keeps no such attribute keeps the copy without it.
    fsetxattr(target, name, value.data(), static_cast<size_t>(size), 0);
  }
}

// Owner and group first (a change of owner drops file capabilities, which
// the extended attributes then bring), the extended attributes, then the
// permission bits (after the ACL, whose mask they then agree with). True
// when owner and group were kept.
bool CopyOwner(const struct stat& status, int target) {
  if (fchown(target, status.st_uid, status.st_gid) == 0) return true;
  // The group alone, where the user may give it.
  [[maybe_unused]] int grouped = fchown(target, static_cast<uid_t>(-1), status.st_gid);
  return false;
}

void CopyMode(const struct stat& status, bool ownerKept, int target) {
  mode_t mode = status.st_mode & 07777;
  if (!ownerKept) mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
  fchmod(target, mode);
}

mode_t NewFileMode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

void ResetFileMetadata() { MadeDirectories.clear(); }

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
  // since, has none to list.
  if (!KnownWithoutExtendedAttributes(status)) CopyExtendedAttributes(source, target);
  // Read-only by its permissions alone, the source reads as read-only here;
  // the copy says so where the SMB servers read it too.
  if (IsReadOnlyMode(status.st_mode)) StoreReadOnlyBit(target);
  CopyMode(status, ownerKept, target);
  // The access time as well, unless SetFileTime gave it with the
  // modification time; that is the copier's, given again as it stands:
  // sshfs sets both times at once, and would set the modification time to
  // now if it were left out.
  if (copied != nullptr && file.TimesKept) return;
  struct timespec times[2] = {status.st_atim, {0, UTIME_OMIT}};
  if (copyKnown) times[1] = copy.st_mtim;
  futimens(target, times);
}

void CopyDirectoryDetails(std::string_view source, std::string_view target) {
  EnterFileService();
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
