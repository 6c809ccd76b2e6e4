// SPDX-License-Identifier: MIT
// Open, create, read, write, close and delete a file, and its date and time.
#include "platform/dos/files/dos_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "platform/base/host_waits.h"
#include "platform/base/program_exit.h"
#include "platform/dos/ahead/copy_matching.h"
#include "platform/dos/files/dos_attributes.h"
#include "platform/dos/drives/dos_entries.h"
#include "platform/dos/files/action_records.h"
#include "platform/dos/basics/dos_errors.h"
#include "platform/dos/drives/drive_map.h"
#include "platform/dos/basics/file_system_kinds.h"
#include "platform/dos/ahead/files_ahead.h"
#include "platform/dos/files/final_names.h"
#include "platform/dos/ahead/held_files.h"
#include "platform/dos/basics/dos_times.h"
#include "platform/dos/files/unchanged_targets.h"

bool EntryReadOnly(const PathAtHand& at, const DosEntry& entry) {
  if (entry.Kind == EntryKind::File) {
    return (EntryAttributes(at.DirFd, FinalHostName(at), entry) & AttrReadOnly) != 0;
  }
  uint8_t viewed = 0;
  if (ViewedAttributes(entry.Target, viewed)) return (viewed & AttrReadOnly) != 0;
  return IsReadOnlyMode(entry.Target.st_mode);
}

namespace {

bool IsReadOnlyMedium(int fd) {
  struct statvfs status {};
  return fstatvfs(fd, &status) == 0 && (status.f_flag & ST_RDONLY) != 0;
}

// Empties an existing file for CreateFile: no data, attribute 0 (which
// reads as archive).
uint16_t EmptyFile(int fd) {
  if (ftruncate(fd, 0) != 0) return DosErrorOf(errno, NamePlace::File);
  fremovexattr(fd, DosAttributeName);
  return 0;
}

uint16_t OpenExistingForCreate(PathAtHand& at, const DosEntry& entry, int& fd) {
  if (entry.Kind == EntryKind::Directory || entry.Kind == EntryKind::Other) return DosAccessDenied;
  // A link's own attribute is never read-only, but the file it leads to
  // keeps its protection.
  if (EntryReadOnly(at, entry)) return DosAccessDenied;
  uint8_t viewed = 0;
  if (ViewedAttributes(entry.Target, viewed)) {
    // The file is to be written: the view of its attributes becomes real.
    int reader = OpenEntryFile(at.RootFd, at.DirFd, FinalHostName(at), entry, O_RDONLY);
    if (reader < 0) return DosErrorOf(errno, NamePlace::File);
    const std::string& hostName =
        entry.Kind == EntryKind::FileLink ? entry.TargetParts.back() : FinalHostName(at);
    uint16_t error = RealizeAttributeView(reader, hostName);
    close(reader);
    if (error != 0) return error;
  }
  fd = OpenEntryFile(at.RootFd, at.DirFd, FinalHostName(at), entry, O_RDWR);
  if (fd < 0) return DosErrorOf(errno, NamePlace::File);
  uint16_t error = EmptyFile(fd);
  if (error != 0) {
    close(fd);
    fd = -1;
  }
  return error;
}

// Opens the regular file for reading, without touching its access time
// where the host allows that (the owner, or a process that may act as
// one). `open` gets the flags to add.
template <typename Opener>
int OpenForReading(Opener open) {
  int fd = open(O_RDONLY | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = open(O_RDONLY);
  return fd;
}

// Finishes OpenFile on a regular file opened for reading: a file that
// reads as read-only fails with 5 (and is closed), except on a read-only
// medium and through a link, whose own attribute is never read-only: then
// it stays open for reading. 0 or the code.
uint16_t SettleOpen(DosFile& file, int fd, const struct stat& status, bool link,
                    const std::string& hostName) {
  bool readOnly = DescriptorReadOnly(fd, status);
  if (readOnly && !link && !IsReadOnlyMedium(fd)) {
    close(fd);
    return DosAccessDenied;
  }
  file.Handle = fd;
  NoteOpened(file, fd, true, &status);
  file.WriteOnDemand = !readOnly;
  file.HostName = hostName;
  NoteCopySourceOpened(fd, status);
  return 0;
}

// OpenFile's common case in fewer host calls: the final name opened itself
// (O_PATH, no link followed, nothing outside the drive) and, when that is a
// regular file, opened again through its /proc name for reading: the same
// file, which no FIFO or device can take the place of. True when that
// settled the open (`error` 0 or the code); false for anything else (a
// link, a directory, a missing name, no /proc): the general way decides.
bool OpenRegularFile(DosFile& file, uint16_t& error) {
  if (!ProcDescriptorsUsable()) return false;
  PathAtHand at;
  if (OpenPathEntry(file.Name, at) != 0) {
    ClosePath(at);
    return false;
  }
  struct stat status {};
  if (fstat(at.DirFd, &status) != 0 || !S_ISREG(status.st_mode) ||
      OnKernelFileSystem(at.Drive, status.st_dev, at.DirFd, "")) {
    ClosePath(at);
    return false;
  }
  error = 0;
  if (!at.DirKept && MayOpenForReadingLater(at.DirFd, status)) {
    // The path-only descriptor is the handle until something reads it.
    int held = at.DirFd;
    at.DirFd = -1;
    error = SettleOpen(file, held, status, false, FinalHostName(at));
    if (error == 0) {
      file.PathOnly = true;
      NoteFileOpened(at.Drive, at.HostParts);
    }
    ClosePath(at);
    return true;
  }
  int fd = OpenForReading(
      [&](int flags) { return OpenDescriptorAgain(at.DirFd, flags | O_CLOEXEC | O_NOCTTY); });
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      // The file is held open, so /proc is what is missing.
      CheckProcDescriptors(at.DirFd);
      ClosePath(at);
      return false;
    }
    error = DosErrorOf(errno, NamePlace::File);
  } else {
    error = SettleOpen(file, fd, status, false, FinalHostName(at));
    if (error == 0) NoteFileOpened(at.Drive, at.HostParts);
  }
  ClosePath(at);
  return true;
}

// OpenFile of a file copied ahead (copy_matching.h): the name, resolved as
// for any open, must still be the regular file the copy was made of,
// unchanged since; then the source the copy was read from is the open
// file, settled as any other. True when that settled the open.
bool OpenFileCopiedAhead(DosFile& file, uint16_t& error) {
  PathAtHand at;
  struct stat now {};
  bool pathOnly = false;
  int source = OpenPathParent(file.Name, FinalName::File, at) == 0 ? TakeCopyAhead(at, now, pathOnly) : -1;
  // A file held path-only stays so under the rule of any such open; else
  // it is opened for reading through the descriptor held, as the ordinary
  // way opens the one it takes of the name.
  if (source >= 0 && pathOnly && !MayOpenForReadingLater(source, now)) {
    int fd = OpenForReading(
        [&](int flags) { return OpenDescriptorAgain(source, flags | O_CLOEXEC | O_NOCTTY); });
    int openError = errno;
    close(source);
    if (fd >= 0) {
      TakenSourceOpened(fd);
    } else {
      DropTakenCopy();
    }
    if (fd < 0 && (openError == ENOENT || openError == ENOTDIR)) {
      // /proc is missing: the ordinary way decides.
      ClosePath(at);
      return false;
    }
    error = fd < 0 ? DosErrorOf(openError, NamePlace::File) : SettleOpen(file, fd, now, false, FinalHostName(at));
    ClosePath(at);
    return true;
  }
  if (source >= 0) {
    error = SettleOpen(file, source, now, false, FinalHostName(at));
    if (error != 0) DropTakenCopy();
    if (error == 0 && pathOnly) file.PathOnly = true;
  }
  ClosePath(at);
  return source >= 0;
}

}  // namespace

void StartFile(DosFile& file, std::string_view name, uint16_t recordSize) {
  std::string dosName(name);  // the name may be the file's own
  file = DosFile{};
  file.Name = std::move(dosName);
  file.RecordSize = recordSize == 0 ? 1 : recordSize;
}

void NoteOpened(DosFile& file, int fd, bool forReading, const struct stat* status) {
  file.KnownHandle = fd;
  file.ForReading = forReading;
  file.AtStart = true;
  file.StatusKnown = status != nullptr;
  file.WriteOnDemand = false;
  file.KnownSparse = false;
  if (status != nullptr) {
    file.KnownDevice = status->st_dev;
    file.KnownInode = status->st_ino;
    file.KnownSparse = static_cast<int64_t>(status->st_blocks) * 512 < static_cast<int64_t>(status->st_size);
    file.KnownSize = static_cast<int64_t>(status->st_size);
    file.KnownSeconds = status->st_mtim.tv_sec;
    file.KnownNanoseconds = static_cast<uint32_t>(status->st_mtim.tv_nsec);
  }
}

bool OpenedForReading(const DosFile& file) {
  if (file.KnownHandle == file.Handle) return file.ForReading;
  return IsReadOnlyDescriptor(file.Handle);
}

uint16_t ReadyForReading(DosFile& file) {
  if (!file.PathOnly || file.Handle < 0) return 0;
  int fd = OpenForReading(
      [&](int flags) { return OpenDescriptorAgain(file.Handle, flags | O_CLOEXEC | O_NOCTTY); });
  if (fd < 0) return DosErrorOf(errno, NamePlace::File);
  // The file opened for reading takes the path-only descriptor's place.
  if (dup3(fd, file.Handle, O_CLOEXEC) < 0) {
    uint16_t error = DosErrorOf(errno, NamePlace::File);
    close(fd);
    return error;
  }
  close(fd);
  file.PathOnly = false;
  return 0;
}

bool KnownAtStart(const DosFile& file) {
  return file.KnownHandle == file.Handle && file.AtStart;
}

int64_t KnownSize(const DosFile& file) {
  return file.KnownHandle == file.Handle && file.StatusKnown ? file.KnownSize : -1;
}

void NoteMoved(DosFile& file) { file.AtStart = false; }

void NoteWritten(DosFile& file) {
  file.AtStart = false;
  file.StatusKnown = false;
  file.TimesKept = false;
  file.TimeGiven = false;
}

bool IsReadOnlyDescriptor(int fd) {
  int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_ACCMODE) == O_RDONLY;
}

uint16_t ReadOnlyWriteError(int fd) {
  return IsReadOnlyMedium(fd) ? DosWriteProtected : DosAccessDenied;
}

namespace {

// The code of a file operation on an entry: 2 for a name DOS does not see,
// 5 for a directory, else 0.
uint16_t FileEntryError(const DosEntry& entry) {
  if (!IsDosEntry(entry)) return DosFileNotFound;
  if (entry.Kind == EntryKind::Directory) return DosAccessDenied;
  return 0;
}

}  // namespace

void OpenFile(DosFile& file, std::string_view name, uint16_t recordSize) {
  EnterFileService();
  StartFile(file, name, recordSize);
  uint16_t directError = 0;
  if ((FilesAheadRunning() && OpenFileCopiedAhead(file, directError)) ||
      OpenRegularFile(file, directError)) {
    SetPendingError(directError);
    return;
  }
  PathAtHand at;
  DosEntry entry;
  uint16_t error = ExamineFinalName(name, at, entry);
  if (error == 0) {
    error = FileEntryError(entry);
  }
  if (error == 0) {
    struct stat opened {};
    int fd = OpenForReading([&](int flags) {
      return OpenEntryFile(at.RootFd, at.DirFd, FinalHostName(at), entry, flags, &opened);
    });
    if (fd < 0) {
      error = DosErrorOf(errno, NamePlace::File);
    } else {
      bool link = entry.Kind == EntryKind::FileLink;
      error = SettleOpen(file, fd, opened, link, link ? entry.TargetParts.back() : FinalHostName(at));
    }
  }
  ClosePath(at);
  SetPendingError(error);
}

bool ReadyForWriting(DosFile& file) {
  if (!OpenedForReading(file)) return true;
  if (file.KnownHandle != file.Handle || !file.WriteOnDemand) return false;
  file.WriteOnDemand = false;
  // The file is to be written: a view of its attributes becomes real.
  if (RealizeAttributeView(file.Handle, file.HostName) != 0) return false;
  int fd = -1;
  if (ProcDescriptorsUsable()) {
    fd = OpenDescriptorAgain(file.Handle, O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } else {
    PathAtHand at;
    DosEntry entry;
    if (ExamineFinalName(file.Name, at, entry) == 0 && FileEntryError(entry) == 0) {
      fd = OpenEntryFile(at.RootFd, at.DirFd, FinalHostName(at), entry, O_RDWR);
    }
    ClosePath(at);
  }
  if (fd < 0) return false;
  struct stat status {};
  off_t offset = lseek(file.Handle, 0, SEEK_CUR);
  bool same = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
              status.st_dev == file.KnownDevice && status.st_ino == file.KnownInode;
  if (!same || offset < 0 || lseek(fd, offset, SEEK_SET) != offset) {
    close(fd);
    return false;
  }
  fcntl(fd, F_SETFL, 0);
  if (dup3(fd, file.Handle, O_CLOEXEC) < 0) {
    close(fd);
    return false;
  }
  close(fd);
  file.ForReading = false;
  return true;
}

void CreateFile(DosFile& file, std::string_view name, uint16_t recordSize) {
  EnterFileService();
  NoteDriveChange();
  StartFile(file, name, recordSize);
  PathAtHand at;
  DosEntry entry;
  uint16_t error = ExamineFinalName(name, at, entry);
  int fd = -1;
  // A name that appears between the look and the create is looked at again.
  for (int attempt = 0; error == 0 && fd < 0 && attempt < 3; ++attempt) {
    if (entry.Kind != EntryKind::Missing) {
      error = OpenExistingForCreate(at, entry, fd);
      break;
    }
    fd = openat(at.DirFd, FinalHostName(at).c_str(),
                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) break;
    if (errno != EEXIST) {
      error = DosErrorOf(errno, NamePlace::File);
      break;
    }
    std::vector<std::string> dirParts(at.HostParts.begin(), at.HostParts.end() - 1);
    int hostError = ExamineEntry(at.Drive, at.RootFd, at.DirFd, dirParts, FinalHostName(at), entry);
    if (hostError != 0) error = DosErrorOf(hostError, NamePlace::File);
  }
  if (error == 0 && fd < 0) error = DosAccessDenied;
  if (error == 0) {
    file.Handle = fd;
    NoteOpened(file, fd, false, nullptr);
  }
  ClosePath(at);
  SetPendingError(error);
}

// Reads up to `bytes` into the buffer: the count, short only at the end of
// the file or on an error (then PendingError is set).
uint64_t ReadIntoBuffer(int fd, char* buffer, uint64_t bytes) {
  uint64_t done = 0;
  while (done < bytes) {
    ssize_t count = read(fd, buffer + done, bytes - done);
    if (count > 0) {
      done += static_cast<uint64_t>(count);
    } else if (count == 0) {
      break;
    } else if (errno == EINTR) {
      // A signal that ends the run ends a read that waits for ever too.
      CheckSignals();
    } else {
      SetPendingError(DosErrorOf(errno, NamePlace::File));
      break;
    }
  }
  return done;
}

// Writes the buffer: the count, short on a full disk (no error) or an error.
uint64_t WriteFromBuffer(int fd, const char* buffer, uint64_t bytes) {
  uint64_t done = 0;
  while (done < bytes) {
    ssize_t count = write(fd, buffer + done, bytes - done);
    if (count > 0) {
      done += static_cast<uint64_t>(count);
      continue;
    }
    if (count < 0 && errno == EINTR) {
      CheckSignals();
      continue;
    }
    // A full disk takes what fits and gives the short count, no error;
    // the space of copies run ahead is given back first.
    if (count < 0 && (errno == ENOSPC || errno == EDQUOT) && ReleaseSpaceAhead()) continue;
    if (count == 0 || errno == ENOSPC || errno == EDQUOT) break;
    SetPendingError(DosErrorOf(errno, NamePlace::File));
    break;
  }
  return done;
}

namespace {

// What a read and a write of blocks begin with: the handle checked, a
// path-only file opened for reading, and the copies the layer knows of the
// file forgotten (a replacement made of a copy run ahead is read and
// written as it was made: empty). False with the pending error set.
bool StartBlockService(DosFile& file) {
  EnterFileService();
  if (file.Handle < 0) {
    SetPendingError(DosInvalidHandle);
    return false;
  }
  if (uint16_t error = ReadyForReading(file); error != 0) {
    SetPendingError(error);
    return false;
  }
  ForgetTransfers(file.Handle);
  if (file.Replacement) EmptyPreparedCopy(file.Handle);
  return true;
}

}  // namespace

uint32_t ReadBlock(DosFile& file, void* buffer, uint32_t records) {
  if (!StartBlockService(file)) return 0;
  NoteMoved(file);
  uint64_t wanted = static_cast<uint64_t>(records) * file.RecordSize;
  uint64_t done = ReadIntoBuffer(file.Handle, static_cast<char*>(buffer), wanted);
  return static_cast<uint32_t>(done / file.RecordSize);
}

uint32_t WriteBlock(DosFile& file, const void* buffer, uint32_t records) {
  if (!StartBlockService(file)) return 0;
  NoteDriveChange();
  if (!ReadyForWriting(file)) {
    SetPendingError(ReadOnlyWriteError(file.Handle));
    return 0;
  }
  NoteWritten(file);
  uint64_t wanted = static_cast<uint64_t>(records) * file.RecordSize;
  uint64_t done = WriteFromBuffer(file.Handle, static_cast<const char*>(buffer), wanted);
  return static_cast<uint32_t>(done / file.RecordSize);
}

void CloseFile(DosFile& file) {
  EnterFileService();
  if (file.Replacement) {
    DiscardReplacement(file);
    return;
  }
  if (file.Handle < 0) {
    SetPendingError(DosFileNotOpen);
    return;
  }
  ForgetTransfers(file.Handle);
  NoteCopySourceClosed(file.Handle);
  // A path-only descriptor holds no data and reports nothing on its close.
  if (file.PathOnly && CloseByWorkers(file.Handle)) {
    file.Handle = -1;
    return;
  }
  int result = close(file.Handle);
  int closeError = errno;
  file.Handle = -1;
  // The descriptor is gone even when close reports a failure; EINTR says
  // nothing about the data.
  if (result != 0 && closeError != EINTR) SetPendingError(DosErrorOf(closeError, NamePlace::File));
}

void DeleteFile(std::string_view name) {
  EnterFileService();
  NoteDriveChange();
  PathAtHand at;
  DosEntry entry;
  uint16_t error = ExamineFinalName(name, at, entry);
  if (error == 0) error = FileEntryError(entry);
  int hostError = 0;
  if (error == 0) {
    if (entry.Kind == EntryKind::File && EntryReadOnly(at, entry)) {
      error = DosAccessDenied;
    } else if (unlinkat(at.DirFd, FinalHostName(at).c_str(), 0) != 0) {
      // A link goes, never what it leads to.
      hostError = errno;
      error = DosErrorOf(hostError, NamePlace::File);
    } else if (entry.Kind == EntryKind::File) {
      // Any other name of the file shows the host's attributes again.
      ForgetAttributeView(entry.Own);
      NoteFileDeleted(at.Drive, at.HostParts);
    }
  }
  LogDosAction("file-deleted", name, at.Drive, at.HostParts, error, hostError);
  ClosePath(at);
  SetPendingError(error);
}

void GetFileTime(DosFile& file, FileTime& time) {
  EnterFileService();
  if (file.Handle < 0) {
    FindStatus = DosInvalidHandle;
    return;
  }
  if (file.KnownHandle == file.Handle && file.StatusKnown) {
    // As DOS keeps it with the open file: the time the open saw, nothing
    // having been written since.
    time.Seconds = file.KnownSeconds;
    time.Nanoseconds = file.KnownNanoseconds;
  } else {
    struct stat status {};
    if (fstat(file.Handle, &status) != 0) {
      FindStatus = DosInvalidHandle;
      return;
    }
    time.Seconds = status.st_mtim.tv_sec;
    time.Nanoseconds = static_cast<uint32_t>(status.st_mtim.tv_nsec);
  }
  time.Packed = PackDosTime(time.Seconds);
  FindStatus = 0;
}

void SetFileTime(DosFile& file, const FileTime& time) {
  EnterFileService();
  if (file.Standing != StandingUnchanged) NoteDriveChange();
  if (file.Handle < 0) {
    FindStatus = DosInvalidHandle;
    return;
  }
  // A target that stands as it is keeps its times.
  if (file.Standing != 0) {
    FindStatus = 0;
    return;
  }
  FindStatus = ReadyForReading(file);
  if (FindStatus != 0) return;
  NoteWritten(file);
  struct timespec times[2] {};
  times[0].tv_nsec = UTIME_OMIT;
  if (time.Packed == PackDosTime(time.Seconds) && time.Nanoseconds < 1000000000u) {
    times[1].tv_sec = static_cast<time_t>(time.Seconds);
    times[1].tv_nsec = static_cast<long>(time.Nanoseconds);
  } else {
    times[1].tv_sec = static_cast<time_t>(UnpackDosTime(time.Packed));
  }
  // A replacement whose copy from its source is complete gets the source's
  // access time in the same call, which its commit then keeps.
  const struct stat* source = CopiedSourceStatus(file);
  if (source != nullptr) times[0] = source->st_atim;
  // A copy made ahead has been given its source's times already.
  if (source != nullptr && TimesGivenAhead(file, times)) {
    FindStatus = 0;
  } else {
    FindStatus = futimens(file.Handle, times) == 0 ? 0 : DosErrorOf(errno, NamePlace::File);
  }
  file.TimesKept = source != nullptr && FindStatus == 0;
  file.TimeGiven = FindStatus == 0;
  file.GivenTime = times[1];
}
