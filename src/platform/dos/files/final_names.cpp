// SPDX-License-Identifier: MIT
#include "platform/dos/files/final_names.h"

#include <string>
#include <vector>

#include "platform/dos/basics/dos_errors.h"
#include "platform/dos/ahead/held_files.h"

// Resolves the parent directory, then settles what stands at the last name, asking for a held file
// before examining the host entry. A missing name gives 0 with a Missing entry; callers run
// ClosePath even after an error.
uint16_t ExamineFinalName(std::string_view name, PathAtHand& at, DosEntry& entry) {
  uint16_t error = OpenPathParent(name, FinalName::File, at);
  if (error != 0) return error;
  if (HeldFileStands(at.DirFd, at.Drive, at.HostParts, entry)) return 0;
  std::vector<std::string> dirParts(at.HostParts.begin(), at.HostParts.end() - 1);
  int hostError = ExamineEntry(at.Drive, at.RootFd, at.DirFd, dirParts, FinalHostName(at), entry);
  return hostError == 0 ? 0 : DosErrorOf(hostError, NamePlace::File);
}
