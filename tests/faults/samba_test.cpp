// SPDX-License-Identifier: MIT
// Against a real SMB server (Debian's smbd, started by the test on a free
// loopback port with a private configuration in its own temporary
// directory, and stopped by its process id): attributes that a client sets
// (smbclient's setmode) are kept by a mirror off the share, and what
// kavrol mirrors onto a share reads back through the server with the same
// letters. Skipped where smbd cannot run here.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "faults/fault_fixture.h"
#include "platform/dos/basics/dos_services.h"
#include "support/loopback.h"
#include "support/test_support.h"

using namespace faults_test;

namespace {

const char* const SmbdPaths[] = {"/usr/sbin/smbd", "/usr/bin/smbd"};

std::string FindSmbd() {
  for (const char* path : SmbdPaths) {
    if (access(path, X_OK) == 0) return path;
  }
  return "";
}

// An smbd of the test's own, serving two shares: "src" and "dst".
struct SmbServer {
  TempDir State{"kavrol-smb"};
  std::string Source = State / "src";
  std::string Target = State / "dst";
  int Port = -1;
  pid_t Pid = -1;
  int Input = -1;      // the write end of its input
  std::string Reason;  // why it does not run

  SmbServer() {
    std::string smbd = FindSmbd();
    if (smbd.empty()) {
      Reason = "smbd is not installed";
      return;
    }
    if (geteuid() != 0) {
      Reason = "smbd serves its shares as root here";
      return;
    }
    if (access("/usr/bin/smbclient", X_OK) != 0) {
      Reason = "smbclient is not installed";
      return;
    }
    for (const char* directory : {"private", "lock", "pid", "state", "cache", "ncalrpc", "log"}) {
      MakeDirs(State / directory);
    }
    MakeDirs(Source);
    MakeDirs(Target);
    Port = FreeLoopbackPort();
    std::ofstream config(State / "smb.conf");
    config << "[global]\n"
           << "  server role = standalone server\n"
           << "  private dir = " << State / "private" << "\n"
           << "  lock directory = " << State / "lock" << "\n"
           << "  pid directory = " << State / "pid" << "\n"
           << "  state directory = " << State / "state" << "\n"
           << "  cache directory = " << State / "cache" << "\n"
           << "  ncalrpc dir = " << State / "ncalrpc" << "\n"
           << "  log file = " << State / "log/smbd.log" << "\n"
           << "  passdb backend = tdbsam:" << State / "private/passdb.tdb" << "\n"
           << "  smb ports = " << Port << "\n"
           << "  interfaces = 127.0.0.1\n  bind interfaces only = yes\n"
           << "  map to guest = Bad User\n  guest account = root\n"
           << "  load printers = no\n  printing = bsd\n  printcap name = /dev/null\n"
           << "  disable spoolss = yes\n  server min protocol = SMB2\n"
           << "[src]\n  path = " << Source << "\n  read only = no\n  guest ok = yes\n"
           << "[dst]\n  path = " << Target << "\n  read only = no\n  guest ok = yes\n";
    config.close();
    std::string configPath = State / "smb.conf";
    // In the foreground smbd ends when its input ends: its input is a pipe
    // the test holds open. In a session of its own, so that what it signals
    // to its process group at its end is only itself.
    int input[2];
    if (pipe2(input, O_CLOEXEC) != 0) {
      Reason = "no pipe";
      return;
    }
    Pid = fork();
    if (Pid == 0) {
      setsid();
      int null = open("/dev/null", O_RDWR);
      dup2(input[0], 0);
      dup2(null, 1);
      dup2(null, 2);
      execl(smbd.c_str(), "smbd", "--foreground", "--no-process-group", "-s", configPath.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(input[0]);
    Input = input[1];
    for (int wait = 0; wait < 200 && !AcceptsOnLoopback(Port); ++wait) {
      int status = 0;
      if (waitpid(Pid, &status, WNOHANG) == Pid) {
        Pid = -1;
        Reason = "smbd did not start here (see its log)";
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!AcceptsOnLoopback(Port)) Reason = "smbd did not listen within 10 s";
  }

  ~SmbServer() {
    if (Pid > 0) {
      kill(Pid, SIGTERM);
      int status = 0;
      for (int wait = 0; wait < 100 && waitpid(Pid, &status, WNOHANG) == 0; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (waitpid(Pid, &status, WNOHANG) == 0) {
        kill(Pid, SIGKILL);
        waitpid(Pid, &status, 0);
      }
    }
    if (Input >= 0) close(Input);
  }

  // Runs smbclient's commands on a share; its output.
  std::string Client(const std::string& share, const std::string& commands) const {
    std::string command = "/usr/bin/smbclient //127.0.0.1/" + share + " -p " + std::to_string(Port) +
                          " -N -m SMB3 -c '" + commands + "' 2>&1";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[4096];
    size_t count = 0;
    while ((count = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, count);
    pclose(pipe);
    return output;
  }

  // The attribute letters that `ls` shows for each file of the directory.
  std::map<std::string, std::string> Letters(const std::string& share, const std::string& directory) const {
    std::map<std::string, std::string> letters;
    std::istringstream lines(Client(share, "cd " + directory + "; ls"));
    std::string line;
    while (std::getline(lines, line)) {
      // "  NAME     LETTERS   SIZE  date": the name, then letters, then digits.
      std::istringstream words(line);
      std::string name;
      std::string second;
      if (!(words >> name >> second)) continue;
      if (name == "." || name == ".." || line.rfind("  ", 0) != 0) continue;
      bool isLetters = second.find_first_not_of("ADHNRS") == std::string::npos;
      letters[name] = isLetters ? second : "";
    }
    return letters;
  }
};

#define START_SMB_OR_SKIP(server)                                       \
  do {                                                                  \
    if (!(server).Reason.empty()) GTEST_SKIP() << (server).Reason;      \
  } while (false)

const std::string MirrorAll = OpenMirrorMenu + "gmy" + LeaveFromMenu;

TEST(SmbServer, AttributesSetByAClientSurviveAMirrorOffTheShare) {
  SmbServer server;
  START_SMB_OR_SKIP(server);
  MakeDirs(server.Source + "/ONE");
  const std::map<std::string, std::string> modes = {
      {"H.TXT", "+h"}, {"S.TXT", "+s"}, {"R.TXT", "+r"}, {"HSR.TXT", "+hsr"}, {"PLAIN.TXT", ""}};
  std::string commands = "cd ONE";
  for (const auto& [name, mode] : modes) {
    WriteFile(server.Source + "/ONE/" + name, name);
    if (!mode.empty()) commands += "; setmode " + name + " " + mode;
  }
  server.Client("src", commands);
  std::map<std::string, std::string> before = server.Letters("src", "ONE");
  ASSERT_EQ(before.size(), modes.size()) << server.Client("src", "cd ONE; ls");
  EXPECT_EQ(before["H.TXT"], "H");
  EXPECT_EQ(before["R.TXT"], "R");
  EXPECT_EQ(before["HSR.TXT"], "HSR");
  // The share's files read as the client set them: the server's record.
  char value[64];
  ASSERT_GT(getxattr((server.Source + "/ONE/R.TXT").c_str(), "user.DOSATTRIB", value, sizeof value), 12);
  EXPECT_EQ(value[0], '\0');

  // This program reads them as the client set them.
  ResetDosServices();
  ASSERT_TRUE(MapDrive('S', server.Source + "/ONE"));
  const std::map<std::string, uint8_t> read = {{"H.TXT", AttrHidden},
                                               {"S.TXT", AttrSystem},
                                               {"R.TXT", AttrReadOnly},
                                               {"HSR.TXT", AttrHidden | AttrSystem | AttrReadOnly},
                                               {"PLAIN.TXT", AttrArchive}};
  for (const auto& [name, attributes] : read) {
    EXPECT_EQ(GetFileAttributes("S:\\" + name), attributes) << name;
  }
  ResetDosServices();

  // The mirror off the share into the other share.
  KavrolRun run = RunKavrol(HeadlessRun(MirrorAll, {"-d", "C=" + server.Source, "-d", "D=" + server.Target}), 60);
  ASSERT_EQ(run.ExitCode, 0) << run.Stderr << run.Screen;
  EXPECT_EQ(server.Letters("dst", "ONE"), before);
  // And the source share is as the client left it.
  EXPECT_EQ(server.Letters("src", "ONE"), before);
}

// Files with attributes as this program keeps them on a plain directory
// (read-only as the write permission off, hidden and system as hex text),
// mirrored onto the share: the server shows the same letters.
TEST(SmbServer, WhatKavrolMirrorsOntoTheShareReadsBackTheSame) {
  SmbServer server;
  START_SMB_OR_SKIP(server);
  TempDir local("kavrol-smb-local");
  struct Case {
    const char* Name;
    bool ReadOnly;
    const char* Value;  // user.DOSATTRIB, or none
    const char* Letters;
  };
  const Case cases[] = {
      {"RO.TXT", true, nullptr, "AR"},   {"H.TXT", false, "0x22", "AH"}, {"S.TXT", false, "0x24", "AS"},
      {"HSR.TXT", true, "0x26", "AHSR"}, {"ARCHIVE.TXT", false, "0x20", "A"},
      // Without a value this program reads a file as archive, the server
      // by the owner's execute permission (its "map archive"): a copy gets
      // no value it does not need, so the server shows no letter there.
      {"PLAIN.TXT", false, nullptr, "N"},
  };
  for (const Case& c : cases) {
    std::string path = local / (std::string("ONE/") + c.Name);
    WriteFile(path, c.Name);
    if (c.Value != nullptr) {
      ASSERT_EQ(setxattr(path.c_str(), "user.DOSATTRIB", c.Value, std::strlen(c.Value), 0), 0);
    }
    if (c.ReadOnly) {
      ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    }
  }
  KavrolRun run = RunKavrol(HeadlessRun(MirrorAll, {"-d", "C=" + local.Path, "-d", "D=" + server.Target}), 60);
  ASSERT_EQ(run.ExitCode, 0) << run.Stderr << run.Screen;
  std::map<std::string, std::string> letters = server.Letters("dst", "ONE");
  for (const Case& c : cases) EXPECT_EQ(letters[c.Name], c.Letters) << c.Name;
}

}  // namespace
