// SPDX-License-Identifier: MIT
#include "support/sshfs_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "support/kavrol_process.h"
#include "support/loopback.h"

namespace {

// Runs an sshd and an sshfs client as child processes, so that a directory is reached through a
// real network mount on loopback. StartSshfsServer builds keys and configuration in a temporary
// directory, calls StartSshd, then forks sshfs and waits for the mount point to show up. The pids,
// port and paths live in SshfsServer, and the stop functions read them to know what is left to
// end. StopSshd followed by StartSshd gives an outage on an unchanged port, because the
// configuration file stays in place. SshfsUnavailable is meant to be asked first, as it tells
// whether the programs and FUSE can be used.
constexpr const char* SshdPath = "/usr/sbin/sshd";
constexpr const char* SshfsPath = "/usr/bin/sshfs";
constexpr const char* FusermountPath = "/usr/bin/fusermount3";
constexpr const char* KeygenPath = "/usr/bin/ssh-keygen";

bool Executable(const char* path) { return access(path, X_OK) == 0; }

// Runs a program to its end with its output in `log`; its exit code, or -1.
int RunProgram(const std::vector<std::string>& words, const std::string& log) {
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    // O_CLOEXEC closes the original descriptors at exec, while the dup2 copies on the standard
    // streams do not carry the flag and stay open.
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out >= 0) {
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
    }
    if (in >= 0) dup2(in, STDIN_FILENO);
    std::vector<char*> argv;
    for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  // A program that cannot be executed gives 127 from the child's _exit; one ended by a signal
  // gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool IsMounted(const std::string& path) {
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line;
  while (std::getline(mounts, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    // The mount point is the fifth field of a mountinfo line: "36 35 0:50 / /tmp/x/mnt rw" gives
    // point "/tmp/x/mnt".
    fields >> id >> parent >> device >> root >> point;
    if (point == path) return true;
  }
  return false;
}

// The children of a process, from /proc.
std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    std::getline(stat, text);
    // The command name stands in parentheses and may itself hold spaces or parentheses, so parsing
    // starts after the last one. In "42 (a b) S 7" it is at index 7, and the text from index 9, "S
    // 7", gives state S and parent 7.
    size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    fields >> state >> ppid;
    if (ppid == parent) children.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return children;
}

// Kills a process and all below it, the lowest first.
void KillTree(pid_t pid) {
  // Children are looked up while their parent still lives; once it dies they get another parent
  // and could no longer be found from this pid.
  for (pid_t child : ChildrenOf(pid)) KillTree(child);
  kill(pid, SIGKILL);
}

// Where sshd as root keeps its privilege separation: a child that needs
// /run/sshd and finds none gets a mount namespace of its own with a
// tmpfs on /run, so nothing of the host's changes.
bool PrepareSshdChild() {
  if (geteuid() != 0) return true;
  struct stat status {};
  if (stat("/run/sshd", &status) == 0) return true;
  // Runs in the forked child before exec, so only sshd and its descendants see the new namespace.
  if (unshare(CLONE_NEWNS) != 0) return false;
  // Without private propagation, the tmpfs mounted next could spread back to the host through a
  // shared mount.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  if (mount("tmpfs", "/run", "tmpfs", 0, "mode=755") != 0) return false;
  return mkdir("/run/sshd", 0755) == 0;
}

std::string UserName() {
  const char* user = std::getenv("USER");
  if (geteuid() == 0) return "root";
  return user != nullptr ? user : "root";
}

}  // namespace

// The mount goes before the server that feeds it. Dir is destroyed after this body, so its tree is
// removed when the export is no longer mounted inside it.
SshfsServer::~SshfsServer() {
  UnmountSshfs(*this);
  StopSshd(*this);
}

std::string SshfsUnavailable() {
  for (const char* path : {SshdPath, SshfsPath, FusermountPath, KeygenPath}) {
    if (!Executable(path)) return std::string(path) + " is not installed";
  }
  // The device is really opened, since a node that exists can still refuse it, and errno then
  // gives the reason.
  int fuse = open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fuse < 0) return std::string("/dev/fuse cannot be opened: ") + std::strerror(errno);
  close(fuse);
  return {};
}

// Needs Dir, Port and the written sshd_config. It overwrites server.Sshd, so a running sshd has to
// be stopped first or its pid is lost.
bool StartSshd(SshfsServer& server, std::string& error) {
  const std::string& dir = server.Dir->Path;
  pid_t child = fork();
  if (child < 0) {
    error = "fork failed";
    return false;
  }
  if (child == 0) {
    int out = open((dir + "/sshd.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out >= 0) {
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
    }
    if (in >= 0) dup2(in, STDIN_FILENO);
    if (!PrepareSshdChild()) _exit(126);
    std::string config = dir + "/sshd_config";
    // -D keeps sshd in the foreground, so the forked pid stays that of the listener, which
    // StopSshd kills and reaps. -e sends its messages to stderr, here sshd.log.
    execl(SshdPath, SshdPath, "-D", "-e", "-f", config.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Stored before the wait, so that StopSshd can end the child if the port never answers.
  server.Sshd = child;
  if (!WaitUntil([&] { return AcceptsOnLoopback(server.Port); }, 10000)) {
    error = "sshd does not accept connections: " + ReadFile(dir + "/sshd.log");
    StopSshd(server);
    return false;
  }
  return true;
}

// On failure, what was already started stays recorded in server; a running sshd is then ended by
// StopSshd or the destructor.
bool StartSshfsServer(SshfsServer& server, std::string& error) {
  server.Dir = std::make_unique<TempDir>("kavrol-sshfs");
  const std::string& dir = server.Dir->Path;
  chmod(dir.c_str(), 0700);
  server.Export = dir + "/export";
  server.MountPoint = dir + "/mnt";
  MakeDirs(server.Export);
  MakeDirs(server.MountPoint);
  std::string log = dir + "/setup.log";
  for (const char* key : {"host_key", "user_key"}) {
    if (RunProgram({KeygenPath, "-q", "-t", "ed25519", "-N", "", "-f", dir + "/" + key}, log) != 0) {
      error = "ssh-keygen failed: " + ReadFile(log);
      return false;
    }
  }
  WriteFile(dir + "/authorized_keys", ReadFile(dir + "/user_key.pub"));
  server.Port = FreeLoopbackPort();
  if (server.Port == 0) {
    error = "no free loopback port";
    return false;
  }
  // The port is fixed in this file, which is why a later StartSshd listens on the same one.
  // StrictModes is off because the key file lies below a temp directory that other users may write
  // to, which sshd would otherwise reject. internal-sftp serves files without a separate helper
  // program.
  WriteFile(dir + "/sshd_config",
            "ListenAddress 127.0.0.1\n"
            "Port " + std::to_string(server.Port) + "\n"
            "HostKey " + dir + "/host_key\n"
            "AuthorizedKeysFile " + dir + "/authorized_keys\n"
            "PidFile none\n"
            "StrictModes no\n"
            "PasswordAuthentication no\n"
            "KbdInteractiveAuthentication no\n"
            "PermitRootLogin prohibit-password\n"
            "UsePAM no\n"
            "Subsystem sftp internal-sftp\n"
            "LogLevel ERROR\n");
  if (!StartSshd(server, error)) return false;

  pid_t child = fork();
  if (child < 0) {
    error = "fork failed";
    return false;
  }
  if (child == 0) {
    int out = open((dir + "/sshfs.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out >= 0) {
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
    }
    if (in >= 0) dup2(in, STDIN_FILENO);
    // BatchMode makes ssh fail instead of waiting for an answer nobody gives, and the separate
    // known_hosts leaves the user's own file alone.
    std::string options = "IdentityFile=" + dir + "/user_key,UserKnownHostsFile=" + dir +
                          "/known_hosts,StrictHostKeyChecking=no,BatchMode=yes,reconnect";
    std::string remote = UserName() + "@127.0.0.1:" + server.Export;
    std::string port = std::to_string(server.Port);
    // -f keeps sshfs in the foreground, so server.Sshfs is the process that serves the mount and
    // whose end UnmountSshfs can wait for.
    execl(SshfsPath, SshfsPath, "-f", "-p", port.c_str(), "-o", options.c_str(), remote.c_str(),
          server.MountPoint.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  server.Sshfs = child;
  if (!WaitUntil([&] { return IsMounted(server.MountPoint); }, 10000)) {
    error = "sshfs did not mount: " + ReadFile(dir + "/sshfs.log");
    UnmountSshfs(server);
    return false;
  }
  server.Mounted = true;
  return true;
}

void StopSshd(SshfsServer& server) {
  // Makes a second call harmless, and keeps -1 away from kill, where it would address every
  // process the caller may signal.
  if (server.Sshd <= 0) return;
  KillTree(server.Sshd);
  waitpid(server.Sshd, nullptr, 0);
  server.Sshd = -1;
}

void UnmountSshfs(SshfsServer& server) {
  // The second test catches a mount that appeared after StartSshfsServer gave up waiting, when
  // Mounted is still false.
  if (server.Mounted || (server.Sshfs > 0 && IsMounted(server.MountPoint))) {
    // -z detaches the mount even while it is in use, for instance by a test blocked on a stopped
    // server.
    if (RunProgram({FusermountPath, "-u", "-z", server.MountPoint}, server.Dir->Path + "/setup.log") != 0) {
      umount2(server.MountPoint.c_str(), MNT_DETACH);
    }
    server.Mounted = false;
  }
  if (server.Sshfs > 0) {
    // sshfs ends by itself once unmounted; a hung one is killed.
    pid_t sshfs = server.Sshfs;
    // WNOHANG makes each poll return at once; the poll that returns the pid has also reaped the
    // process, so no second waitpid follows.
    bool ended = WaitUntil([&] { return waitpid(sshfs, nullptr, WNOHANG) == sshfs; }, 5000);
    if (!ended) {
      kill(sshfs, SIGKILL);
      waitpid(sshfs, nullptr, 0);
    }
    server.Sshfs = -1;
  }
}
