// SPDX-License-Identifier: MIT
#include "platform/dos/files/dos_attributes.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/dos/basics/dos_attribute_value.h"

#include "platform/base/host_calls.h"
#include "platform/base/host_waits.h"
#include "platform/base/program_exit.h"
#include "platform/dos/basics/dos_errors.h"
#include "platform/dos/basics/dos_services.h"
#include "platform/dos/drives/drive_map.h"
#include "platform/dos/basics/file_system_kinds.h"
#include "platform/dos/ahead/copy_matching.h"
#include "platform/dos/files/final_names.h"
#include "platform/dos/ahead/hard_links.h"
#include "platform/dos/drives/tree_watch.h"
#include "platform/dos/basics/xattr_at.h"

namespace {

constexpr uint8_t StoredBits = AttrReadOnly | AttrHidden | AttrSystem | AttrArchive;
constexpr mode_t WriteBits = S_IWUSR | S_IWGRP | S_IWOTH;
// A value longer than this is none of the forms this layer reads.
constexpr size_t ValueRoom = 256;

bool IsDotName(const std::string& name) { return !name.empty() && name.front() == '.'; }

bool RefusesExtendedAttributes(int error) {
  return error == EOPNOTSUPP || error == ENOTSUP || error == ENOSYS;
}

// The stored value of an open entry: false when it has none that fits.
bool ReadStoredValue(int fd, std::string& value) {
  char buffer[ValueRoom];
  ssize_t length = fgetxattr(fd, DosAttributeName, buffer, sizeof buffer);
  if (length < 0) return false;
  value.assign(buffer, static_cast<size_t>(length));
  return true;
}

// The stored bits of an open entry: true when it has a readable value.
bool ReadStoredBits(int fd, uint8_t& bits) {
  bool bare = false;
  return ReadStoredAttributes({AttributesOf::Descriptor, fd, nullptr}, bits, bare) ==
         StoredReading::Value;
}

// The stored bits of `name` in dirFd, read without opening it and without
// following a link (xattr_at.h). Unsure when that does not tell (no
// getxattrat, the name gone, and the like): the caller then opens the
// entry. `bare`: the entry was found to have no extended attributes at all.
StoredReading ReadStoredBitsByName(int dirFd, const std::string& name, uint8_t& bits, bool& bare) {
  bare = false;
  if (!UseXattrAt || !AttributeCallsAtWork()) return StoredReading::Unsure;
  return ReadStoredAttributes({AttributesOf::NameAt, dirFd, name.c_str()}, bits, bare);
}

// Attributes set for the time being, kept in memory only: the host file
// stays as it is (see SetEntryAttributes).
struct AttributeView {
  dev_t Device;
  ino_t Inode;
  uint8_t Attributes;
};
std::vector<AttributeView> AttributeViews;

AttributeView* FindView(const struct stat& status) {
  for (AttributeView& view : AttributeViews) {
    if (view.Device == status.st_dev && view.Inode == status.st_ino) return &view;
  }
  return nullptr;
}

void SetView(const struct stat& status, uint8_t attributes) {
  AttributeView* view = FindView(status);
  if (view != nullptr) {
    view->Attributes = attributes;
  } else {
    AttributeViews.push_back({status.st_dev, status.st_ino, attributes});
  }
}

// The stored bits last read of a file by its name (a search reads them of
// every file it reports), with the status the file had before the read,
// and whether it had no extended attributes at all. An open, or a look by
// name, that finds the file unchanged since (the same device, inode and
// change time) takes them from here instead of reading them again. Any
// change of a file's extended attributes gives it the host's coarse clock
// at the change as its change time (cut to its file system's steps, two
// seconds at most), so the change time tells only where it was older than
// that clock by more than a step before the file was looked at (see
// ReadingLasts); a file changed more recently is read again. Whatever this
// layer writes of a file's attributes ends the reading.
struct StoredRead {
  bool Valid;
  dev_t Device;
  ino_t Inode;
  struct timespec Changed;
  bool HaveStored;
  uint8_t Stored;
  bool Bare;  // no extended attributes at all
};
StoredRead LastStoredRead{};

// The devices whose change times are the kernel's clock to the nanosecond
// (ext4, xfs, btrfs, tmpfs and f2fs, local file systems that take a change
// time from the kernel's own clock), as found under one number of the mount
// table (tree_watch.h): a device number may stand for another file system
// after an unmount.
struct ClockedDevice {
  dev_t Device;
  bool Clocked;
};
std::vector<ClockedDevice> ClockedDevices;
uint64_t ClockedDevicesGeneration = 0;
// Whether the device of the entry `name` in dirFd (its status says
// `device`) is one of those. False where the host does not tell, or the
// mount table is not watched.
bool ChangeTimesFromClock(int dirFd, const std::string& name, dev_t device) {
  uint64_t mounts = MountTableGeneration();
  if (mounts == 0) return false;
  if (mounts != ClockedDevicesGeneration) {
    ClockedDevices.clear();
    ClockedDevicesGeneration = mounts;
  }
  for (const ClockedDevice& known : ClockedDevices) {
    if (known.Device == device) return known.Clocked;
  }
  int fd = openat(dirFd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat status {};
  bool told = fstat(fd, &status) == 0 && status.st_dev == device;
  bool clocked = told && KernelKeepsTimesAndSizes(fd);
  close(fd);
  if (!told) return false;
  ClockedDevices.push_back({device, clocked});
  return clocked;
}

// Whether a reading of the stored bits of the examined file (a File) made
// after its look stays true for as long as its change time stays: whether
// any change after the look must show in the change time (the one rule of
// LaterChangesShow; whether the device is kernel-clocked is asked only
// where the answer depends on it).
bool ReadingLasts(int dirFd, const std::string& name, const DosEntry& entry) {
  const struct timespec& changed = entry.Own.st_ctim;
  if (LaterChangesShow(changed, entry.ExaminedAt, false)) return true;
  if (!LaterChangesShow(changed, entry.ExaminedAt, true)) return false;
  return ChangeTimesFromClock(dirFd, name, entry.Own.st_dev);
}

void NoteStoredRead(const struct stat& status, bool haveStored, uint8_t stored, bool bare) {
  LastStoredRead = {true, status.st_dev, status.st_ino, status.st_ctim, haveStored, stored, bare};
  NoteLinkedReading(status, haveStored, stored, bare);
}

// Also true for a file with several names read under another name, whose
// reading then becomes the last one.
bool MatchesLastStoredRead(const struct stat& status) {
  const StoredRead& last = LastStoredRead;
  if (last.Valid && last.Device == status.st_dev && last.Inode == status.st_ino &&
      last.Changed.tv_sec == status.st_ctim.tv_sec && last.Changed.tv_nsec == status.st_ctim.tv_nsec) {
    return true;
  }
  bool haveStored = false;
  uint8_t stored = 0;
  bool bare = false;
  if (!LinkedReading(status, haveStored, stored, bare)) return false;
  LastStoredRead = {true, status.st_dev, status.st_ino, status.st_ctim, haveStored, stored, bare};
  return true;
}

bool FromLastStoredRead(const struct stat& status, bool& haveStored, uint8_t& stored) {
  const StoredRead& last = LastStoredRead;
  if (!MatchesLastStoredRead(status)) return false;
  haveStored = last.HaveStored;
  stored = last.Stored;
  return true;
}

// The attributes the host file shows, every view aside.
uint8_t HostAttributes(int dirFd, const std::string& name, const DosEntry& entry) {
  uint8_t attributes = 0;
  if (IsDotName(name)) attributes |= AttrHidden;
  if (entry.Kind == EntryKind::FileLink) return attributes | AttrArchive;
  bool directory = entry.Kind == EntryKind::Directory;
  if (directory) attributes |= AttrDirectory;
  if (IsReadOnlyMode(entry.Own.st_mode)) attributes |= AttrReadOnly;
  uint8_t stored = 0;
  bool haveStored = false;
  bool bareAhead = false;
  if (!directory && entry.Kind == EntryKind::File &&
      StoredAttributesAhead(entry.Own, bareAhead, haveStored, stored)) {
    // Read by a copy made ahead or by a worker holding the file, of the
    // file as it stands now; on the file systems their runs keep to, a
    // change since would show in the change time.
    NoteStoredRead(entry.Own, haveStored, stored, bareAhead);
  } else if (directory || !FromLastStoredRead(entry.Own, haveStored, stored)) {
    bool read = true;
    bool bare = false;
    StoredReading byName = ReadStoredBitsByName(dirFd, name, stored, bare);
    if (byName == StoredReading::Unsure) {
      int fd = OpenEntryItself(dirFd, name, entry);
      read = fd >= 0;
      if (fd >= 0) {
        haveStored = ReadStoredBits(fd, stored);
        close(fd);
      }
    } else {
      haveStored = byName == StoredReading::Value;
    }
    if (read && !directory && ReadingLasts(dirFd, name, entry)) {
      NoteStoredRead(entry.Own, haveStored, stored, bare);
    }
  }
  if (haveStored) return attributes | stored;
  return directory ? attributes : static_cast<uint8_t>(attributes | AttrArchive);
}

// The bits that decide how a file may be used, compared by SetEntryAttributes.
constexpr uint8_t ChangeableBits = AttrReadOnly | AttrHidden | AttrSystem | AttrArchive;

// Gives the open host file the attributes for real. 0 or the DOS code.
uint16_t WriteHostAttributes(int fd, const std::string& name, bool directory, uint8_t attributes) {
  LastStoredRead.Valid = false;
  uint16_t error = 0;
  struct stat status {};
  if (fstat(fd, &status) != 0) return DosErrorOf(errno, NamePlace::File);
  ForgetLinkedReading(status);
  mode_t mode = status.st_mode & 07777;
  bool readOnly = (attributes & AttrReadOnly) != 0;
  // Read-only takes every write bit from a file the owner could write; a
  // file that is read-only already keeps the write bits of its group and
  // others as they are. Clearing it gives the owner write permission.
  mode_t finalMode = mode;
  if (readOnly && !IsReadOnlyMode(mode)) finalMode = mode & ~WriteBits;
  if (!readOnly && IsReadOnlyMode(mode)) finalMode = mode | S_IWUSR;

  uint8_t wanted = attributes & StoredBits;
  std::string old;
  bool haveValue = ReadStoredValue(fd, old);
  uint8_t stored = 0;
  bool haveStored = haveValue && ParseDosAttributeValue(old, stored);
  // Without a value the entry reads as archive (a file) or nothing (a
  // directory), hidden too for a dot name, which is hidden whatever is
  // stored, and read-only by its permissions alone. A value is written
  // only when that reading would be wrong, so that a file keeps no value
  // it does not need; read-only is stored as well, for the SMB servers,
  // which read it there.
  uint8_t dotHidden = IsDotName(name) ? AttrHidden : 0;
  uint8_t implied = static_cast<uint8_t>((directory ? 0 : AttrArchive) | dotHidden);
  bool needed = haveStored ? stored != wanted : (wanted | dotHidden) != implied;
  if (needed) {
    // The owner may write an extended attribute only while the file is
    // writable: write permission comes first, and goes again after.
    if (IsReadOnlyMode(mode) && fchmod(fd, mode | S_IWUSR) != 0) {
      error = DosErrorOf(errno, NamePlace::File);
    }
    if (error == 0) {
      std::string value = ComposeDosAttributeValue(haveValue ? old : std::string(), wanted);
      if (fsetxattr(fd, DosAttributeName, value.data(), value.size(), 0) != 0 &&
          !RefusesExtendedAttributes(errno)) {
        error = DosErrorOf(errno, NamePlace::File);
      }
    }
    if (IsReadOnlyMode(mode) && finalMode == mode) fchmod(fd, mode);
  }
  if (error == 0 && finalMode != mode) {
    if (fchmod(fd, finalMode) != 0) error = DosErrorOf(errno, NamePlace::File);
  }
  return error;
}

}  // namespace

bool UseXattrAt = true;

bool IsReadOnlyMode(mode_t mode) { return (mode & S_IWUSR) == 0; }

bool ParseDosAttributeValue(std::string_view value, uint8_t& bits) {
  uint32_t word = 0;
  if (!ParseDosAttributeWord(value, word)) return false;
  bits = static_cast<uint8_t>(word & StoredBits);
  return true;
}

void ResetAttributeViews() {
  AttributeViews.clear();
  LastStoredRead.Valid = false;
  ForgetLinkedReadings();
  ResetAttributeCalls();
  ClockedDevices.clear();
  ClockedDevicesGeneration = 0;
}

void ForgetAttributeView(const struct stat& status) {
  AttributeView* view = FindView(status);
  if (view != nullptr) AttributeViews.erase(AttributeViews.begin() + (view - AttributeViews.data()));
}

bool ViewedAttributes(const struct stat& status, uint8_t& attributes) {
  if (AttributeViews.empty()) return false;
  const AttributeView* view = FindView(status);
  if (view == nullptr) return false;
  attributes = view->Attributes;
  return true;
}

bool DescriptorReadOnly(int fd, const struct stat& status) {
  uint8_t viewed = 0;
  if (ViewedAttributes(status, viewed)) return (viewed & AttrReadOnly) != 0;
  if (IsReadOnlyMode(status.st_mode)) return true;
  uint8_t stored = 0;
  bool haveStored = false;
  if (!FromLastStoredRead(status, haveStored, stored)) haveStored = ReadStoredBits(fd, stored);
  return haveStored && (stored & AttrReadOnly) != 0;
}

bool ReadOnlyKnown(const struct stat& status) {
  uint8_t viewed = 0;
  return ViewedAttributes(status, viewed) || IsReadOnlyMode(status.st_mode) || MatchesLastStoredRead(status);
}

bool KnownWithoutExtendedAttributes(const struct stat& status) {
  return MatchesLastStoredRead(status) && LastStoredRead.Bare;
}

uint16_t RealizeAttributeView(int fd, const std::string& name) {
  struct stat status {};
  if (fstat(fd, &status) != 0) return DosErrorOf(errno, NamePlace::File);
  uint8_t viewed = 0;
  if (!ViewedAttributes(status, viewed)) return 0;
  ForgetAttributeView(status);
  return WriteHostAttributes(fd, name, false, viewed);
}

uint8_t EntryAttributes(int dirFd, const std::string& name, const DosEntry& entry) {
  uint8_t viewed = 0;
  if (entry.Kind != EntryKind::FileLink && ViewedAttributes(entry.Own, viewed)) {
    uint8_t dotHidden = IsDotName(name) ? AttrHidden : 0;
    uint8_t directory = entry.Kind == EntryKind::Directory ? AttrDirectory : 0;
    return static_cast<uint8_t>(viewed | dotHidden | directory);
  }
  return HostAttributes(dirFd, name, entry);
}

// Setting attributes that only take read-only, hidden or system away from
// what the host file shows (a conversion for a copy or a deletion, which
// need none of the host's permissions changed: the file is read through a
// descriptor for reading, and a deletion needs no permission of the file)
// is kept as a view in memory, and the host file is not touched; setting
// them back to what the host shows ends the view. Anything else is written
// to the host file (and ends any view).
uint16_t SetEntryAttributes(int dirFd, const std::string& name, const DosEntry& entry,
                            uint8_t attributes) {
  if (entry.Kind == EntryKind::FileLink) return 0;
  bool directory = entry.Kind == EntryKind::Directory;
  uint8_t wanted = attributes & ChangeableBits;
  uint8_t host = HostAttributes(dirFd, name, entry) & ChangeableBits;
  if (IsDotName(name)) wanted |= AttrHidden;  // a dot name is hidden whatever is set
  constexpr uint8_t Protection = AttrReadOnly | AttrHidden | AttrSystem;
  if (wanted == host) {
    // The host's own attributes again: a view ends, and the host file is
    // left as it is.
    ForgetAttributeView(entry.Own);
    return 0;
  }
  if (!directory && (wanted & Protection & ~host) == 0 &&
             (wanted & Protection) != (host & Protection)) {
    SetView(entry.Own, wanted);
    return 0;
  }
  ForgetAttributeView(entry.Own);
  // Stored attributes may take a block of their own.
  NoteDriveChange();
  int fd = OpenEntryItself(dirFd, name, entry);
  if (fd < 0) return DosErrorOf(errno, NamePlace::File);
  uint16_t error = WriteHostAttributes(fd, name, directory, attributes);
  close(fd);
  return error;
}

namespace {

// Finds the entry a DOS name stands for. 0 or the DOS code (2 for a name DOS
// never sees).
uint16_t FindEntry(std::string_view name, PathAtHand& at, DosEntry& entry) {
  uint16_t error = ExamineFinalName(name, at, entry);
  if (error != 0) return error;
  if (!IsDosEntry(entry)) return DosFileNotFound;
  return 0;
}

}  // namespace

uint8_t GetFileAttributes(std::string_view name) {
  EnterFileService();
  PathAtHand at;
  DosEntry entry;
  uint8_t attributes = 0;
  FindStatus = FindEntry(name, at, entry);
  if (FindStatus == 0) attributes = EntryAttributes(at.DirFd, FinalHostName(at), entry);
  ClosePath(at);
  return attributes;
}

void SetFileAttributes(std::string_view name, uint8_t attributes) {
  EnterFileService();
  PathAtHand at;
  DosEntry entry;
  FindStatus = FindEntry(name, at, entry);
  if (FindStatus == 0) FindStatus = SetEntryAttributes(at.DirFd, FinalHostName(at), entry, attributes);
  ClosePath(at);
}

uint16_t CheckReplaceable(int dirFd, const std::string& name, struct stat& status, bool& present) {
  present = false;
  if (fstatat(dirFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? 0 : DosErrorOf(errno, NamePlace::File);
  }
  present = true;
  if (S_ISLNK(status.st_mode)) return 0;
  if (!S_ISREG(status.st_mode)) return DosAccessDenied;
  DosEntry entry;
  entry.Kind = EntryKind::File;
  entry.Own = status;
  entry.Target = status;
  return (EntryAttributes(dirFd, name, entry) & AttrReadOnly) != 0 ? DosAccessDenied : 0;
}
