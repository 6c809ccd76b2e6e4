// SPDX-License-Identifier: MIT
// A fixture directory for the DOS file service tests: a unique directory
// under the system temp dir, removed afterwards, with helpers that build
// host files in it.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "platform/dos/basics/dos_services.h"

class DosFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The host path of a name below the fixture directory.
  std::string Host(const std::string& relative) const;
  void MakeHostDir(const std::string& relative) const;
  void WriteHostFile(const std::string& relative, const std::string& content) const;
  std::string ReadHostFile(const std::string& relative) const;
  bool HostExists(const std::string& relative) const;
  void MakeHostLink(const std::string& target, const std::string& relative) const;
  // Maps the letter to a directory below the fixture (created).
  void MapFixtureDrive(char letter, const std::string& relative);
  // The names in a host directory, sorted.
  std::vector<std::string> HostNames(const std::string& relative) const;
  // Whether the fixture's file system keeps user extended attributes.
  bool FixtureHasXattrs() const;
  // Mounts a file system on a directory below the fixture (created); false
  // when the host does not let this run mount. Unmounted at the end.
  bool MountFixtureFs(const std::string& relative, const char* type, const char* options);
  void UnmountFixtureFs(const std::string& relative);
  // Mounts a small ext4 with 128-byte inodes, whose times are whole
  // seconds, at the fixture's `relative` (its image in the fixture too);
  // false where the host cannot.
  bool MountSecondsExt4(const std::string& relative, const char* size = "16M");

  std::string Root;
  std::vector<std::string> Mounts;
};

// All names a search reports, in order, with their attributes.
struct FoundEntry {
  std::string Name;
  uint8_t Attr;
  bool operator==(const FoundEntry&) const = default;
};
std::vector<FoundEntry> SearchAll(const std::string& pattern, uint8_t mask);
std::vector<std::string> SearchNames(const std::string& pattern, uint8_t mask);
void PrintTo(const FoundEntry& entry, std::ostream* out);
