// SPDX-License-Identifier: MIT
#include "platform/host/platform_start.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/console/console.h"
#include "platform/console/console_start.h"
#include "platform/host/command_line.h"

namespace {

// Each case runs in a child of its own: a started program stays started.
// The child ends with 0 when the run logged as many waits as expected.
void ExpectLoggedWaits(const std::string& eventFile, bool wanted) {
  EXPECT_EXIT(
      {
        CommandLine line;
        line.Console.Headless = true;
        line.EventFile = eventFile;
        if (!StartPlatform(line)) _exit(2);
        ClearConsoleEvents();
        for (int index = 0; index < 1000; ++index) Delay(100);
        _exit((ConsoleEvents().size() >= 1000) == wanted ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A headless run keeps no log of its waits unless it writes them out: the
// log would grow with every converted file of a job.
TEST(PlatformStartDeathTest, AHeadlessRunLogsItsWaitsOnlyForTheEventFile) {
  ExpectLoggedWaits("", false);
  std::string events = ::testing::TempDir() + "kavrol-events-" + std::to_string(getpid());
  ExpectLoggedWaits(events, true);
  std::remove(events.c_str());
}

}  // namespace
