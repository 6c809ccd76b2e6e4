// SPDX-License-Identifier: MIT
// Host calls that a filter of the process refuses, as container runtimes'
// seccomp profiles do (EPERM for calls they do not know, or ENOSYS as a
// kernel without them answers): every call with a fallback takes it, so that
// a whole mirror and a whole removal still do their work on every file,
// with the attributes kept in extended attributes honoured.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "faults/fault_fixture.h"
#include "mirror/mirror_fixture.h"
#include "platform/dos/basics/dos_services.h"
#include "support/refusing_filter.h"
#include "support/scratch_mount.h"

using namespace faults_test;

namespace {

// Runs kavrol (--screen added) under the filter: the child of a fork loads
// it (only system calls between the fork and the exec) and becomes the
// program. Killed after the timeout.
KavrolRun RunKavrolFiltered(const std::vector<sock_filter>& filter, const std::vector<std::string>& arguments,
                            int timeoutSeconds) {
  TempDir scratch("kavrol-run");
  std::string screenFile = scratch / "screen.txt";
  std::string outFile = scratch / "stdout.txt";
  std::string errFile = scratch / "stderr.txt";
  std::vector<std::string> all = {KAVROL_BINARY, "--screen", screenFile};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : all) argv.push_back(argument.data());
  argv.push_back(nullptr);
  int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  KavrolRun run;
  pid_t child = fork();
  if (child == 0) {
    if (dup2(in, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0 ||
        !LoadRefusingFilter(filter)) {
      _exit(126);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(in);
  close(out);
  close(err);
  if (child < 0) return run;
  return WaitForKavrol(child, timeoutSeconds, outFile, errFile, screenFile);
}

struct RefusalCase {
  const char* What;
  std::vector<int> Calls;
  int Error;
  // The target on a file system of its own (a tmpfs): large files go
  // through splice there.
  bool TargetApart = false;
};

std::string CaseName(const testing::TestParamInfo<RefusalCase>& info) { return info.param.What; }

class RefusedCalls : public testing::TestWithParam<RefusalCase> {};

// A source of several directories, with a hidden and a system file whose
// attributes live in user.DOSATTRIB, a read-only file and one of a few
// megabytes.
void MakeSource(const FaultDrives& drives) {
  std::vector<std::string> dirs = MakeInScanOrder(drives.Source, {"ONE", "TWO", "THREE"});
  for (const std::string& dir : dirs) {
    for (int index = 0; index < 5; ++index) {
      WriteFile(drives.InSource(dir + "/F" + std::to_string(index) + ".TXT"), dir + " file " + std::to_string(index));
    }
  }
  WriteFile(drives.InSource("ONE/SUB/DEEP.TXT"), "deeper");
  SetDosAttributes(drives.InSource("ONE/F1.TXT"), AttrHidden);
  SetDosAttributes(drives.InSource("TWO/F2.TXT"), AttrSystem | AttrHidden);
  SetDosAttributes(drives.InSource("THREE/F3.TXT"), AttrReadOnly);
  WriteFile(drives.InSource("TWO/LARGE.BIN"), mirror_test::Pattern(3 << 20));
}

// The hidden and system bits of a user.DOSATTRIB value in its text form
// ("0x22"); 0 for none, -1 for any other form.
long HiddenAndSystem(const std::string& value) {
  if (value.empty()) return 0;
  if (value.rfind("0x", 0) != 0) return -1;
  return std::strtol(value.c_str() + 2, nullptr, 16) & (AttrHidden | AttrSystem);
}

TEST_P(RefusedCalls, MirrorAndRemovalStillDoEveryFile) {
  const RefusalCase& refusal = GetParam();
  std::string unavailable = RefusingFiltersUnavailable();
  if (!unavailable.empty()) GTEST_SKIP() << unavailable;
  std::vector<sock_filter> filter = RefusingFilter(refusal.Calls, refusal.Error);
  ASSERT_FALSE(filter.empty());
  FaultDrives drives;
  ScratchMount apart;
  if (refusal.TargetApart) MOUNT_OR_SKIP(MountTmpfs(apart, drives.Target, 64 << 20, mountReason_));
  MakeSource(drives);
  Tree source = FilesAndDirectories(TreeOf(drives.Source));

  KavrolRun mirror = RunKavrolFiltered(filter, HeadlessRun(OpenMirrorMenu + "gmy" + LeaveFromMenu, drives.DriveArguments()), 60);
  ASSERT_NE(mirror.ExitCode, 126) << "the filter could not be loaded";
  EXPECT_EQ(mirror.ExitCode, 0) << mirror.Stderr << mirror.Screen;
  Tree target = FilesAndDirectories(TreeOf(drives.Target));
  for (const auto& [path, node] : source) {
    auto copied = target.find(path);
    if (copied == target.end()) {
      ADD_FAILURE() << path << " was not copied";
      continue;
    }
    if (node.Kind != 'f') continue;
    EXPECT_EQ(copied->second.Data, node.Data) << path;
    EXPECT_EQ(copied->second.Mode & 0222, node.Mode & 0222) << path;
    EXPECT_EQ(HiddenAndSystem(copied->second.DosAttr), HiddenAndSystem(node.DosAttr))
        << path << ": " << copied->second.DosAttr << " for " << node.DosAttr;
  }

  // The whole target goes: every directory directly under its root tagged.
  std::vector<std::string> order = ScanOrder(drives.Target);
  std::string keys = OpenRemoveMenu + "t" + KeysToTag(TopLevel(order)) + "<Esc>ryy" + LeaveFromMenu;
  KavrolRun removal = RunKavrolFiltered(filter, HeadlessRun(keys, {"-d", "C=" + drives.Target}), 60);
  EXPECT_EQ(removal.ExitCode, 0) << removal.Stderr << removal.Screen;
  EXPECT_TRUE(TreeOf(drives.Target).empty()) << removal.Screen;
}

INSTANTIATE_TEST_SUITE_P(
    Filters, RefusedCalls,
    testing::Values(RefusalCase{"NothingRefused", {}, EPERM},
                    RefusalCase{"Openat2Eperm", {SYS_openat2}, EPERM},
                    RefusalCase{"XattrAtEperm", {GetXattrAtCall, ListXattrAtCall}, EPERM},
                    RefusalCase{"XattrAtEnosys", {GetXattrAtCall, ListXattrAtCall}, ENOSYS},
                    RefusalCase{"CopyCallsEperm", {SYS_copy_file_range, SYS_splice}, EPERM},
                    RefusalCase{"CopyCallsEpermOntoAnotherFileSystem", {SYS_copy_file_range, SYS_splice}, EPERM, true},
                    RefusalCase{"SpliceEpermOntoAnotherFileSystem", {SYS_splice}, EPERM, true},
                    RefusalCase{"IoUringEperm", {SYS_io_uring_setup}, EPERM},
                    RefusalCase{"IoUringEnosys", {SYS_io_uring_setup}, ENOSYS},
                    RefusalCase{"AllEperm",
                                {SYS_openat2, GetXattrAtCall, ListXattrAtCall,
                                 SYS_copy_file_range, SYS_splice, SYS_io_uring_setup},
                                EPERM}),
    CaseName);

}  // namespace
