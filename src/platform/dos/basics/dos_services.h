// SPDX-License-Identifier: MIT
// The DOS file services over host directories mapped to drive letters.
//
// Paths and names here are DOS text in code page 437: an optional drive
// letter and colon, backslash separators, "." and "..". The layer maps every
// host name to such a name and back (see dos_names.h), keeps the current
// drive and a current directory per drive itself, and never lets a path leave
// its drive's directory or pass through a symbolic link to a directory.
//
// Failures never interrupt: a failed directory or file operation stores its
// DOS error code in PendingError; find, attribute and date/time operations
// report in FindStatus instead. Host errors become DOS codes by one table
// (dos_errors.h). A drive letter that is not mapped is an invalid drive
// (15); a mapped directory that is missing or cannot be read is a drive that
// is not ready (152) at every call that touches it, looked at anew each
// time. A file operation first ends the run if a signal was caught
// (platform/base/program_exit.h).
//
// Paths: an optional "X:", backslash separators ("\\" and a trailing
// backslash count as one), "." and ".." by name; a ".." at the root is
// "path not found" (3). A name that is missing or refused is 2 as the final
// name of a file operation, else 3.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// DOS file attribute bits.
inline constexpr uint8_t AttrReadOnly = 0x01;
inline constexpr uint8_t AttrHidden = 0x02;
inline constexpr uint8_t AttrSystem = 0x04;
inline constexpr uint8_t AttrVolumeLabel = 0x08;
inline constexpr uint8_t AttrDirectory = 0x10;
inline constexpr uint8_t AttrArchive = 0x20;

// DOS error codes the layer reports.
inline constexpr uint16_t DosFileNotFound = 2;
inline constexpr uint16_t DosPathNotFound = 3;
inline constexpr uint16_t DosTooManyOpenFiles = 4;
inline constexpr uint16_t DosAccessDenied = 5;
inline constexpr uint16_t DosInvalidHandle = 6;
inline constexpr uint16_t DosInsufficientMemory = 8;
inline constexpr uint16_t DosInvalidDrive = 15;
inline constexpr uint16_t DosNoMoreFiles = 18;
inline constexpr uint16_t DosFileNotOpen = 103;
inline constexpr uint16_t DosWriteProtected = 150;
inline constexpr uint16_t DosDriveNotReady = 152;
inline constexpr uint16_t DosGeneralFailure = 162;

// The code of the last failed directory or file operation, 0 when none
// failed since it was last read.
extern uint16_t PendingError;
// Returns PendingError and resets it to 0.
uint16_t ReadPendingError();
// 0, or the code of the last find, attribute or date/time operation.
extern uint16_t FindStatus;

// A strict check: a PendingError other than 0 ends the program with a
// run-time error report and that code as the exit code.
void CheckStrict();
// Ends the program through the strict path with the code.
[[noreturn]] void FailStrict(uint16_t code);

// What a search found, and where the search stands.
struct SearchRecord {
  uint8_t Attr = 0;
  uint32_t Time = 0;      // packed DOS date (high 16 bits) and time (low 16)
  int64_t Size = 0;
  std::string Name;       // DOS name, code page 437
  // The layer's own state of the search.
  char Drive = 0;
  std::vector<std::string> HostDir;       // components below the drive root
  std::vector<std::string> PendingNames;  // host names still to look at
  std::vector<uint8_t> PendingTypes;      // the listing's type of each (DT_*)
  size_t NextName = 0;
  std::string Pattern;                    // DOS pattern of the name part
  uint8_t Mask = 0;
  bool DirectoriesOnly = false;           // FindFirstDirectories
};

// A file's modification time: the packed DOS value and the host's time at
// full precision. Setting it applies Seconds and Nanoseconds when Packed is
// the value they give, else Packed.
struct FileTime {
  uint32_t Packed = 0;
  int64_t Seconds = 0;
  uint32_t Nanoseconds = 0;
};

// What a replacement that needs no data written stands for (DosFile's
// Standing).
inline constexpr uint8_t StandingUnchanged = 1;
inline constexpr uint8_t StandingLink = 2;

// An open file.
struct DosFile {
  std::string Name;        // DOS name as opened
  int Handle = -1;         // host descriptor; -1 when not open
  uint16_t RecordSize = 1;
  // A safe replacement under way: the hidden temporary beside the target.
  bool Replacement = false;
  char Drive = 0;
  std::vector<std::string> HostDir;  // directory of the target, below the root
  std::string HostName;              // the target's host name
  std::string TemporaryName;         // the temporary's host name
  // What the layer learnt of Handle when it opened it, good while
  // KnownHandle is Handle: whether it was opened for reading only, whether
  // nothing was read, written or copied through it since (it is at its
  // start), and, from OpenFile while nothing was written to it, its size
  // and modification time at the open.
  int KnownHandle = -1;
  bool ForReading = false;
  // Opened for reading although DOS lets the file be written: the first
  // write through the layer opens it for writing (OpenFile opens every
  // file for reading only, so that a file that is only read, such as the
  // source of a copy, is never open for writing).
  bool WriteOnDemand = false;
  // Opened path-only (O_PATH, the examined regular file itself): the first
  // read, write or new time through the layer opens it for reading at the
  // same handle first. A file that is only looked at (the source of a
  // target that stands unchanged, or a later name of a file with several
  // names that becomes a link to its copy) is never opened for reading.
  bool PathOnly = false;
  // The host file opened (good while KnownHandle is Handle), and whether
  // it has holes (fewer blocks than its size needs).
  dev_t KnownDevice = 0;
  ino_t KnownInode = 0;
  bool KnownSparse = false;
  // A replacement: the file the copy into it is taken from (its handle and
  // host file, from the first TransferBlock), and whether that is the very
  // file the replacement is to replace (then nothing is written or put in
  // its place). TargetDevice and TargetInode: the regular file it replaces
  // (0 and 0 when none).
  int CopySource = -1;
  dev_t CopySourceDevice = 0;
  ino_t CopySourceInode = 0;
  bool SelfCopy = false;
  dev_t TargetDevice = 0;
  ino_t TargetInode = 0;
  // A replacement whose times SetFileTime gave together with the access
  // time of its source's status that the copy keeps (nothing written since).
  bool TimesKept = false;
  // The modification time SetFileTime gave, while nothing was written
  // since: what the copy's time is, whatever the host reads back.
  bool TimeGiven = false;
  struct timespec GivenTime {};
  // A replacement that needs no data written (standing_replacements.h): 0,
  // or 1 when the target stands as the copy would leave it, 2 when it is to
  // become a link to a copy of the same source file made by this run; the
  // source it was made for, and the bytes its blocks have still to count.
  uint8_t Standing = 0;  // 0, StandingUnchanged or StandingLink
  int StandingSource = -1;
  int64_t StandingLeft = 0;
  bool AtStart = false;
  bool StatusKnown = false;
  int64_t KnownSize = 0;
  int64_t KnownSeconds = 0;
  uint32_t KnownNanoseconds = 0;
};

// Change directory: a drive letter and colon at the start select that drive
// (15 when it cannot be made current; selecting touches no disk, so a drive
// that is not ready becomes current); any further text changes that
// drive's current directory. The empty path does nothing.
void ChangeDirectory(std::string_view path);
// An existing name, a non-empty directory and the root give 5.
void MakeDirectory(std::string_view path);
// A directory that holds only entries DOS never sees (links, FIFOs, sockets,
// devices) is removed with them: they are unlinked by name, never followed.
void RemoveDirectory(std::string_view path);
// A directory made by MakeDirectory is made for the owner alone (0700) and
// gets its source's mode, owner, group and extended attributes from
// CopyDirectoryDetails.
//
// Gives the target directory what it keeps of the source directory, once
// its files are in: the access and modification times, and, when this run
// made it, its owner, group, extended attributes (ACLs included) and
// permission bits. Nothing where both are one directory. Reports in
// FindStatus.
void CopyDirectoryDetails(std::string_view source, std::string_view target);
// Drive 0 is the current drive, 1 A, 2 B and so on. Gives the drive letter,
// colon, backslash and the path below the root (for example "C:\" or
// "C:\UTIL\DOS"); an invalid drive sets PendingError and gives "".
std::string GetCurrentDirectory(uint8_t drive);
// The current drive's letter.
char CurrentDriveLetter();

// Find first and find next. FindStatus is 0 while a name was found, 18 when
// no more match, or another code. FindFirst takes the whole listing, in
// name order (the DOS names, letters without case, ties by the host bytes)
// or, after SetHostListingOrder(true), in host directory order; a
// subdirectory reports "." and ".." first. Only
// regular files, directories and links to regular files of the same drive
// are reported (see dos_entries.h); wildcards and the mask as in
// dos_search.h.
void FindFirst(std::string_view pattern, uint8_t mask, SearchRecord& record);
void FindNext(SearchRecord& record);
// FindFirst for a search that keeps only directories (the drive scan): it
// and the FindNext calls that follow report exactly the directories that
// FindFirst with the same pattern and mask would report, in the same order,
// and pass over every other name by the type the host's listing gives,
// without looking at it. When no directory is left the search ends (18)
// without touching the disk.
void FindFirstDirectories(std::string_view pattern, uint8_t mask, SearchRecord& record);
// Whether searches keep the host file system's order of a directory's
// names (--host-order) rather than name order; name order after
// ResetDosServices.
void SetHostListingOrder(bool hostOrder);

// Get yields 0 on failure. Both report in FindStatus. The rules of the
// bits are in dos_attributes.h; the volume label and directory bits are
// never set, and setting the attributes of a link to a file does nothing.
uint8_t GetFileAttributes(std::string_view name);
void SetFileAttributes(std::string_view name, uint8_t attributes);

// Of an open file; report in FindStatus.
void GetFileTime(DosFile& file, FileTime& time);
void SetFileTime(DosFile& file, const FileTime& time);

// Bytes of the drive (0 current, 1 A, ...); -1 for an invalid drive.
int64_t DiskFree(uint8_t drive);
int64_t DiskSize(uint8_t drive);
// Whether two drive letters stand for directories that overlap: the same
// directory, or one inside the other's tree (always for the same letter;
// never for a drive that is not mapped or not ready). A mirror between two
// such drives would overwrite files that it has yet to read.
bool DrivesOverlap(char first, char second);

// Access mode 2 (read and write); a file whose read-only attribute is set
// fails with 5. The host file is opened for reading only (never in a way
// that could open a FIFO or a device, and without changing its access
// time where the host allows), and for writing at the first write through
// the layer. A file the host lets us read but not write (and every file of
// a read-only medium) stays open for reading; a write to it then fails (5,
// or 150 on a read-only medium).
void OpenFile(DosFile& file, std::string_view name, uint16_t recordSize);
// Attribute 0; an existing file is truncated; an existing read-only file
// fails with 5.
void CreateFile(DosFile& file, std::string_view name, uint16_t recordSize);
// Counts in records of the file's record size; a full disk gives a short
// write without an error code. Writing no records writes nothing.
uint32_t ReadBlock(DosFile& file, void* buffer, uint32_t records);
uint32_t WriteBlock(DosFile& file, const void* buffer, uint32_t records);
// Copies up to `bytes` from one open file to another (record size 1 both),
// through `buffer` or inside the host where it can. Gives the bytes read;
// `written` gets the bytes written, short when the disk is full. Inside the
// host the copy runs ahead of the blocks it counts; a read, write or close
// of either file through this layer takes back what was not counted, so the
// files always stand where the counted blocks left them.
uint32_t TransferBlock(DosFile& source, DosFile& target, void* buffer, uint32_t bytes,
                       uint32_t& written);
// 103 when the file is not open. Closing an uncommitted replacement discards it.
void CloseFile(DosFile& file);
// A read-only file fails with 5, as does a directory; a link goes, never
// what it leads to.
void DeleteFile(std::string_view name);

// Safe replace. CreateReplacement is CreateFile into a temporary beside the
// target, for the owner alone (with CreateFile's codes: 5 for an existing
// read-only target, 3 for a missing directory); CommitReplacement gives it
// what a copy keeps of the file it was copied from (file_metadata.h) and
// puts it over the target; DiscardReplacement closes and removes it,
// leaving the target as it was. An uncommitted temporary is removed on
// every way out. Where the file system has them the temporary has no name
// until the commit; elsewhere it is ".kavrol-" and six letters or digits
// and ".tmp" (18 bytes, whatever the target's name; TemporaryName empty
// for one without a name), in the target's directory, locked while it is
// written, never reported by a search, and removed by a search when its
// writer is gone. A link to a file as the target is replaced itself; a
// target that has turned read-only, a directory or anything else by the
// commit fails it with 5 and the temporary goes. A copy of the very file
// that is the target leaves it untouched and commits with 0. A commit of a
// file that is no uncommitted replacement is 103.
void CreateReplacement(DosFile& file, std::string_view name, uint16_t recordSize);
void CommitReplacement(DosFile& file);
void DiscardReplacement(DosFile& file);
// Removes every uncommitted temporary (the exit path calls it).
void DiscardAllReplacements();

// Drive mapping, done by the command line before the program starts.
// Forgets every mapping, current directory and pending error, and removes
// any uncommitted temporary.
void ResetDosServices();
// Maps a letter (A-Z) to a host directory; false when the letter is bad. The
// directory at that path now (its real path, resolved this once) is the
// drive from then on: anything else found at the path later is a drive that
// is not ready (the root of a mounted file system may be changed for
// another, as a disk).
bool MapDrive(char letter, const std::string& hostDirectory);
// Makes current the mapped drive whose directory holds the process's working
// directory, with the path below as its current directory; else C:.
void ChooseStartupDrive();
