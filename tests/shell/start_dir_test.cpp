// SPDX-License-Identifier: MIT
// The start-up directory: recorded after the title screen, its drive made
// current again at the exit.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/dos/basics/dos_services.h"
#include "platform/base/program_exit.h"
#include "screen/headless_screen.h"
#include "screen/panels.h"
#include "shell/main_menu.h"
#include "dirtables/program_flags.h"
#include "shell/start_up.h"
#include "support/test_support.h"

namespace {

// Prints the recorded start directory, the current drive and the pending error from an exit hook,
// because the runs tested here end their process and a death test can match only the child's
// stderr. One test makes a directory current and goes through RunKavrolin to the confirmed exit;
// the other sets StartDir by hand and calls ConfirmExit directly. Both set up the screen, the
// drives and the hook inside the child.
void ReportStartDir() {
  std::fprintf(stderr, "StartDir=[%s] length=%zu drive=%c pending=%u\n", StartDir.c_str(), StartDir.size(),
               CurrentDriveLetter(), unsigned{PendingError});
}

// Whether real file services stand behind the drives (and not the weak
// stand-ins used while they are built elsewhere).
bool FileServicesPresent() {
  // Probes by a round trip: a directory made on the host must be reported back as the current one.
  // The second reset drops the mapping before the temporary directory goes.
  TempDir root("kavrol-probe");
  MakeDirs(root / "PROBE");
  ResetDosServices();
  bool present = MapDrive('D', root.Path);
  ChangeDirectory("D:\\PROBE");
  present = present && GetCurrentDirectory(0) == "D:\\PROBE";
  ResetDosServices();
  return present;
}

struct StartDirCase {
  const char* Name;
  std::string Below;     // host directories below the drive's root
  const char* Current;   // made current before the start; nullptr: no drive mapped
  const char* Reported;  // regular expression
};

// Must stand before StartDirCases, which uses it while being initialized. Four such levels make a
// path of 3 + 4 * 20 + 3 = 86 characters; cut to 70, 66 go to the root, three names and their
// separators, which leaves 4 letters of the last name.
const std::string LongName(20, 'L');

const StartDirCase StartDirCases[] = {
    {"a directory below the root", "WORK/DEEP", "D:\\WORK\\DEEP", "StartDir=\\[D:\\\\WORK\\\\DEEP\\] length=12 drive=D"},
    {"the root", "", "D:\\", "StartDir=\\[D:\\\\\\] length=3 drive=D"},
    {"cut to 70 characters", LongName + "/" + LongName + "/" + LongName + "/" + LongName,
     "D:\\" "LLLLLLLLLLLLLLLLLLLL\\LLLLLLLLLLLLLLLLLLLL\\LLLLLLLLLLLLLLLLLLLL\\LLLLLLLLLLLLLLLLLLLL",
     "StartDir=\\[D:\\\\L{20}\\\\L{20}\\\\L{20}\\\\L{4}\\] length=70 drive=D"},
    {"an unreadable current drive gives the root", "", nullptr,
     "StartDir=\\[C:\\\\\\] length=3 drive=C pending=0"},
};

TEST(StartDirDeathTest, TheCurrentDirectoryAtStartUp) {
  if (!FileServicesPresent()) GTEST_SKIP() << "the DOS file services are not built in";
  for (const StartDirCase& c : StartDirCases) {
    SCOPED_TRACE(c.Name);
    TempDir root("kavrol-startdir");
    if (!c.Below.empty()) MakeDirs(root / c.Below);
    EXPECT_EXIT(
        {
          StartHeadlessScreen("x<Esc>y");
          ResetDosServices();
          if (c.Current != nullptr) {
            MapDrive('D', root.Path);
            ChangeDirectory(c.Current);
          }
          SetExitHook(ReportStartDir);
          RunKavrolin();
        },
        ::testing::ExitedWithCode(0), c.Reported);
  }
}

TEST(StartDirDeathTest, TheExitMakesTheStartUpDriveCurrent) {
  if (!FileServicesPresent()) GTEST_SKIP() << "the DOS file services are not built in";
  TempDir root("kavrol-exitdrive");
  MakeDirs(root / "d/SUB");
  MakeDirs(root / "e");
  EXPECT_EXIT(
      {
        StartHeadlessScreen("y");
        ResetDosServices();
        MapDrive('D', root / "d");
        MapDrive('E', root / "e");
        StartDir = "D:\\SUB";
        ChangeDirectory("E:\\");
        SetExitHook(ReportStartDir);
        ConfirmExit(Panel);
      },
      ::testing::ExitedWithCode(0), "drive=D");
}

}  // namespace
