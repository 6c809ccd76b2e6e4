// SPDX-License-Identifier: MIT
// Files and directories that the user running the program may not read or
// write: the program runs as an unprivileged user, which the test (as root)
// makes it. What it may not read is not copied, what it may not write keeps
// its content and attributes, and the run goes on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "faults/fault_fixture.h"
#include "mirror/mirror_fixture.h"
#include "support/kavrol_process.h"

using namespace faults_test;

namespace {

constexpr uid_t Nobody = 65534;

void GiveTo(const std::string& path, uid_t owner) {
  ASSERT_EQ(lchown(path.c_str(), owner, static_cast<gid_t>(owner)), 0) << path;
}

TEST(Permissions, WhatTheUserMayNotReadIsNotCopiedAndTheRunGoesOn) {
  if (geteuid() != 0) GTEST_SKIP() << "running the program as another user needs root";
  FaultDrives drives;
  ASSERT_EQ(chmod(drives.Root.Path.c_str(), 0755), 0);
  std::vector<std::string> dirs = MakeInScanOrder(drives.Source, {"ONE", "TWO", "THREE"});
  // ONE may not be read, TWO/A.TXT neither; the rest may.
  WriteFile(drives.InSource(dirs[0] + "/X.TXT"), "x");
  ASSERT_EQ(chmod(drives.InSource(dirs[0]).c_str(), 0700), 0);
  WriteFile(drives.InSource(dirs[1] + "/A.TXT"), "secret a");
  ASSERT_EQ(chmod(drives.InSource(dirs[1] + "/A.TXT").c_str(), 0600), 0);
  WriteFile(drives.InSource(dirs[2] + "/OK.TXT"), "ok");
  // The target belongs to the user; its old read-only TWO/A.TXT too.
  WriteFile(drives.InTarget(dirs[1] + "/A.TXT"), "old a");
  SetDosAttributes(drives.InTarget(dirs[1] + "/A.TXT"), AttrReadOnly | AttrArchive);
  GiveTo(drives.Target, Nobody);
  GiveTo(drives.InTarget(dirs[1]), Nobody);
  GiveTo(drives.InTarget(dirs[1] + "/A.TXT"), Nobody);
  Tree source = TreeOf(drives.Source);
  Node oldTarget = TreeOf(drives.Target).at(dirs[1] + "/A.TXT");

  KavrolProcess kavrol;
  ASSERT_TRUE(StartKavrol(kavrol, HeadlessRun(OpenMirrorMenu + "gmy" + LeaveFromMenu, drives.DriveArguments()),
                          RunOn::Headless, Nobody));
  BackgroundRun run = FinishKavrol(kavrol);
  EXPECT_EQ(run.ExitCode, 0) << run.Stderr << run.Screen;
  EXPECT_EQ(TreeOf(drives.Source), source);
  Tree target = TreeOf(drives.Target);
  EXPECT_FALSE(HasTemporary(target));
  EXPECT_EQ(target.count(dirs[0] + "/X.TXT"), 0u);
  EXPECT_EQ(target.at(dirs[1] + "/A.TXT"), oldTarget);
  ASSERT_EQ(target.count(dirs[2] + "/OK.TXT"), 1u) << "the run did not go on";
  EXPECT_EQ(target.at(dirs[2] + "/OK.TXT").Data, "ok");
}

TEST(Permissions, WhatTheUserMayNotDeleteIsKeptWithItsAttributes) {
  if (geteuid() != 0) GTEST_SKIP() << "running the program as another user needs root";
  FaultDrives drives;
  ASSERT_EQ(chmod(drives.Root.Path.c_str(), 0755), 0);
  std::vector<std::string> dirs = MakeInScanOrder(drives.Source, {"ONE", "TWO"});
  // ONE belongs to root: its files, the user's own read-only ones, cannot
  // be deleted there. TWO and its files are the user's.
  WriteFile(drives.InSource(dirs[0] + "/RO.COM"), "read-only");
  SetDosAttributes(drives.InSource(dirs[0] + "/RO.COM"), AttrReadOnly | AttrHidden);
  GiveTo(drives.InSource(dirs[0] + "/RO.COM"), Nobody);
  WriteFile(drives.InSource(dirs[1] + "/B.TXT"), "b");
  GiveTo(drives.Source, Nobody);
  GiveTo(drives.InSource(dirs[1]), Nobody);
  GiveTo(drives.InSource(dirs[1] + "/B.TXT"), Nobody);
  Tree source = TreeOf(drives.Source);
  std::vector<std::string> order = ScanOrder(drives.Source);

  KavrolProcess kavrol;
  std::string keys = OpenRemoveMenu + "t" + KeysToTag(TopLevel(order)) + "<Esc>ryy" + LeaveFromMenu;
  ASSERT_TRUE(StartKavrol(kavrol, HeadlessRun(keys, {"-d", "C=" + drives.Source}), RunOn::Headless, Nobody));
  BackgroundRun run = FinishKavrol(kavrol);
  EXPECT_EQ(run.ExitCode, 0) << run.Stderr << run.Screen;
  Tree expected;
  for (const auto& [path, node] : source) {
    if (path == dirs[0] || path.rfind(dirs[0] + "/", 0) == 0) expected[path] = node;
  }
  EXPECT_EQ(TreeOf(drives.Source), expected);
}

}  // namespace
