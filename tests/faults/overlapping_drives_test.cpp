// SPDX-License-Identifier: MIT
// Two drive letters for one tree, the target inside the source or the source
// inside the target: the mirror is refused, and no file is overwritten with
// another before it was read.
#include <gtest/gtest.h>

#include "faults/fault_fixture.h"

using namespace faults_test;

namespace {

TEST(OverlappingDrives, AMirrorBetweenNestedDrivesChangesNothing) {
  struct Case {
    const char* Name;
    const char* Source;  // below the source tree
    const char* Target;
  } cases[] = {
      {"target inside the source", "", "/SUB"},
      {"source inside the target", "/SUB", ""},
      {"the same directory", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    FaultDrives drives;
    WriteFile(drives.InSource("A/data.txt"), "outer copy");
    WriteFile(drives.InSource("SUB/A/data.txt"), "the only copy of this");
    WriteFile(drives.InOutside("SENTINEL.TXT"), "sentinel");
    Tree tree = TreeOf(drives.Source);
    Tree outside = TreeOf(drives.Outside);
    std::vector<std::string> mapping = {"-d", "C=" + drives.Source + c.Source, "-d",
                                        "D=" + drives.Source + c.Target};
    KavrolRun run = RunKavrol(HeadlessRun(OpenMirrorMenu + "gmy" + LeaveFromMenu, mapping), 30);
    EXPECT_EQ(run.ExitCode, 0) << run.Stderr << run.Screen;
    EXPECT_EQ(TreeOf(drives.Source), tree);
    EXPECT_EQ(TreeOf(drives.Outside), outside);
  }
}

}  // namespace
