// SPDX-License-Identifier: MIT
// The matching of the program's own calls to the work done ahead: the one
// place where an open, a replacement, a block, a time, a commit or a look
// at a file's stored attributes takes what a worker made instead of asking
// the host again. Each service makes one call here; everything else of it
// runs as for any file.
//
// The states of a copy made ahead (files_ahead.h), from the workers' window
// to the commit, and the call that moves it on:
//   ready    the run holds it (the window's entry is ready);
//   -> taken   TakeCopyAhead, at OpenFile of that name in the run's
//              directory, when the name still gives the very file copied,
//              unchanged since: the open gets the worker's source. A taken
//              copy waits for the replacement; DropTakenCopy (the open was
//              refused after all, or the target stands as it is) lets it go,
//              and so does the next take;
//   -> handed  HandPreparedCopy, at the next CreateReplacement in the
//              target directory the copy lies in (another directory: the
//              taken copy goes, and the replacement makes its own);
//   -> claimed ClaimCopyAhead, at the first block into that replacement from
//              the taken source, both at their start and the source as the
//              open saw it: the block transfer's copy stands with the whole
//              file ahead (a CopyAhead, Prepared);
//   -> emptied EmptyPreparedCopy, for a replacement read or written before
//              (or committed without) a claim, or claimed from another
//              source: the temporary becomes what a new one is;
//   -> dropped DropPreparedCopy, the replacement given up or committed.
// A claimed copy already has its source's metadata and times: SetFileTime
// gives them only when they differ (TimesGivenAhead) and the commit
// leaves them (FinishCopyAhead). Nothing is matched but through these.
//
// The block transfer's own copies inside the host (CopyAhead, below) are
// kept here too: a claimed copy made ahead is one of them, and the file
// operations take back what was not counted before they read, write or
// close a file (ForgetTransfers).
//
// The held files of a removal (held_files.h) are matched there: a search
// step by HeldFileEntry, a deletion by HeldFileStands; their stored
// attributes, and those of a copy made ahead, by StoredAttributesAhead.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos/basics/copied_attributes.h"
#include "platform/dos/basics/dos_services.h"
#include "platform/dos/drives/drive_map.h"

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
  // The target holds a copy made ahead (files_ahead.h) of the source as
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

// OpenFile, the path `at` opened (OpenPathParent, a File name): when a copy
// run stands and has copied that file, and the name still gives the very
// file copied, unchanged since, the source the copy was read from (for
// reading, at its start): the copy is taken, and `now` gets the file's
// status. A later name of a file with several names, which the run holds
// without a copy, is given the same way as its O_PATH descriptor
// (`pathOnly`). -1 otherwise (the open takes the ordinary way).
int TakeCopyAhead(const PathAtHand& at, struct stat& now, bool& pathOnly);
// The taken copy is not wanted.
void DropTakenCopy();
// CreateReplacement from the open source `sourceFd` (its status at the
// open), the target at `at` (its status, not followed, now): the extended
// attributes a copy takes, as the look taken last read them of that very
// source and of that very target, each unchanged since. nullptr where it
// read none.
void AttributesLookedAhead(int sourceFd, const struct stat& source, const PathAtHand& at,
                           const struct stat& target, const CopiedAttributes*& sourceAttributes,
                           const CopiedAttributes*& targetAttributes);
// The source taken last, held path-only, has been opened for reading as
// `fd` (which stands for it from now on).
void TakenSourceOpened(int fd);
// CreateReplacement in the directory dirFd (`kept` as the path gave it):
// the temporary of the copy taken last, when it lies in that directory;
// the replacement owns it from then on. -1 when there is none.
int HandPreparedCopy(int dirFd, bool kept);
// CreateReplacement, after a temporary of its own in targetDir: the next
// files of the listing may be copied ahead into that directory; with
// `looksOnly` (the update option, at every replacement) only looked at
// ahead (StartFilesAhead).
void StartCopiesAhead(int targetDir, bool looksOnly = false);
// The first block from `source` into the replacement `target`: the block
// transfer's copy when the replacement holds the copy made ahead of that
// very source (claimed), else nullptr (the temporary emptied if it held
// one).
CopyAhead* ClaimCopyAhead(const DosFile& source, const DosFile& target);
// Whether the handle holds a prepared copy not yet claimed.
bool HoldsPreparedCopy(int handle);
// Makes the replacement's temporary what a new one is (empty, for the
// owner alone, no extended attributes, its first owner), and forgets that
// it was prepared.
void EmptyPreparedCopy(int handle);
// The handle is closed or given up: forgets it.
void DropPreparedCopy(int handle);
// Whether the replacement's standing copy was made ahead.
bool MadeAhead(const DosFile& target);
// Whether the replacement's standing copy was made ahead and given exactly
// these access and modification times.
bool TimesGivenAhead(const DosFile& target, const struct timespec times[2]);
// CommitReplacement, before the copy is forgotten: an unclaimed copy
// emptied; true when the claimed copy made ahead has its metadata already
// (the program gave its source's times). A copy made ahead whose times the
// program did not give gets its own modification time back, and false.
bool FinishCopyAhead(const DosFile& target, int handle);
// A copy met a full disk: when the copies ahead hold space, their run ends
// and gives it back; true when it did.
bool ReleaseSpaceAhead();
// The stored DOS attributes read ahead of the file (a copy's source or a
// held file) whose status `status` is now: when the file is unchanged
// since the worker read them, they are still what it holds.
bool StoredAttributesAhead(const struct stat& status, bool& bare, bool& haveStored, uint8_t& stored);
// Forgets the copies taken and handed (the reset).
void ResetCopyMatching();
