// SPDX-License-Identifier: MIT
#include "platform/dos/dos_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/base/host_waits.h"
#include "platform/base/program_exit.h"
#include "platform/dos/files/dos_attributes.h"
#include "platform/dos/drives/dos_entries.h"
#include "platform/dos/basics/dos_errors.h"
#include "platform/dos/basics/dos_names.h"
#include "platform/dos/basics/dos_services.h"
#include "platform/dos/basics/dos_times.h"
#include "platform/dos/drives/drive_map.h"
#include "platform/dos/ahead/files_ahead.h"
#include "platform/dos/ahead/held_files.h"
#include "platform/dos/basics/listing_order.h"
#include "platform/dos/files/temporary_names.h"

namespace {

constexpr uint8_t SelectiveBits = AttrHidden | AttrSystem | AttrDirectory | AttrVolumeLabel;

bool MatchPart(std::string_view pattern, std::string_view name) {
  size_t at = 0;
  for (char c : pattern) {
    if (c == '*') return true;
    if (c == '?') {
      if (at < name.size()) ++at;
      continue;
    }
    if (at >= name.size() || name[at] != c) return false;
    ++at;
  }
  return at == name.size();
}

void SplitAtLastDot(std::string_view text, std::string_view& base, std::string_view& extension) {
  size_t dot = text.rfind('.');
  if (dot == std::string_view::npos) {
    base = text;
    extension = {};
  } else {
    base = text.substr(0, dot);
    extension = text.substr(dot + 1);
  }
}

// Reads the whole listing of an open directory (the descriptor is taken):
// host names in host order, with the type the listing gives each (DT_*,
// DT_UNKNOWN where the file system does not say). 0 or the errno of a
// failure.
int ReadListing(int dirFd, std::vector<std::string>& names, std::vector<uint8_t>& types) {
  DIR* directory = fdopendir(dirFd);
  if (directory == nullptr) {
    int error = errno;
    close(dirFd);
    return error;
  }
  int error = 0;
  while (true) {
    errno = 0;
    struct dirent* item = readdir(directory);
    if (item == nullptr) {
      error = errno;
      break;
    }
    if (std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0) continue;
    names.emplace_back(item->d_name);
    types.push_back(item->d_type);
  }
  closedir(directory);
  return error;
}

void EndSearch(SearchRecord& record) {
  if (!record.DirectoriesOnly && record.Drive != 0) {
    EndSearchListing();
    EndHeldListing();
  }
  record.PendingNames.clear();
  record.PendingNames.shrink_to_fit();
  record.PendingTypes.clear();
  record.PendingTypes.shrink_to_fit();
  record.NextName = 0;
}

// Whether the listing's type says for certain that the name is no
// directory: a directory, or a name the listing gives no type, may be one
// (a link never counts as one).
bool SurelyNoDirectory(uint8_t type) { return type != DT_DIR && type != DT_UNKNOWN; }

// A directories-only search passes over the names that are surely no
// directory; true when a name that may be one is left.
bool SkipToDirectory(SearchRecord& record) {
  if (!record.DirectoriesOnly) return record.NextName < record.PendingNames.size();
  while (record.NextName < record.PendingNames.size() &&
         SurelyNoDirectory(record.PendingTypes[record.NextName])) {
    ++record.NextName;
  }
  return record.NextName < record.PendingNames.size();
}

// Drops the names from `first` on that are surely no directory, keeping
// the order of the others.
void DropSurelyNoDirectories(SearchRecord& record, size_t first) {
  size_t kept = first;
  for (size_t index = first; index < record.PendingNames.size(); ++index) {
    if (SurelyNoDirectory(record.PendingTypes[index])) continue;
    if (kept != index) {
      record.PendingNames[kept] = std::move(record.PendingNames[index]);
      record.PendingTypes[kept] = record.PendingTypes[index];
    }
    ++kept;
  }
  record.PendingNames.resize(kept);
  record.PendingTypes.resize(kept);
}

}  // namespace

bool MatchesDosPattern(std::string_view pattern, std::string_view name) {
  std::string_view patternBase;
  std::string_view patternExtension;
  std::string_view nameBase;
  std::string_view nameExtension;
  SplitAtLastDot(pattern, patternBase, patternExtension);
  SplitAtLastDot(name, nameBase, nameExtension);
  return MatchPart(patternBase, nameBase) && MatchPart(patternExtension, nameExtension);
}

bool MatchesAttributeMask(uint8_t attributes, uint8_t mask) {
  return (attributes & SelectiveBits & ~mask) == 0;
}

namespace {

void StartSearch(std::string_view pattern, uint8_t mask, bool directoriesOnly,
                 SearchRecord& record) {
  EnterFileService();
  record = SearchRecord{};
  PathAtHand at;
  uint16_t error = OpenPathDirectory(pattern, FinalName::Pattern, O_RDONLY, at);
  if (error == 0) {
    // A subdirectory lists "." and ".." first, as DOS does; the root has
    // neither.
    if (!at.HostParts.empty()) {
      record.PendingNames.emplace_back(".");
      record.PendingNames.emplace_back("..");
      record.PendingTypes.push_back(DT_DIR);
      record.PendingTypes.push_back(DT_DIR);
    }
    BeforeHostWait(HostWait::Listing, at.HostParts.size());
    size_t dots = record.PendingNames.size();
    int hostError = ReadListing(at.DirFd, record.PendingNames, record.PendingTypes);
    at.DirFd = -1;
    if (hostError != 0) error = DosErrorOf(hostError, NamePlace::Path);
    // A directories-only search passes over every name that is surely no
    // directory: they are dropped before the sort.
    if (error == 0 && directoriesOnly) DropSurelyNoDirectories(record, dots);
    if (error == 0 && !HostListingOrder) SortListing(record.PendingNames, record.PendingTypes, dots);
  }
  ClosePath(at);
  if (error != 0) {
    FindStatus = error;
    EndSearch(record);
    return;
  }
  record.Drive = at.Drive;
  record.HostDir = at.HostParts;
  record.Pattern = at.Pattern;
  record.Mask = mask;
  record.DirectoriesOnly = directoriesOnly;
  if (!directoriesOnly) {
    EndHeldListing();
    NoteSearchListing(at.Drive, at.HostParts, record.PendingNames, record.PendingTypes);
  }
  FindNext(record);
}

}  // namespace

void FindFirst(std::string_view pattern, uint8_t mask, SearchRecord& record) {
  StartSearch(pattern, mask, false, record);
}

void FindFirstDirectories(std::string_view pattern, uint8_t mask, SearchRecord& record) {
  StartSearch(pattern, mask, true, record);
}

void FindNext(SearchRecord& record) {
  EnterFileService();
  if (record.Drive == 0 || !SkipToDirectory(record)) {
    FindStatus = DosNoMoreFiles;
    EndSearch(record);
    return;
  }
  uint16_t error = 0;
  int root = DriveRootFd(record.Drive, error);
  if (root < 0) {
    FindStatus = error;
    return;
  }
  bool kept = false;
  int dirFd = OpenDriveDirectory(record.Drive, root, record.HostDir, record.HostDir.size(), kept);
  if (dirFd < 0) {
    FindStatus = DosErrorOf(errno, NamePlace::Path);
    return;
  }
  bool found = false;
  while (!found && SkipToDirectory(record)) {
    const std::string& hostName = record.PendingNames[record.NextName++];
    bool dots = hostName == "." || hostName == "..";
    // A temporary of a copy is never seen; one whose writer is gone goes.
    if (!dots && IsTemporaryName(hostName)) {
      RemoveStaleTemporary(dirFd, hostName);
      continue;
    }
    std::string dosName = dots ? hostName : HostNameToDos(hostName);
    if (!MatchesDosPattern(record.Pattern, dosName)) continue;
    struct stat status {};
    uint8_t attributes = AttrDirectory;
    if (dots) {
      if (fstatat(dirFd, hostName.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (!MatchesAttributeMask(attributes, record.Mask)) continue;
    } else {
      DosEntry entry;
      // A file held for a removal is looked at through its descriptor.
      bool held = !record.DirectoriesOnly && record.PendingTypes[record.NextName - 1] != DT_DIR &&
                  HeldFileEntry(dirFd, record.Drive, record.HostDir, hostName, entry);
      if (!held && ExamineEntry(record.Drive, root, dirFd, record.HostDir, hostName, entry) != 0) {
        continue;
      }
      if (!IsDosEntry(entry)) continue;
      if (record.DirectoriesOnly && entry.Kind != EntryKind::Directory) continue;
      // The bits that need no extended attribute decide most entries
      // before the entry is opened.
      uint8_t known = entry.Kind == EntryKind::Directory ? AttrDirectory : 0;
      if (hostName.front() == '.') known |= AttrHidden;
      if (!MatchesAttributeMask(known, record.Mask)) continue;
      attributes = EntryAttributes(dirFd, hostName, entry);
      if (!MatchesAttributeMask(attributes, record.Mask)) continue;
      status = entry.Target;
    }
    record.Attr = attributes;
    record.Time = PackDosTime(status.st_mtim.tv_sec);
    record.Size = S_ISREG(status.st_mode) ? static_cast<int64_t>(status.st_size) : 0;
    record.Name = dosName;
    found = true;
    // Files of the drive are being deleted: the next ones of this listing
    // are held.
    if (!record.DirectoriesOnly && HoldingWanted(record.Drive)) {
      StartHoldingFiles(dirFd, record.Drive, record.HostDir, record.PendingNames,
                        record.PendingTypes, record.NextName);
    }
  }
  ReleaseDirectory(dirFd, kept);
  if (found) {
    FindStatus = 0;
  } else {
    FindStatus = DosNoMoreFiles;
    EndSearch(record);
  }
}
