// SPDX-License-Identifier: MIT
// The strict check, apart from the rest of the layer: it is the one piece
// that ends the program.
#include <string>

#include "platform/dos/basics/dos_services.h"
#include "platform/console/console_exit.h"

void CheckStrict() {
  if (PendingError != 0) FailStrict(ReadPendingError());
}

void FailStrict(uint16_t code) {
  ExitProgramWithReport(code, "Run-time error " + std::to_string(code));
}
