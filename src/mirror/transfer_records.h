// SPDX-License-Identifier: MIT
// The records that the steps of a file transfer share.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dos/basics/dos_services.h"

struct TransferRun {
  std::string SourceRoot;     // source drive letter and colon
  std::string TargetRoot;
  int EntryIndex = 0;
  std::string EntryPath;      // "\DOS\UTIL"; "\" for the root entry
  std::string TargetSubPath;  // TargetDir + EntryPath, shortened when needed
  uint16_t RunError = 0;
  int64_t DirsRemaining = 0;
  int64_t DirsCopied = 0;
  int LastEntry = 0;
  bool RootStored = false;    // the root entry was added to SourceList
  bool StatusDrawn = false;   // the status screen has been drawn
};

struct DirTransfer {
  TransferRun* Run = nullptr;
  uint16_t ErrorCode = 0;
  uint8_t DriveTries = 0;
  SearchRecord Found;
  int64_t FileSize = 0;
  int64_t FilesCopied = 0;
  int64_t DiskKB = 0;
  std::string SourceName;
  std::string TargetName;
};

// TagMark, the source root and a backslash ("*E:\").
std::string RootEntry(const std::string& sourceRoot);

// A source file whose attributes are set to archive only for its copy.
// While Active, every way out of the program puts its old attributes back
// (RestoreConvertedFile is then the exit hook), and gives them to the copy
// as well once the copy is complete.
struct ConvertedFile {
  bool Active = false;
  std::string SourceName;   // full DOS path of the source file
  std::string TargetName;   // full DOS path of its copy
  uint8_t Attributes = 0;   // the source's attributes before the conversion
  bool CopyComplete = false;
};
extern ConvertedFile ConvertedSource;

// Start values: no converted file.
void ResetTransferRecords();
// Records the conversion and registers the exit hook.
void NoteConvertedSource(const std::string& sourceName, const std::string& targetName,
                         uint8_t attributes);
// Puts the old attributes back on the source (and on the copy when it is
// complete), then forgets the conversion and clears the exit hook. Does
// nothing when no file is converted.
void RestoreConvertedFile();
// Forgets the conversion (its attributes are back) and clears the exit hook.
void ForgetConvertedSource();
