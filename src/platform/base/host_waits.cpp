// SPDX-License-Identifier: MIT
#include "platform/base/host_waits.h"

#include "platform/base/program_exit.h"

namespace {

ScreenFlush Flush = nullptr;
HostWaitDelay Delay = nullptr;
uint64_t ChangesNoted = 0;

}  // namespace

void SetScreenFlush(ScreenFlush flush) { Flush = flush; }

void FlushScreen() {
  if (Flush != nullptr) Flush();
}

void EnterFileService() {
  // A caught signal exits here, and the console's closer then presents the last screen instead.
  CheckSignals();
  FlushScreen();
}

void NoteDriveChange() { ++ChangesNoted; }

uint64_t DriveChanges() { return ChangesNoted; }

void SetHostWaitDelay(HostWaitDelay delay) { Delay = delay; }

void BeforeHostWait(HostWait what, uint64_t amount) {
  FlushScreen();
  if (Delay != nullptr) Delay(what, amount);
}
