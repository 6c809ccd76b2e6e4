// SPDX-License-Identifier: MIT
// Files held for their deletion. While the program deletes the files of a
// directory one by one, as a search reports them, worker threads open the
// next regular files of that search's listing as O_PATH descriptors (never
// following a link: such a descriptor reads nothing, writes nothing and
// tells no watcher anything), and close each one after the program has
// deleted it. The program's unlink then only takes the name away; the
// freeing of the file's storage, the larger part of a deletion on a local
// file system, comes with the last close, on a worker's thread.
//
// Nothing a worker does changes anything: it deletes nothing, and a file
// the program never deletes is only let go. Every step, check and error of
// a deletion stays the program's own, where it was. Runs keep to the local
// file systems whose kernel drops a name at once however long the file is
// held (not network ones, where a held file's unlink would leave a renamed
// file behind until the close).
//
// The search step that reports a held file and the deletion each look at
// it as it stands at that moment: through its descriptor, when the name is
// looked up in the run's very directory (the same device and inode: not
// another directory put at its name), it is a regular file of the run's
// device, any change after the clock its worker read before it looked
// shows in its change time (LaterChangesShow), and it is unchanged since
// the search's look (UnchangedFile, with a link left). On the file systems the runs keep to,
// the kernel gives every change a change time from its clock, and taking a
// name from a file (an unlink, a rename of it, a rename over it) is a
// change of that file: an unchanged file still has its name. Otherwise its
// name is looked at, as for any file. While the file is unchanged, the
// stored DOS attributes its worker read are taken instead of being read
// again.
//
// The states of a file of the run (a hold run of the pool, worker_pool.h):
//   named (in the listing) -> working (a worker opens it; its entry in the
//     window) -> held (ready in the window) -> taken (the program's list,
//     at an exchange) -> given back (deleted: NoteFileDeleted; or passed
//     over by the search) -> to close (the pool's PoolToClose, at the next
//     exchange) -> closed by a worker.
// A file opened for a run that ended, or one the program has passed, goes
// to be closed at once. The exchange (held for taken, given back for to
// close) only tries the pool's lock, and wakes one sleeping worker when
// there is work for it. A file of the run's directory that is not taken
// when a file service looks at it (HeldFileStands: the deletion's look) is
// opened O_PATH by the program itself, while the descriptors to close stay
// within the run's share, and given back as a taken one is.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos/drives/dos_entries.h"

// The regular file `hostParts` (below the root of `drive`, its name last)
// was deleted the ordinary way. A worker closes the descriptor held of it,
// when one is (of whatever file the name gave when it was opened: it only
// keeps that file's storage a moment longer). The next search of files on
// that drive may start a run.
void NoteFileDeleted(char drive, const std::vector<std::string>& hostParts);
// Whether a search of files on `drive` starts a run: a file of the drive
// was deleted since the last run started, and no run stands.
bool HoldingWanted(char drive);
// Starts a run over names[first..] of the listing of the directory dirFd
// (`types` as the listing gave them): the files the search reports next.
// Does nothing on file systems the runs do not keep to.
void StartHoldingFiles(int dirFd, char drive, const std::vector<std::string>& dirParts,
                       const std::vector<std::string>& names, const std::vector<uint8_t>& types,
                       size_t first);
// For a search step in the directory dirFd: when it is the run's directory,
// the run holds the file `name` and the name still gives that very file, `entry` gets it as it
// stands now (see above). False otherwise (the step then looks at the name
// the ordinary way; the stored attributes read ahead still serve while the
// file is unchanged).
bool HeldFileEntry(int dirFd, char drive, const std::vector<std::string>& dirParts,
                   const std::string& name, DosEntry& entry);
// For a file service on the file `hostParts` (below the root of `drive`,
// its name last), looked up in the directory dirFd: when that is the run's
// directory and the file is the held file the search reported last, with
// later changes showing and unchanged, `entry` gets it as it stands now. False otherwise
// (the service looks at the name).
bool HeldFileStands(int dirFd, char drive, const std::vector<std::string>& hostParts,
                    DosEntry& entry);
// The stored DOS attributes of a held file, as its worker read them: when
// `status` (looked at now) finds the file unchanged since, they are still
// what the file holds.
bool StoredHeldAhead(const struct stat& status, bool& bare, bool& haveStored, uint8_t& stored);
// The search of the run's listing ended, or another search began: every
// descriptor of the run goes, the workers closing them.
void EndHeldListing();
bool HoldingFiles();
// The descriptors held now, of files still to reach and of files deleted
// and not yet closed.
size_t FilesHeldNow();
// Ends the workers after they closed every descriptor (waiting at most
// about 100 ms for one still in a host call, which then leaves on its own
// and closes what it opened), and forgets everything (the reset).
void ResetHeldFiles();
