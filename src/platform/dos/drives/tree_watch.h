// SPDX-License-Identifier: MIT
// The watch that tells whether any directory that a drive's operations
// reach through a kept descriptor may have moved, gone or changed its
// permissions since it was looked at: an inotify watch on each such
// directory and on the directories above it, and the mount table. While
// nothing has been reported the kept descriptors still stand for their
// paths, and an operation need not look the path up again from "/".
//
// Whatever is reported (or cannot be watched) ends the watch as a whole:
// the generation moves on, every watch is dropped, and each kept descriptor
// must be looked at afresh and watched again.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

// What a watched directory must report besides its own move and removal.
enum class WatchRole {
  Kept,    // a directory held by a kept descriptor: nothing more
  Root,    // a drive's root or a directory above it: also a change of its
           // own permissions, owner or link count
  Parent,  // the parent of a kept one: also the removal of its entry
           // `name`, or a move of an entry of that name out or in
};

// The generation now, after taking in what the watch reported. While
// nothing has happened it asks the host nothing where the host gives
// io_uring (the kernel tells of the watch's and the mount table's wake-ups
// in a ring in memory), and one poll of both where it does not. 0 when no
// watch can be kept on this host (no inotify, no /proc).
uint64_t RefreshTreeWatch();
// The generation as last refreshed, without asking the host.
uint64_t TreeWatchGeneration();
// A number that moves on whenever the mount table was reported changed, or
// was not watched for a while, as of the last refresh: what was learnt of a
// device under one number still holds while it stays (no file system has
// been mounted or unmounted since). 0 while the mount table is not watched.
uint64_t MountTableGeneration();
// Watches the open directory (any descriptor of it, O_PATH too) in the
// role given (`name`: the entry of a Parent); what is watched already costs
// one status call. False when it cannot be watched (a file system whose
// changes this host may not see, such as a network or FUSE one; the watch
// limit): nothing kept through it may then be trusted.
bool WatchTreeDirectory(int fd, WatchRole role, const std::string& name = "");
// Watches every directory above the open one up to "/" (its parent as the
// Parent of `name`, the rest as Root). False as above.
bool WatchTreeAncestors(int fd, const std::string& name);
// Whether the directory (device, inode) is watched in the Kept role alone:
// then nothing kept lies below it (each directory on the way to a kept one
// is watched as the Parent of the next), and no drive's root is in or
// below it.
bool WatchedAsKeptOnly(dev_t device, ino_t inode);
// This process has just removed the directory (device, inode), which was
// the entry `name` of the directory (parentDevice, parentInode), and
// nothing kept stands for it any more: its watch goes, and what that watch
// and the parent's entry `name` report from now on is let pass instead of
// ending the watch. A directory not watched in the Kept role alone ends
// the watch as a whole.
void ForgetRemovedDirectory(dev_t parentDevice, ino_t parentInode, const std::string& name,
                            dev_t device, ino_t inode);
// Ends the watch as a whole (see above).
void EndTreeWatch();
// Ends the watch as a whole and tries the host's inotify again, for a
// clean start, and the ring as well where it was refused or failed; the
// instance itself stays open (closing one takes the kernel
// milliseconds), unless the process has moved to another mount namespace
// since the mount table was opened: then both go, and the next look opens
// them in this one.
void ResetTreeWatch();

// Whether the looks are told by the ring (see RefreshTreeWatch); false
// where they poll the host.
bool TreeWatchRingInUse();
// For the tests: has the kernel cancel the ring's poll of the watch (or,
// with `mountTable`, of the mount table), whose last completion then
// carries an error, as a kernel that rejects such a poll answers. False
// when the ring is not in use.
bool CancelTreeWatchRingPoll(bool mountTable);
