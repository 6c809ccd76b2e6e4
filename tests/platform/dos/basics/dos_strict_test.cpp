// SPDX-License-Identifier: MIT
// The strict check and the clean-up of the file services on the ways out.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>

#include "platform/console/console_state.h"
#include "platform/dos/dos_fixture.h"
#include "platform/dos/basics/dos_services.h"
#include "platform/base/program_exit.h"
#include "support/test_support.h"

namespace {

// Shows on standard error what the run wrote on the screen, for the death
// test to match.
void ShowTranscript() { std::fputs(ConsoleTranscript().c_str(), stderr); }

void StartRun() {
  StartHeadless();
  SetExitHook(ShowTranscript);
  SetFileServicesCleanup(DiscardAllReplacements);
}

TEST(DosStrictDeathTest, AFailedStrictCheckEndsWithTheCode) {
  EXPECT_EXIT(
      {
        StartRun();
        PendingError = DosDriveNotReady;
        CheckStrict();
        std::exit(0);
      },
      ::testing::ExitedWithCode(DosDriveNotReady), "Run-time error 152");
}

TEST(DosStrictDeathTest, APassedStrictCheckGoesOn) {
  EXPECT_EXIT(
      {
        StartRun();
        ResetDosServices();
        CheckStrict();
        std::exit(7);
      },
      ::testing::ExitedWithCode(7), "");
}

TEST(DosStrictDeathTest, AStrictChangeOfDriveThatFails) {
  EXPECT_EXIT(
      {
        StartRun();
        ResetDosServices();
        ChangeDirectory("Q:");
        CheckStrict();
        std::exit(0);
      },
      ::testing::ExitedWithCode(DosInvalidDrive), "Run-time error 15");
}

TEST(DosStrictDeathTest, FailStrict) {
  EXPECT_EXIT(
      {
        StartRun();
        FailStrict(DosPathNotFound);
      },
      ::testing::ExitedWithCode(DosPathNotFound), "Run-time error 3");
}

class ExitCleanupDeathTest : public DosFixture {};

// Every way out removes the temporaries that were never committed: the
// run-time error, a plain exit and a signal at the next file operation.
TEST_F(ExitCleanupDeathTest, UncommittedTemporariesAreRemoved) {
  MakeHostDir("c/SUB");
  WriteHostFile("c/T", "old");
  std::string root = Host("c");
  auto startCopies = [&root] {
    StartRun();
    ResetDosServices();
    MapDrive('C', root);
    static DosFile first;
    static DosFile second;
    CreateReplacement(first, "T", 1);
    CreateReplacement(second, "\\SUB\\U", 1);
    WriteBlock(first, "new", 3);
  };
  EXPECT_EXIT(
      {
        startCopies();
        FailStrict(DosAccessDenied);
      },
      ::testing::ExitedWithCode(DosAccessDenied), "");
  EXPECT_EQ(HostNames("c"), (std::vector<std::string>{"SUB", "T"}));
  EXPECT_EQ(HostNames("c/SUB"), std::vector<std::string>{});
  EXPECT_EXIT(
      {
        startCopies();
        ExitProgram(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(HostNames("c"), (std::vector<std::string>{"SUB", "T"}));
  EXPECT_EXIT(
      {
        startCopies();
        InstallSignalHandlers();
        raise(SIGTERM);
        char buffer[4];
        DosFile file;
        OpenFile(file, "T", 1);
        ReadBlock(file, buffer, 4);
        std::exit(0);
      },
      ::testing::ExitedWithCode(ExitSignalBase + SIGTERM), "");
  EXPECT_EQ(HostNames("c"), (std::vector<std::string>{"SUB", "T"}));
  EXPECT_EQ(HostNames("c/SUB"), std::vector<std::string>{});
  EXPECT_EQ(ReadHostFile("c/T"), "old");
}

}  // namespace
