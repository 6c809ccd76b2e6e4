// SPDX-License-Identifier: MIT
// The trash of the desktop's Trash standard, as file managers and the
// trash tools read it: an entry goes by one rename into the "files"
// directory of the trash of the file system that holds it, after its
// ".trashinfo" (its original path and the time of its deletion) has been
// written into "info" under the same, unique name. Nothing is copied:
// an entry that no trash of its own file system takes stays where it is.
//
// The trash chosen, first that works:
//   - the home trash, $XDG_DATA_HOME/Trash (by default
//     $HOME/.local/share/Trash), when it is on the entry's file system
//     (the same mount); made for the owner alone when missing; the original
//     path is absolute;
//   - $topdir/.Trash/$uid, where $topdir is the top of the entry's mount and
//     $topdir/.Trash is a directory (not a link) with the sticky bit that an
//     administrator made; $uid is made for the owner alone when missing and
//     must be a directory (not a link) of ours;
//   - $topdir/.Trash-$uid, made for the owner alone when missing, a
//     directory (not a link) of ours.
//   In a trash of a $topdir the original path is relative to $topdir.
//
// The name in the trash is the entry's own host name, or that name with
// "_2", "_3", ... when it is taken (in "info" or in "files"); a name too
// long for ".trashinfo" is cut first. The path in the info file is
// percent-encoded: every byte other than letters, digits, "/", "-", "_",
// "." and "~" as "%XX"; the deletion date is the local time as
// YYYY-MM-DDThh:mm:ss.
#pragma once

#include <string>
#include <string_view>

// Whether removals go to the trash instead of being deleted (--trash).
extern bool RemoveToTrash;

// Moves the directory (or, with `directory` false, the file) that the DOS
// path names, with everything in it, into the trash of its file system. A
// failure leaves it as it was and sets PendingError: the code of the host's
// error of the last trash tried (5 when no trash could be used at all, 150
// on a read-only medium).
void MoveToTrash(std::string_view path, bool directory);

// Where MoveToTrash put the last entry it moved: the trash directory (its
// host path) and the name under "files" and "info".
struct TrashPlace {
  std::string TrashDir;
  std::string Name;
};
extern TrashPlace LastTrashed;

// The log's lines of the files that go with the tree that holds them (one
// rename takes them all): a removal notes each file (a DOS name, resolved
// against the current directory now) as it passes it, and once the tree
// has gone or stayed says so; the files noted below it then get their
// "file-trashed" lines (with "with_tree", the tree's DOS path) or are
// forgotten. Nothing is noted without an open log.
void NoteFileGoingWithTree(std::string_view name);
void LogFilesGoneWithTree(std::string_view treePath, bool gone);

// Start values: removals delete.
void ResetTrashBin();

// For tests: the percent-encoding of an original path.
std::string EncodeTrashPath(std::string_view path);
