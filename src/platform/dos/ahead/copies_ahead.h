// SPDX-License-Identifier: MIT
// The copies that the block transfer runs ahead inside the host, kept
// apart from the transfer itself so that the file operations below it can
// take back what was not counted before they read, write or close a file.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <vector>

#include "platform/dos/basics/dos_services.h"

// A pair of open files being copied inside the host, and how far the
// target's data runs ahead of what the caller has been told. It lives from
// the first block until either file is read, written or closed through
// this layer (ForgetTransfers), so the blocks that only count copied bytes
// ask the host nothing.
struct CopyAhead {
  int Source;
  int Target;
  uint64_t SourceOffset;  // where the host's copy stands
  uint64_t Ahead;         // bytes copied but not yet counted
  bool Buffered;          // the rest goes through the buffer
  int64_t SourceEnd;      // the source's size at its open; -1 when not known
  uint64_t Reserved;      // the target's space reserved ahead, from its start (0: none)
  bool Sparse;            // the source has holes, which are not copied as data
  // The source's status once the copy reached its end (SourceKnown): what
  // the copy's metadata is taken from while this copy stands.
  bool SourceKnown = false;
  struct stat SourceStatus {};
  // The target holds a copy made ahead (copy_matching.h) of the source as
  // SourceStatus shows it, with its metadata and both times given.
  bool Prepared = false;
};

extern std::vector<CopyAhead> CopiesAhead;

// Forgets the copies that a descriptor takes part in (it is being closed).
void ForgetTransfers(int handle);
// The copy from source to target while it stands (neither file read,
// written or closed through this layer since its blocks), or nullptr.
CopyAhead* StandingCopy(int source, int target);
// The status of a replacement's source, for what its copy keeps of it,
// while the copy into it from that source stands (asked of the host the
// first time, and checked to be the file noted); nullptr otherwise, and for
// a copy onto itself.
const struct stat* CopiedSourceStatus(const DosFile& target);
