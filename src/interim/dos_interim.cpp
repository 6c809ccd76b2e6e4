/*
 * Defines weak DOS services that behave like a machine with no files: searches end at once,
 * opening and creating fail, and transfers move no bytes. Failures are passed on through
 * PendingError, which ReadPendingError hands over and CheckStrict turns into a program exit.
 * Ordinary definitions replace these at link time.
 */
#include "platform/dos_services.h"
#include "platform/program_exit.h"

[[gnu::weak]] uint16_t PendingError = 0;
[[gnu::weak]] uint16_t FindStatus = 0;
// Reading also clears the code, so one failure is reported once and a second call returns 0 until
// another error is set.
[[gnu::weak]] uint16_t ReadPendingError() {
  uint16_t code = PendingError;
  PendingError = 0;
  return code;
}
// Uses up the pending error, so code that wants to handle a failure itself must call
// ReadPendingError first.
[[gnu::weak]] void CheckStrict() {
  uint16_t code = ReadPendingError();
  if (code != 0) FailStrict(code);
}
[[gnu::weak]] void FailStrict(uint16_t code) {
  ExitProgramWithReport(code, "Run-time error " + std::to_string(code));
}
[[gnu::weak]] void ChangeDirectory(std::string_view) {}
[[gnu::weak]] void MakeDirectory(std::string_view) {}
[[gnu::weak]] void RemoveDirectory(std::string_view) {}
[[gnu::weak]] std::string GetCurrentDirectory(uint8_t) { return "C:\\"; }
[[gnu::weak]] char CurrentDriveLetter() { return 'C'; }
// Sets the end status at once, so a loop that tests FindStatus runs for no entry; the search
// record is left untouched.
[[gnu::weak]] void FindFirst(std::string_view, uint8_t, SearchRecord&) { FindStatus = DosNoMoreFiles; }
[[gnu::weak]] void FindNext(SearchRecord&) { FindStatus = DosNoMoreFiles; }
[[gnu::weak]] uint8_t GetFileAttributes(std::string_view) { return 0; }
[[gnu::weak]] void SetFileAttributes(std::string_view, uint8_t) {}
[[gnu::weak]] void GetFileTime(DosFile&, FileTime&) {}
[[gnu::weak]] void SetFileTime(DosFile&, const FileTime&) {}
[[gnu::weak]] int64_t DiskFree(uint8_t) { return -1; }
[[gnu::weak]] int64_t DiskSize(uint8_t) { return -1; }
// The call returns normally; the failure shows only when PendingError is read.
[[gnu::weak]] void OpenFile(DosFile&, std::string_view, uint16_t) { PendingError = DosFileNotFound; }
[[gnu::weak]] void CreateFile(DosFile&, std::string_view, uint16_t) { PendingError = DosPathNotFound; }
[[gnu::weak]] uint32_t ReadBlock(DosFile&, void*, uint32_t) { return 0; }
[[gnu::weak]] uint32_t WriteBlock(DosFile&, const void*, uint32_t) { return 0; }
[[gnu::weak]] uint32_t TransferBlock(DosFile&, DosFile&, void*, uint32_t, uint32_t& written) {
  // Set so that the caller's variable holds a definite count.
  written = 0;
  return 0;
}
[[gnu::weak]] void CloseFile(DosFile&) {}
[[gnu::weak]] void DeleteFile(std::string_view) {}
[[gnu::weak]] void CreateReplacement(DosFile&, std::string_view, uint16_t) { PendingError = DosPathNotFound; }
[[gnu::weak]] void CommitReplacement(DosFile&) {}
[[gnu::weak]] void DiscardReplacement(DosFile&) {}
[[gnu::weak]] void DiscardAllReplacements() {}
[[gnu::weak]] void ResetDosServices() {}
[[gnu::weak]] bool MapDrive(char, const std::string&) { return true; }
[[gnu::weak]] void ChooseStartupDrive() {}
