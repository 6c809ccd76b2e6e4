// The records that the steps of a file transfer share.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dos_services.h"

struct TransferRun {
  std::string SourceRoot;     // source drive letter and colon
  std::string TargetRoot;
  uint8_t EntryIndex = 0;
  std::string EntryPath;      // "\DOS\UTIL"; "\" for the root entry
  std::string TargetSubPath;  // TargetDir + EntryPath, shortened when needed
  uint16_t RunError = 0;
  uint8_t DirsRemaining = 0;
  uint8_t DirsCopied = 0;
  uint8_t LastEntry = 0;
  bool RootStored = false;    // the root entry was added to SourceList
};

struct DirTransfer {
  TransferRun* Run = nullptr;
  uint16_t ErrorCode = 0;
  uint8_t DriveTries = 0;
  SearchRecord Found;
  int64_t FileSize = 0;
  uint16_t FilesCopied = 0;
  int64_t DiskKB = 0;
  std::string SourceName;
  std::string TargetName;
};

// TagMark, the source root and a backslash ("*E:\").
std::string RootEntry(const std::string& sourceRoot);
