// SPDX-License-Identifier: MIT
// The hard links of a run: for each source file with more than one name
// that the run has mirrored, the target file made of it (or found standing)
// on each target file system, and where it stands, so that a later name of
// the same source file becomes a name of that target file too.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

struct LinkedCopy {
  // The source file as it was when it was mirrored.
  dev_t SourceDevice = 0;
  ino_t SourceInode = 0;
  off_t SourceSize = 0;
  struct timespec SourceTime {};
  mode_t SourceMode = 0;
  uid_t SourceOwner = 0;
  gid_t SourceGroup = 0;
  // The target file, and its name: the drive, the directory below its root
  // and the host name.
  dev_t TargetDevice = 0;
  ino_t TargetInode = 0;
  char Drive = 0;
  std::vector<std::string> HostDir;
  std::string HostName;
};

// Forgets every copy (a run's table lives until the reset).
void ResetHardLinks();
// Records that the source (its status when it was copied; one of several
// names) now stands as the target file `target` named hostName in hostDir
// of the drive. A source with one name is not recorded.
void NoteLinkedCopy(const struct stat& source, const struct stat& target, char drive,
                    const std::vector<std::string>& hostDir, const std::string& hostName);
// The copy made of the source file on the target file system `device`,
// when the source has more than one name and is as it was when that copy
// was made (size, modification time, mode, owner and group); else nullptr.
const LinkedCopy* FindLinkedCopy(const struct stat& source, dev_t device);
// The copy is gone from where it was recorded: forgets it.
void ForgetLinkedCopy(const LinkedCopy* copy);
// Whether a copy of the source file is recorded on any target file system
// (as FindLinkedCopy finds one): a name of it opened now is most likely
// to become a link, whose data is never read.
bool LinkedCopyRecorded(const struct stat& source);
// Whether this process is root, or the file's owner and the owner may
// read it: then opening it for reading fails only where the host's own
// rules (a security module, a network file system) say more.
bool ReadableByOwnerOrRoot(const struct stat& status);

// The stored DOS attributes read of files with more than one name, kept
// for their other names: a reading of the file (device, inode) made while
// its change time was `status`'s, and that holds as long as the change
// time stays (the caller's rule for keeping any reading).
void NoteLinkedReading(const struct stat& status, bool haveStored, uint8_t stored, bool bare);
// That reading, when the file (looked at now) has the change time it had.
bool LinkedReading(const struct stat& status, bool& haveStored, uint8_t& stored, bool& bare);
// For the workers that copy files ahead (any thread): true the first time
// a source file with more than one name is asked for since the reset and
// no copy of it is recorded (NoteLinkedCopy), so that at most one of its
// names is copied ahead; its later names become links.
bool FirstNameAhead(const struct stat& source);
// The file's attributes are being written: its reading goes.
void ForgetLinkedReading(const struct stat& status);
// Every reading goes.
void ForgetLinkedReadings();
