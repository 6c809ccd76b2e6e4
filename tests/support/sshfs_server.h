// SPDX-License-Identifier: MIT
// Another machine for end-to-end tests: sshd on a free loopback port with a
// private configuration and keys made in a temporary directory, and a
// directory of it mounted here with sshfs (-o reconnect). The test can stop
// the server (the listener and every session) in the middle of a run and
// start it again on the same port.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "support/test_support.h"

struct SshfsServer {
  std::unique_ptr<TempDir> Dir;  // keys, configuration, the export and the mount point
  std::string Export;            // the served directory, as the server sees it
  std::string MountPoint;        // where the client sees it
  int Port = 0;
  pid_t Sshd = -1;
  pid_t Sshfs = -1;
  bool Mounted = false;
  SshfsServer() = default;
  SshfsServer(const SshfsServer&) = delete;
  SshfsServer& operator=(const SshfsServer&) = delete;
  // Unmounts and stops everything it started.
  ~SshfsServer();
};

// Empty when sshd, sshfs and FUSE can be used here; else why not.
std::string SshfsUnavailable();
// Makes the keys and the configuration, starts sshd and mounts the export.
// `error` says what failed.
bool StartSshfsServer(SshfsServer& server, std::string& error);
// Stops sshd and its session processes at once (SIGKILL), as when the
// other machine goes away; the mount stays.
void StopSshd(SshfsServer& server);
// Starts sshd again on the same port; true once it accepts connections.
bool StartSshd(SshfsServer& server, std::string& error);
// Unmounts (fusermount3 -u, else a lazy umount) and stops sshfs.
void UnmountSshfs(SshfsServer& server);
