// SPDX-License-Identifier: MIT
// SIGTERM and SIGHUP (and SIGINT, and a terminal that is closed) end a run
// with 128 + the signal, during a copy and during a removal: no temporary
// file is left and no source file is changed (a conversion never reaches
// the host file).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>
#include <cstdio>
#include <chrono>

#include "faults/fault_fixture.h"
#include "mirror/mirror_fixture.h"
#include "platform/base/program_exit.h"
#include "platform/dos/basics/dos_services.h"
#include "support/kavrol_process.h"

using namespace faults_test;

namespace {

struct SignalCase {
  const char* Name;
  int Number;
  bool HangUp = false;  // the terminal closed, which the program takes as SIGHUP
};

class Signals : public testing::TestWithParam<SignalCase> {};

// The copy of a read-only file is complete in its temporary and the source
// converted, when the halt question after its last block waits for a key:
// the signal comes then.
void SignalAtTheHaltQuestion(const SignalCase& c) {
  SKIP_WITHOUT_TERMINAL_RUNS();
  FaultDrives drives;
  WriteFile(drives.InSource("ONE/RO.COM"), mirror_test::Pattern(300000));
  SetDosAttributes(drives.InSource("ONE/RO.COM"), AttrReadOnly | AttrHidden);
  WriteFile(drives.InSource("TWO/LATER.TXT"), "later");
  Tree before = TreeOf(drives.Source);

  KavrolProcess kavrol;
  // Esc is the key that the look for a key after the first file finds.
  ASSERT_TRUE(StartKavrol(kavrol, TerminalRun(OpenMirrorMenu + "gmy<Esc>", drives.DriveArguments()),
                          RunOn::Terminal));
  ASSERT_TRUE(WaitForKeyWait(kavrol)) << TerminalOutputSoFar(kavrol);
  // The halt question: the first file copied into its temporary; its
  // conversion is the program's own, the host file stays read-only.
  EXPECT_TRUE(IsReadOnly(drives.InSource("ONE/RO.COM")));
  ASSERT_TRUE(HoldsTemporary(kavrol.Pid));

  if (c.HangUp) {
    HangUpTerminal(kavrol);
  } else {
    SignalKavrol(kavrol, c.Number);
  }
  BackgroundRun run = FinishKavrol(kavrol);
  EXPECT_TRUE(run.Exited) << run.ExitCode;
  EXPECT_EQ(run.ExitCode, 128 + c.Number);
  EXPECT_EQ(TreeOf(drives.Source), before);
  Tree target = TreeOf(drives.Target);
  EXPECT_FALSE(HasTemporary(target));
  EXPECT_EQ(target.count("ONE/RO.COM"), 0u);
  EXPECT_EQ(target.count("TWO/LATER.TXT"), 0u);
}

TEST_P(Signals, DuringACopy) { SignalAtTheHaltQuestion(GetParam()); }

// Closing the terminal is a hang-up; Ctrl-C's signal ends the run too.
TEST(SignalsDuringACopy, TheTerminalClosed) { SignalAtTheHaltQuestion({"TerminalClosed", SIGHUP, true}); }
TEST(SignalsDuringACopy, Sigint) { SignalAtTheHaltQuestion({"Int", SIGINT}); }

// After the copy of a read-only file its attributes are restored, with a
// wait of 500 ms before the copy gets them: the signal comes in that wait,
// and the copy has them already (it took them from the source when it was
// put in place).
TEST_P(Signals, BeforeTheCopyGetsItsAttributes) {
  SKIP_WITHOUT_TERMINAL_RUNS();
  FaultDrives drives;
  std::string file = drives.InSource("ONE/RO.COM");
  WriteFile(file, "read-only and hidden");
  SetDosAttributes(file, AttrReadOnly | AttrHidden);
  WriteFile(drives.InSource("TWO/LATER.TXT"), "later");
  std::string copy = drives.InTarget("ONE/RO.COM");

  KavrolProcess kavrol;
  ASSERT_TRUE(StartKavrol(kavrol, TerminalRun(OpenMirrorMenu + "gmy", drives.DriveArguments(), true),
                          RunOn::Terminal));
  ASSERT_TRUE(WaitUntil([&] { return WasDrawn(TerminalOutputSoFar(kavrol), "-Restoring Original"); },
                        20000));
  bool caught = WaitForSleep(kavrol, 1000) && StopKavrol(kavrol) &&
                !WasDrawn(TerminalOutputSoFar(kavrol), "FINISHED THIS DIRECTORY");
  if (!caught) {
    ContinueKavrol(kavrol);
    GTEST_SKIP() << "the machine was too slow to stop the program in the 500 ms after the restore";
  }
  SignalKavrol(kavrol, GetParam().Number);
  ContinueKavrol(kavrol);
  BackgroundRun run = FinishKavrol(kavrol);
  EXPECT_TRUE(run.Exited) << run.ExitCode;
  EXPECT_EQ(run.ExitCode, 128 + GetParam().Number);
  EXPECT_EQ(mirror_test::HostAttributes(file), AttrReadOnly | AttrHidden);
  EXPECT_EQ(mirror_test::HostAttributes(copy), AttrReadOnly | AttrHidden);
  EXPECT_FALSE(HasTemporary(TreeOf(drives.Target)));
}

// A removal converts each read-only file to archive, waits 100 ms and
// deletes it; the signal comes while a file is converted.
TEST_P(Signals, DuringARemoval) {
  SKIP_WITHOUT_TERMINAL_RUNS();
  FaultDrives drives;
  constexpr int Files = 30;
  for (int index = 0; index < Files; ++index) {
    std::string path = drives.InSource("ONE/F" + std::to_string(index) + ".COM");
    WriteFile(path, "file " + std::to_string(index));
    SetDosAttributes(path, AttrReadOnly | AttrSystem);
  }
  Tree before = TreeOf(drives.Source);

  KavrolProcess kavrol;
  ASSERT_TRUE(StartKavrol(kavrol, TerminalRun(OpenRemoveMenu + "tt<Esc>ryy", {"-d", "C=" + drives.Source},
                                              true),
                          RunOn::Terminal));
  // The conversion is the program's own: the host files stay read-only.
  auto anyConverted = [&] {
    return WasDrawn(TerminalOutputSoFar(kavrol), "converted for delete");
  };
  auto allReadOnly = [&] {
    for (const std::string& name : ListingOrder(drives.InSource("ONE"))) {
      if (!IsReadOnly(drives.InSource("ONE/" + name))) return false;
    }
    return true;
  };
  ASSERT_TRUE(WaitUntil(anyConverted, 20000)) << "no conversion";
  // Stopped in the wait after a conversion.
  bool caught = WaitForSleep(kavrol, 1000) && StopKavrol(kavrol);
  EXPECT_TRUE(allReadOnly());
  if (!caught) {
    ContinueKavrol(kavrol);
    GTEST_SKIP() << "the machine was too slow to stop the program in the 100 ms after a conversion";
  }
  SignalKavrol(kavrol, GetParam().Number);
  ContinueKavrol(kavrol);
  BackgroundRun run = FinishKavrol(kavrol);
  EXPECT_TRUE(run.Exited) << run.ExitCode;
  EXPECT_EQ(run.ExitCode, 128 + GetParam().Number);

  // Every file still there is as it was, the one converted when the signal
  // came included; the pass stopped on the way.
  Tree after = TreeOf(drives.Source);
  int left = 0;
  for (const auto& [path, node] : after) {
    if (node.Kind != 'f') continue;
    ++left;
    EXPECT_EQ(node, before.at(path)) << path;
  }
  EXPECT_GT(left, 0);
}

// How a child that waits in a read ended after the signal: its exit code,
// or -1 when it had to be killed (the signal was never acted on).
int EndOfAWaitingRead(int signalNumber, bool signalFirst, const std::string& drive) {
  int ready[2];
  int never[2];  // a pipe that no one writes to: a read there waits for ever
  if (pipe(ready) != 0 || pipe(never) != 0) return -2;
  pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    ResetDosServices();
    MapDrive('C', drive);
    InstallSignalHandlers();
    DosFile file;
    OpenFile(file, "C:\\F.TXT", 1);
    if (ReadPendingError() != 0) _exit(97);
    // The DOS file now reads from the pipe, as a file on a kernel interface
    // or a stalled network disk would: the read waits.
    dup2(never[0], file.Handle);
    char buffer[16];
    if (signalFirst) {
      // The signal is caught just before the host call begins, which then
      // waits: only the reminder wakes it.
      raise(signalNumber);
      ssize_t count = read(file.Handle, buffer, sizeof buffer);
      (void)count;
      CheckSignals();
      _exit(98);
    }
    ssize_t written = write(ready[1], "r", 1);
    (void)written;
    ReadBlock(file, buffer, sizeof buffer);
    _exit(99);
  }
  close(ready[1]);
  close(never[0]);
  if (!signalFirst) {
    char byte = 0;
    if (read(ready[0], &byte, 1) != 1) return -3;
    // The child is, or is about to be, in its read.
    usleep(100000);
    kill(child, signalNumber);
  }
  int status = 0;
  bool ended = WaitUntil([&] { return waitpid(child, &status, WNOHANG) == child; }, 5000);
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  close(ready[0]);
  close(never[1]);
  if (!ended) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -4;
}

// A read that waits for ever (a file on a kernel interface, a stalled
// network disk) ends at SIGTERM, SIGHUP or SIGINT with 128 + the signal,
// also when the signal came just before the read began.
TEST(SignalsInAWaitingRead, EndTheRunWith128PlusTheSignal) {
  FaultDrives drives;
  WriteFile(drives.InSource("F.TXT"), "the file");
  for (int signalNumber : {SIGTERM, SIGHUP, SIGINT}) {
    for (bool signalFirst : {false, true}) {
      SCOPED_TRACE(std::to_string(signalNumber) + (signalFirst ? " before the read" : " in the read"));
      EXPECT_EQ(EndOfAWaitingRead(signalNumber, signalFirst, drives.Source), 128 + signalNumber);
    }
  }
}

// SIGKILL at many moments of a mirror that replaces every file of the
// target: a kill between a copy's taking a name and its rename over the
// target leaves that name, which the next run that writes into the
// directory removes. After a complete run no temporary is left anywhere.
TEST(SignalsDuringACopy, RepeatedKillsLeaveNoTemporaryAfterACompleteRun) {
  FaultDrives drives;
  std::vector<std::string> dirs = MakeInScanOrder(drives.Source, {"ONE", "TWO", "THREE"});
  for (const std::string& dir : dirs) {
    for (int file = 0; file < 300; ++file) {
      std::string name = dir + "/F" + std::to_string(file) + ".TXT";
      WriteFile(drives.InSource(name), "new " + name);
      WriteFile(drives.InTarget(name), "old " + name);
    }
  }
  const std::vector<std::string> mirror = HeadlessRun(OpenMirrorMenu + "gmy" + LeaveFromMenu, drives.DriveArguments());
  auto started = std::chrono::steady_clock::now();
  KavrolRun whole = RunKavrol(mirror, 60);
  ASSERT_EQ(whole.ExitCode, 0) << whole.Stderr;
  auto length = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  int leftBehind = 0;
  constexpr int Kills = 24;
  for (int kill = 0; kill < Kills; ++kill) {
    KavrolProcess kavrol;
    ASSERT_TRUE(StartKavrol(kavrol, mirror, RunOn::Headless));
    std::this_thread::sleep_for(length * (kill + 1) / (Kills + 1));
    SignalKavrol(kavrol, SIGKILL);
    FinishKavrol(kavrol);
    if (HasTemporary(TreeOf(drives.Target))) ++leftBehind;
  }
  KavrolRun last = RunKavrol(mirror, 60);
  ASSERT_EQ(last.ExitCode, 0) << last.Stderr;
  Tree target = TreeOf(drives.Target);
  EXPECT_FALSE(HasTemporary(target)) << leftBehind << " of " << Kills << " kills left a temporary";
  for (const std::string& dir : dirs) {
    EXPECT_EQ(target.at(dir + "/F0.TXT").Data, "new " + dir + "/F0.TXT");
  }
  std::printf("%d of %d kills left a temporary behind them\n", leftBehind, Kills);
}

INSTANTIATE_TEST_SUITE_P(Faults, Signals,
                         testing::Values(SignalCase{"Term", SIGTERM}, SignalCase{"Hup", SIGHUP}),
                         [](const testing::TestParamInfo<SignalCase>& param) {
                           return std::string(param.param.Name);
                         });

}  // namespace

// Every source of a mirror under a write lease that another process holds
// (as an SMB server's oplock): the program's own open waits for the lease to
// be given up, as any copier's would, and the workers leave the leased files
// alone. SIGINT ends the run within a second all the same, with no worker
// left in the kernel to wait for.
TEST(SignalsDuringACopy, SigintWhileEverySourceIsLeasedEndsAtOnce) {
  FaultDrives drives;
  std::vector<std::string> sources;
  for (int index = 1; index <= 20; ++index) {
    sources.push_back(drives.InSource("DIR/F" + std::to_string(index) + ".TXT"));
    WriteFile(sources.back(), "data " + std::to_string(index));
  }
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = fork();
  if (holder == 0) {
    // A broken lease is told by SIGIO, whose default would end the holder.
    signal(SIGIO, SIG_IGN);
    char answer = 'y';
    for (const std::string& source : sources) {
      int fd = open(source.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || fcntl(fd, F_SETLEASE, F_WRLCK) != 0) answer = 'n';
    }
    ssize_t written = write(ready[1], &answer, 1);
    (void)written;
    for (;;) pause();
  }
  close(ready[1]);
  char answer = 0;
  bool told = read(ready[0], &answer, 1) == 1;
  close(ready[0]);
  auto endHolder = [holder] {
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
  };
  if (!told || answer != 'y') {
    endHolder();
    GTEST_SKIP() << "the file system of the temporary directory refuses leases";
  }

  KavrolProcess process;
  ASSERT_TRUE(StartKavrol(process, HeadlessRun(OpenMirrorMenu + "gmy" + LeaveFromMenu, drives.DriveArguments()),
                          RunOn::Headless));
  // The program's own open of the first file waits for its lease.
  std::string wchan = "/proc/" + std::to_string(process.Pid) + "/wchan";
  bool waiting = WaitUntil([&] { return ReadFile(wchan).find("lease") != std::string::npos; }, 10000);
  if (!waiting) std::this_thread::sleep_for(std::chrono::seconds(1));
  auto signalled = std::chrono::steady_clock::now();
  SignalKavrol(process, SIGINT);
  BackgroundRun run = FinishKavrol(process, 10);
  auto took = std::chrono::steady_clock::now() - signalled;
  endHolder();
  EXPECT_FALSE(run.TimedOut);
  EXPECT_EQ(run.ExitCode, 128 + SIGINT) << run.Stderr;
  EXPECT_LT(took, std::chrono::seconds(1));
  EXPECT_FALSE(std::filesystem::exists(drives.InTarget("DIR/F1.TXT")));
}
