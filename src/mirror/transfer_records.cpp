// SPDX-License-Identifier: MIT
// The records that the steps of a file transfer share.
#include "mirror/transfer_records.h"

#include "dirtables/dir_tables.h"
#include "platform/base/program_exit.h"

ConvertedFile ConvertedSource;

std::string RootEntry(const std::string& sourceRoot) {
  return std::string(1, TagMark) + sourceRoot + "\\";
}

void ResetTransferRecords() {
  if (ConvertedSource.Active) SetExitHook(nullptr);
  ConvertedSource = ConvertedFile{};
}

void NoteConvertedSource(const std::string& sourceName, const std::string& targetName,
                         uint8_t attributes) {
  ConvertedSource.Active = true;
  ConvertedSource.SourceName = sourceName;
  ConvertedSource.TargetName = targetName;
  ConvertedSource.Attributes = attributes;
  ConvertedSource.CopyComplete = false;
  SetExitHook(RestoreConvertedFile);
}

void RestoreConvertedFile() {
  if (!ConvertedSource.Active) return;
  // Cleared first: a way out during the restore must not run it again.
  ConvertedSource.Active = false;
  SetExitHook(nullptr);
  SetFileAttributes(ConvertedSource.SourceName, ConvertedSource.Attributes);
  if (ConvertedSource.CopyComplete) {
    SetFileAttributes(ConvertedSource.TargetName, ConvertedSource.Attributes);
  }
}

void ForgetConvertedSource() {
  ConvertedSource.Active = false;
  SetExitHook(nullptr);
}
