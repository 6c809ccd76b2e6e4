// SPDX-License-Identifier: MIT
// Whether a target file already stands as the copy of its source would
// leave it, so that a mirror with the update option may keep it as it is:
// a regular file (not a link, not a directory) of the source's size, with
// the source's modification time (to the nanosecond, or as the target's
// file system keeps it), the mode, owner and group the copy would get, and
// the extended attributes it would get (the POSIX ACLs included, and the
// read-only bit stored in user.DOSATTRIB for a source that is read-only by
// its permissions). The content is not compared: a file changed without a
// change of its size and time is not seen.
#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/dos/basics/copied_attributes.h"

// Set by the command line (--update): targets that stand unchanged are
// kept, their data, temporary and commit skipped.
extern bool UpdateTargets;

// Forgets the source noted and the user asked for; the update option off.
void ResetUnchangedTargets();

// The file OpenFile opened last (its descriptor and status at the open), as
// the source of the replacement that a copy makes next; and its close.
void NoteCopySourceOpened(int fd, const struct stat& status);
void NoteCopySourceClosed(int fd);
// The file noted, while it is open: false when there is none.
bool OpenedCopySource(int& fd, struct stat& status);

// Whether the regular file just opened path-only as `fd` (O_PATH; its
// status) may stay so until something reads it, because opening it for
// reading then succeeds as it would now: with the update option, a file
// the search found without extended attributes (so no ACL) and without an
// attribute view, whose permission bits let this process read it, on a
// local file system whose permissions this kernel checks by those bits
// alone (ext4, XFS, btrfs, tmpfs, f2fs, as known under the mount table's
// number now); and, on such a file system, without the update option, a
// later name of a file with several names whose copy this run has made
// (to be linked to it), readable by its owner's bit or by root. False
// leaves the open as it always was.
bool MayOpenForReadingLater(int fd, const struct stat& status);

// Whether the target `name` in dirFd, whose status (not followed) is
// `target`, stands as a copy of the open source (fd, status) would leave
// it. `sourceBare`: the source is known to have no extended attributes.
// `exactTimes`: the target's file system keeps times to the nanosecond.
// `sourceAttributes`, `targetAttributes`: the extended attributes a copy
// takes of each (copied_attributes.h), where they are known already; else
// nullptr, and they are read. Asks the host only; safe on any thread once
// the reset has run.
bool TargetStandsAsCopy(int sourceFd, const struct stat& source, bool sourceBare, int dirFd,
                        const std::string& name, const struct stat& target, bool exactTimes,
                        const CopiedAttributes* sourceAttributes = nullptr,
                        const CopiedAttributes* targetAttributes = nullptr);
