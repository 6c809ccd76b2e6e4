// SPDX-License-Identifier: MIT
// kavrol on slow drives, for end-to-end tests: the program itself, with the
// file services' host calls slowed on purpose.
//
//   kavrol_slow LISTING_MS TRANSFER_KIB_PER_S [kavrol arguments...]
//
// Every listing of a drive's root takes LISTING_MS more; every stretch a
// block transfer moves takes as long as it would at TRANSFER_KIB_PER_S (0:
// no delay).
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/base/host_waits.h"
#include "platform/base/program_exit.h"
#include "platform/host/command_line.h"
#include "platform/host/platform_start.h"
#include "shell/start_up.h"

namespace {

uint64_t ListingMs = 0;
uint64_t TransferKibPerSecond = 0;

// Sleeps the whole time: a signal ends the nap early, and the program then
// notices it at its next step.
void Nap(uint64_t milliseconds) {
  timespec left{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  nanosleep(&left, nullptr);
}

void SlowDown(HostWait what, uint64_t amount) {
  if (what == HostWait::Listing && amount == 0) Nap(ListingMs);
  if (what == HostWait::Transfer && TransferKibPerSecond > 0) Nap(amount * 1000 / 1024 / TransferKibPerSecond);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: kavrol_slow LISTING_MS TRANSFER_KIB_PER_S [kavrol arguments...]\n", stderr);
    return ExitUsage;
  }
  ListingMs = std::strtoull(argv[1], nullptr, 10);
  TransferKibPerSecond = std::strtoull(argv[2], nullptr, 10);
  std::vector<std::string> arguments(argv + 3, argv + argc);
  CommandLine line = ParseCommandLine(arguments);
  if (!line.Error.empty()) {
    std::fprintf(stderr, "kavrol_slow: %s\n", line.Error.c_str());
    return ExitUsage;
  }
  if (!StartPlatform(line)) return ExitUsage;
  SetHostWaitDelay(SlowDown);
  RunKavrolin();
}
