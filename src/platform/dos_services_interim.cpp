// Interim definitions until the DOS file services land. Delete this file
// when the file services define these.
#include "platform/dos_services.h"
#include "platform/program_exit.h"

uint16_t PendingError = 0;
uint16_t FindStatus = 0;
uint16_t ReadPendingError() {
  uint16_t code = PendingError;
  PendingError = 0;
  return code;
}
void CheckStrict() {
  uint16_t code = ReadPendingError();
  if (code != 0) FailStrict(code);
}
void FailStrict(uint16_t code) { ExitProgramWithReport(code, "Run-time error " + std::to_string(code)); }
std::string GetCurrentDirectory(uint8_t) { return "C:\\"; }
void ChangeDirectory(std::string_view) {}
void DiscardAllReplacements() {}
void ResetDosServices() {}
bool MapDrive(char, const std::string&) { return true; }
void ChooseStartupDrive() {}
