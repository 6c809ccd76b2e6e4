// SPDX-License-Identifier: MIT
// Copies run ahead: while the program copies one file of a directory, a
// few worker threads copy the next small files of the same listing into
// unnamed temporaries in the target directory, each with its data, owner,
// extended attributes, mode and times. When the program reaches such a
// file, its open takes the source the worker opened, its replacement takes
// the worker's temporary, and its blocks are counted from the copy made:
// every step the program takes and every check of the layer still runs
// where it runs for any other file, only the host's work is done.
//
// Nothing a worker does is seen before the program asks for it: a
// temporary has no name until the program's commit links it, a source is
// opened for reading only (through an O_PATH descriptor of a regular file,
// so never a FIFO or a device), nothing but the two directories handed to
// the run is looked at, and a failure of any kind only leaves the file to
// the ordinary way. A copy is taken only when its source is unchanged since
// before the worker read it (device, inode, size, modification and change
// time): the run keeps to file systems whose change times come from the
// kernel's clock, and copies only sources whose later changes show in
// their change time (LaterChangesShow, whole-second times included). A
// write that leaves all of these as they were (through a shared mapping
// already dirty) is seen only by a copy made at the file's own step. Whatever
// is not taken goes when the listing is left, at the reset, on every way
// out and before a fork; a killed process leaves nothing, the temporaries
// having no name.
//
// The space the temporaries hold is added to the target's free space
// (BytesHeldAhead), a worker copies only while the target keeps ample room
// beyond them, and a copy that meets a full disk gives them up first
// (ReleaseSpaceAhead), so that what fits and what the statistics show are
// as without the run.
//
// The workers' part of a file of the run is its entry in the pool's window
// (worker_pool.h): empty -> working (a worker copies it) -> ready | failed;
// a file passed over, or the run's end, gives it up (a worker still on it
// gives it up itself when its copy returns). What follows a ready copy,
// from the program's open to its commit, is matched in copy_matching.h.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos/basics/copied_attributes.h"

// The listing of a search that reports files (FindFirst): the drive, the
// directory below its root and the listing's names with their types; the
// regular files among them are what a run may copy. Ends any run.
void NoteSearchListing(char drive, const std::vector<std::string>& hostDir,
                       const std::vector<std::string>& names, const std::vector<uint8_t>& types);
// The search of that listing has ended: any run ends.
void EndSearchListing();

// A regular file opened the ordinary way: `hostParts` below the root of the
// drive, its name last. A replacement made next may start a run.
void NoteFileOpened(char drive, const std::vector<std::string>& hostParts);
// Whether a run may start now: no run stands, and the last file opened
// lies in the listing noted with regular files after it. `sourceDir` gets
// the directory to open for the run.
bool RunAheadWanted(char& drive, std::vector<std::string>& sourceDir);
// Starts a run over the regular files of the listing after the last file
// opened, from the directory sourceDir into targetDir (both open, O_PATH
// or not; the run takes descriptors of its own; `targetSerial` and
// `sourceSerial`: what KeptDirectorySerial gives for targetDir and
// sourceDir). Does nothing on file systems
// the run does not keep to. `looksOnly`: the run copies nothing; its
// workers hold each file path-only, with its status, its stored DOS
// attributes and the extended attributes a copy takes, and look at the
// target of the same name (its status and the same attributes), for the
// program's own search, open and comparison (the update option's runs,
// where most targets stand as their copies already).
void StartFilesAhead(int sourceDir, int targetDir, uint64_t targetSerial, uint64_t sourceSerial = 0,
                     bool looksOnly = false);
bool FilesAheadRunning();
// The files the run holds copied and not yet taken.
size_t FilesReadyAhead();
// Ends the run: the workers let go of it (waited for at most 100 ms when
// one is still on a copy, which it then gives up itself), every temporary
// not taken closed. The workers stay in the pool, asleep.
void StopFilesAhead();
// Ends the run and the pool's workers, and forgets everything (the reset).
void ResetFilesAhead();

// A ready copy as the run hands it over: the source (open for reading, at
// its start), the unnamed temporary, the source's status at the end of the
// copy, the temporary's owner and group as made, and the target directory
// it lies in (device, inode, and the serial given at the start).
struct ReadyCopy {
  int Source = -1;
  int Copy = -1;
  struct stat Status {};
  uid_t FirstOwner = 0;
  gid_t FirstGroup = 0;
  dev_t TargetDevice = 0;
  ino_t TargetInode = 0;
  uint64_t TargetSerial = 0;
  // What KeptDirectorySerial gave for the run's source directory (0: it
  // was not a kept one).
  uint64_t SourceSerial = 0;
  // A look (a run that copies nothing): the file's name, and what the
  // worker found after its clock: the source's attributes
  // (SourceListed), the target of that name and its attributes
  // (TargetLooked).
  std::string Name;
  bool SourceListed = false;
  CopiedAttributes SourceAttributes;
  bool TargetLooked = false;
  struct stat TargetStatus {};
  CopiedAttributes TargetAttributes;
};
// When the run has copied the file (hostParts below the root of the drive,
// its name last), waits for a worker still on it, and hands it over: the
// caller owns both descriptors then. The files of the listing before it
// are given up. False when the run has no copy of it.
bool TakeReadyCopy(char drive, const std::vector<std::string>& hostParts, ReadyCopy& copy);
// The stored DOS attributes of a file the run has copied, as the copy read
// them (after the status it keeps): when `status` (looked at now) finds the
// file unchanged since, they are still what the file holds.
bool StoredReadAhead(const struct stat& status, bool& bare, bool& haveStored, uint8_t& stored);

// The program is done with a path-only descriptor that the run handed it
// (a look, or a later name): a worker closes it, with the next ones, while
// the run stands. False when the caller is to close it itself.
bool CloseByWorkers(int fd);

// The bytes the run's temporaries hold on the file system `device`.
uint64_t BytesHeldAhead(dev_t device);
// Whether the run's temporaries hold space now.
bool SpaceHeldAhead();
