// Host calls that a filter of the process refuses, as container runtimes'
// seccomp profiles do (EPERM for calls they do not know, or ENOSYS as a
// kernel without them answers): every call with a fallback takes it, so that
// a whole mirror and a whole removal still do their work on every file,
// with the attributes kept in extended attributes honoured.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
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

#ifdef KAVROL_HAVE_SECCOMP
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <seccomp.h>
#endif

#include "faults/fault_fixture.h"
#include "mirror/mirror_fixture.h"
#include "platform/dos/dos_services.h"

using namespace faults_test;

namespace {

#ifdef KAVROL_HAVE_SECCOMP

// The calls by number: getxattrat and listxattrat are newer than the
// library's table of names.
#if defined(__x86_64__) && !defined(__ILP32__)
constexpr int GetXattrAtNumber = 464;
constexpr int ListXattrAtNumber = 465;
#else
constexpr int GetXattrAtNumber = -1;
constexpr int ListXattrAtNumber = -1;
#endif

// A filter program that answers `error` to each of the calls and lets every
// other call through, as BPF instructions; empty when it cannot be built.
std::vector<sock_filter> RefusingFilter(const std::vector<int>& calls, int error) {
  std::vector<sock_filter> program;
  scmp_filter_ctx context = seccomp_init(SCMP_ACT_ALLOW);
  if (context == nullptr) return program;
  bool built = true;
  for (int call : calls) {
    if (call < 0 || seccomp_rule_add(context, SCMP_ACT_ERRNO(static_cast<uint32_t>(error)), call, 0) != 0) {
      built = false;
    }
  }
  // The program is small: it fits in a pipe.
  int ends[2] = {-1, -1};
  if (built && pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0 && seccomp_export_bpf(context, ends[1]) == 0) {
    sock_filter instruction{};
    while (read(ends[0], &instruction, sizeof instruction) == static_cast<ssize_t>(sizeof instruction)) {
      program.push_back(instruction);
    }
  }
  for (int end : ends) {
    if (end >= 0) close(end);
  }
  seccomp_release(context);
  return program;
}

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
  sock_fprog program{static_cast<unsigned short>(filter.size()), const_cast<sock_filter*>(filter.data())};
  KavrolRun run;
  pid_t child = fork();
  if (child == 0) {
    if (dup2(in, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0 ||
        prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0) {
      _exit(126);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(in);
  close(out);
  close(err);
  if (child < 0) return run;
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  while (waitpid(child, &status, WNOHANG) != child) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.Stdout = ReadFile(outFile);
  run.Stderr = ReadFile(errFile);
  run.Screen = ReadFile(screenFile);
  return run;
}

struct RefusalCase {
  const char* What;
  std::vector<int> Calls;
  int Error;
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
  if (GetXattrAtNumber < 0) GTEST_SKIP() << "the numbers of getxattrat and listxattrat are known here for x86-64 only";
  std::vector<sock_filter> filter = RefusingFilter(refusal.Calls, refusal.Error);
  if (filter.empty()) GTEST_SKIP() << "libseccomp could not build the filter";
  FaultDrives drives;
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
                    RefusalCase{"Openat2Eperm", {SCMP_SYS(openat2)}, EPERM},
                    RefusalCase{"XattrAtEperm", {GetXattrAtNumber, ListXattrAtNumber}, EPERM},
                    RefusalCase{"XattrAtEnosys", {GetXattrAtNumber, ListXattrAtNumber}, ENOSYS},
                    RefusalCase{"CopyCallsEperm", {SCMP_SYS(copy_file_range), SCMP_SYS(splice)}, EPERM},
                    RefusalCase{"AllEperm",
                                {SCMP_SYS(openat2), GetXattrAtNumber, ListXattrAtNumber,
                                 SCMP_SYS(copy_file_range), SCMP_SYS(splice)},
                                EPERM}),
    CaseName);

#else

TEST(RefusedCalls, MirrorAndRemovalStillDoEveryFile) {
  GTEST_SKIP() << "libseccomp (libseccomp-dev) was not found when the tests were built";
}

#endif

}  // namespace
