#include "mirror/dir_comparison.h"
#include "mirror/dir_grafting.h"
#include "mirror/disk_statistics.h"
#include "mirror/dos_error_messages.h"
#include "mirror/file_copier.h"
#include "mirror/file_pass.h"
#include "mirror/transfer_driver.h"
#include "mirror/transfer_records.h"
#include "remove/dir_removal.h"

[[gnu::weak]] void CreateDirectories(const std::vector<std::string>&) {}
[[gnu::weak]] void CompareDirectories() {}
[[gnu::weak]] void TransferTagged() {}
[[gnu::weak]] void TransferDirectory(TransferRun&) {}
[[gnu::weak]] void DrawStatusScreen() {}
[[gnu::weak]] void CheckTargetDrive(DirTransfer&) {}
[[gnu::weak]] void TransferFiles(DirTransfer&) {}
[[gnu::weak]] void ShowCurrentFile(DirTransfer&) {}
[[gnu::weak]] uint16_t CopyFile(DirTransfer&, const std::string&, const std::string&) { return 0; }
[[gnu::weak]] void ShowDiskStatistics(DirTransfer&) {}
[[gnu::weak]] std::string_view DosErrorText(uint16_t) { return "UNKNOWN ERROR"; }
[[gnu::weak]] void ShowDosError(uint16_t) {}
[[gnu::weak]] std::string RootEntry(const std::string& sourceRoot) { return "*" + sourceRoot + "\\"; }
[[gnu::weak]] void RemoveTaggedDirs() {}
