// SPDX-License-Identifier: MIT
#include "support/kavrol_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>

// Runs the built program as a child process, either headless with its output in files or on a
// pseudo terminal, while the test watches, types, stops or signals it. StartKavrol fills a
// KavrolProcess; on a terminal a reader thread collects the output meanwhile. The waits look in
// /proc for the system call the child is blocked in instead of relying on fixed delays.
// KavrolRunning notes the child's end in Reaped, and the other functions check that before they
// signal the process. FinishKavrol waits for the end and gathers the results.
extern char** environ;

namespace {

// Body of the reader thread. It keeps the terminal's buffer from filling up, which would block the
// program in its own output.
void Drain(KavrolProcess& process) {
  char buffer[4096];
  for (;;) {
    pollfd ready{process.Terminal, POLLIN, 0};
    int got = poll(&ready, 1, 20);
    if (got > 0 && (ready.revents & POLLIN) != 0) {
      ssize_t count = read(process.Terminal, buffer, sizeof buffer);
      if (count > 0) {
        std::lock_guard<std::mutex> lock(process.OutputLock);
        process.Output.append(buffer, static_cast<size_t>(count));
        continue;
      }
      if (count < 0 && errno == EINTR) continue;
      return;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got > 0) return;  // hang-up or error
    // Looked at only after 20 ms without output, so what the program has already written is still
    // collected after a stop request.
    if (process.StopReading) return;
  }
}

// What the program does now: the number of the system call it is blocked
// in and its first three arguments; false when it runs or has ended.
bool BlockedCall(pid_t pid, long& call, unsigned long long args[3]) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  std::string first;
  if (!(in >> first) || first == "running") return false;
  char* end = nullptr;
  call = std::strtol(first.c_str(), &end, 10);
  // The file starts with -1 when the process is blocked outside a system call.
  if (end == first.c_str() || call < 0) return false;
  for (int index = 0; index < 3; ++index) {
    std::string word;
    if (!(in >> word)) return false;
    args[index] = std::strtoull(word.c_str(), nullptr, 16);
  }
  return true;
}

// The timeout is cut to an int because the register may show -1 as 0xffffffff, which is a
// different number in 64 bits. For ppoll no timeout is a null pointer, hence the comparison with
// 0.
bool IsKeyWait(long call, const unsigned long long args[3]) {
#ifdef SYS_poll
  // poll(fds, 1, -1): the wait for a key without a timeout.
  if (call == SYS_poll) return args[1] == 1 && static_cast<int>(args[2]) == -1;
#endif
#ifdef SYS_ppoll
  if (call == SYS_ppoll) return args[1] == 1 && args[2] == 0;
#endif
  return false;
}

bool IsSleep(long call) {
#ifdef SYS_nanosleep
  if (call == SYS_nanosleep) return true;
#endif
#ifdef SYS_clock_nanosleep
  if (call == SYS_clock_nanosleep) return true;
#endif
  return false;
}

// How often the process has blocked; -1 when it cannot be read.
long VoluntarySwitches(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
      return std::strtol(line.c_str() + std::strlen("voluntary_ctxt_switches:"), nullptr, 10);
    }
  }
  return -1;
}

// Bytes that can be read at this end of the terminal: typed keys on the program's side, output on
// the test's side. A closed end or a failed query counts as nothing pending.
int PendingInput(int programSide) {
  int count = 0;
  if (programSide < 0 || ioctl(programSide, FIONREAD, &count) != 0) return 0;
  return count;
}

}  // namespace

// The child goes first, then the reader, then the descriptors: the reader polls Terminal until it
// is joined, and a thread still joinable at its destruction would end the whole test program.
KavrolProcess::~KavrolProcess() {
  if (Pid > 0 && !Reaped) {
    kill(Pid, SIGKILL);
    waitpid(Pid, &Status, 0);
    Reaped = true;
  }
  StopReading = true;
  if (Reader.joinable()) Reader.join();
  if (Terminal >= 0) close(Terminal);
  if (ProgramSide >= 0) close(ProgramSide);
}

// Takes one of three ways: fork for a headless run as another user, posix_spawn for a headless run
// as the same user, and fork on a new pseudo terminal. A runAs of 0 means no change of user. After
// a fork, true says only that the child exists; a failed exec shows later as exit code 127.
bool StartKavrol(KavrolProcess& process, const std::vector<std::string>& arguments, RunOn on,
                 uid_t runAs) {
  process.Scratch = std::make_unique<TempDir>("kavrol-bg");
  // Another user writes the screen file there.
  if (runAs != 0) chmod(process.Scratch->Path.c_str(), 0777);
  std::string screenFile = *process.Scratch / "screen.txt";
  std::string outFile = *process.Scratch / "stdout.txt";
  std::string errFile = *process.Scratch / "stderr.txt";
  std::vector<std::string> all = {KAVROL_BINARY, "--screen", screenFile};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // These pointers reach into the strings of all, which must not change from here on.
  for (std::string& argument : all) argv.push_back(argument.data());
  argv.push_back(nullptr);

  if (on == RunOn::Headless && runAs != 0) {
    int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid_t child = in < 0 || out < 0 || err < 0 ? -1 : fork();
    if (child == 0) {
      dup2(in, STDIN_FILENO);
      dup2(out, STDOUT_FILENO);
      dup2(err, STDERR_FILENO);
      // The order matters: after setuid the process may no longer change its groups. The user
      // number serves as the group number too.
      if (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(runAs)) != 0 || setuid(runAs) != 0) {
        // _exit, because the child is a copy of the test program and must not run its exit
        // handlers or flush its buffers.
        _exit(126);
      }
      execve(argv[0], argv.data(), environ);
      _exit(127);
    }
    for (int fd : {in, out, err}) {
      if (fd >= 0) close(fd);
    }
    // A failed start stores -1, which the other functions treat as no process.
    process.Pid = child;
    return child > 0;
  }

  if (on == RunOn::Headless) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int spawned = posix_spawn(&process.Pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0;
  }

  // The environment of the terminal run, made before the fork.
  std::vector<std::string> environment;
  // Leaves out the caller's terminal settings, so that a run looks the same wherever the tests are
  // started. Building the list allocates memory, which a forked child of a program with threads
  // must avoid.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    if (text.rfind("TERM=", 0) == 0 || text.rfind("NO_COLOR=", 0) == 0 ||
        text.rfind("COLUMNS=", 0) == 0 || text.rfind("LINES=", 0) == 0) {
      continue;
    }
    environment.emplace_back(text);
  }
  environment.emplace_back("TERM=xterm-256color");
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int ours = -1;
  int theirs = -1;
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  if (openpty(&ours, &theirs, nullptr, nullptr, &size) != 0) return false;
  // Closes both ends at the exec; the copies that dup2 makes in the child do not inherit this flag
  // and stay open.
  fcntl(ours, F_SETFD, FD_CLOEXEC);
  fcntl(theirs, F_SETFD, FD_CLOEXEC);
  pid_t child = fork();
  if (child < 0) {
    close(ours);
    close(theirs);
    return false;
  }
  if (child == 0) {
    // A process needs a session of its own before it can take the terminal as its controlling one,
    // which is what delivers the hang-up and the signals of keys.
    setsid();
    ioctl(theirs, TIOCSCTTY, 0);
    dup2(theirs, STDIN_FILENO);
    dup2(theirs, STDOUT_FILENO);
    dup2(theirs, STDERR_FILENO);
    // Blocked signals stay blocked across an exec, so the mask is emptied for the program.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  process.Pid = child;
  process.Terminal = ours;
  // Kept open to query unread keys. It also means that the reader sees no hang-up when the child
  // ends, so StopReading has to end it.
  process.ProgramSide = theirs;
  // The thread holds a reference, so the KavrolProcess must stay where it is until the reader is
  // joined.
  process.Reader = std::thread([&process] { Drain(process); });
  return true;
}

// Also collects the exit status: the first call after the child's end stores it and sets Reaped.
// From then on the process number may belong to another process and must not be used.
bool KavrolRunning(KavrolProcess& process) {
  if (process.Pid <= 0 || process.Reaped) return false;
  pid_t done = waitpid(process.Pid, &process.Status, WNOHANG);
  if (done == process.Pid) {
    process.Reaped = true;
    return false;
  }
  return true;
}

// True once the program waits for a key with all typed keys read and all output drained. The count
// of switches must have risen since the last typing, or the wait seen could be the one from before
// the keys.
bool WaitForKeyWait(KavrolProcess& process, int timeoutMs) {
  int programSide = process.ProgramSide;
  int steady = 0;
  return WaitUntil(
      [&] {
        // An ended process stops the waiting at once; the KavrolRunning call after the wait turns
        // that into false.
        if (!KavrolRunning(process)) return true;
        long call = 0;
        unsigned long long args[3] = {};
        // What the program drew before it began to wait has been read off
        // the terminal too (PendingInput on the test's side: output not yet
        // drained), so that a test looks at the whole screen.
        bool waiting = PendingInput(programSide) == 0 && PendingInput(process.Terminal) == 0 &&
                       BlockedCall(process.Pid, call, args) &&
                       IsKeyWait(call, args) &&
                       VoluntarySwitches(process.Pid) > process.SwitchesWhenTyped;
        // Five looks in a row must agree; four good ones and a bad one start again at 0.
        steady = waiting ? steady + 1 : 0;
        return steady >= 5;
      },
      timeoutMs) &&
         KavrolRunning(process);
}

bool WaitForSleep(KavrolProcess& process, int timeoutMs) {
  return WaitUntil(
             [&] {
               if (!KavrolRunning(process)) return true;
               long call = 0;
               unsigned long long args[3] = {};
               return BlockedCall(process.Pid, call, args) && IsSleep(call);
             },
             timeoutMs) &&
         KavrolRunning(process);
}

// The state letter of /proc/PID/stat: R, S, T, ...
char ProcessState(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The program's name stands in parentheses and may itself contain one, so the last is taken: in
  // "12 (a) b) S 1" the state is two characters after it.
  size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

// True only when the stop caught the program in a sleep. If it was doing something else the result
// is false and it stays stopped until ContinueKavrol.
bool StopKavrol(KavrolProcess& process) {
  if (!KavrolRunning(process)) return false;
  kill(process.Pid, SIGSTOP);
  // kill returns before the stop has taken effect, so the state is awaited.
  if (!WaitUntil([&] { return ProcessState(process.Pid) == 'T' || !KavrolRunning(process); }, 5000)) {
    return false;
  }
  long call = 0;
  unsigned long long args[3] = {};
  return BlockedCall(process.Pid, call, args) && IsSleep(call);
}

void ContinueKavrol(KavrolProcess& process) {
  if (process.Pid > 0 && !process.Reaped) kill(process.Pid, SIGCONT);
}

void TypeOnTerminal(KavrolProcess& process, std::string_view bytes) {
  if (process.Terminal < 0) return;
  // Read before the write: taken afterwards, the count could already include the program's next
  // wait, and WaitForKeyWait would not recognise it.
  if (KavrolRunning(process)) process.SwitchesWhenTyped = VoluntarySwitches(process.Pid);
  while (!bytes.empty()) {
    ssize_t count = write(process.Terminal, bytes.data(), bytes.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A terminal may accept only part of the bytes; the rest goes in the next round.
    bytes.remove_prefix(static_cast<size_t>(count));
  }
}

void SignalKavrol(const KavrolProcess& process, int signalNumber) {
  if (process.Pid > 0 && !process.Reaped) kill(process.Pid, signalNumber);
}

// Closes both ends, as the terminal would otherwise stay open on the test's side. The reader is
// joined first because it still uses the descriptor, and the -1 makes later calls and the
// destructor skip it.
void HangUpTerminal(KavrolProcess& process) {
  if (process.Terminal < 0) return;
  process.StopReading = true;
  if (process.Reader.joinable()) process.Reader.join();
  close(process.Terminal);
  process.Terminal = -1;
  if (process.ProgramSide >= 0) close(process.ProgramSide);
  process.ProgramSide = -1;
}

std::string TerminalOutputSoFar(KavrolProcess& process) {
  std::lock_guard<std::mutex> lock(process.OutputLock);
  return process.Output;
}

BackgroundRun FinishKavrol(KavrolProcess& process, int timeoutSeconds) {
  BackgroundRun run;
  if (process.Pid <= 0) return run;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  while (KavrolRunning(process)) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(process.Pid, SIGKILL);
      waitpid(process.Pid, &process.Status, 0);
      process.Reaped = true;
      run.TimedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Joined before the output is copied below, so that the copy has everything up to the end.
  if (process.Reader.joinable()) {
    process.StopReading = true;
    process.Reader.join();
  }
  run.Exited = WIFEXITED(process.Status);
  // A death by signal is reported the way shells do it: SIGKILL, number 9, gives 137.
  run.ExitCode = run.Exited ? WEXITSTATUS(process.Status) : 128 + WTERMSIG(process.Status);
  run.Stdout = ReadFile(*process.Scratch / "stdout.txt");
  run.Stderr = ReadFile(*process.Scratch / "stderr.txt");
  run.Screen = ReadFile(*process.Scratch / "screen.txt");
  run.TerminalOutput = TerminalOutputSoFar(process);
  return run;
}

// Gives the reason why terminal runs cannot be tested here, or an empty text when they can. It
// tries both needs on the test process itself.
std::string TerminalRunsUnavailable() {
  int ours = -1;
  int theirs = -1;
  if (openpty(&ours, &theirs, nullptr, nullptr, nullptr) != 0) return "no pseudo terminal can be opened";
  close(ours);
  close(theirs);
  std::ifstream in("/proc/self/syscall");
  std::string first;
  if (!(in >> first)) return "/proc/PID/syscall cannot be read, so a wait for a key cannot be seen";
  return {};
}

// Tests the condition before the clock, so it is evaluated at least once even with a timeout of 0.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}
