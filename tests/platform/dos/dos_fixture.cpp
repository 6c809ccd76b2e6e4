// SPDX-License-Identifier: MIT
#include "platform/dos/dos_fixture.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

// Gives each test its own host directory, with helpers that change or read that directory through
// the host's own calls, so that a test can set up what the DOS services see and check what they
// did. Paths handed to the helpers are relative to Root, which SetUp fills in, so nothing works
// before it has run. Mounts records what the tests mounted, and TearDown detaches those before it
// deletes the tree. SearchAll drives a whole search by FindFirst and FindNext until FindStatus is
// no longer 0.
void DosFixture::SetUp() {
  ResetDosServices();
  std::string pattern = (std::filesystem::temp_directory_path() / "kavrol-dos-XXXXXX").string();
  // mkdtemp writes the unique suffix over the X's in place, so `pattern` names the real directory
  // afterwards.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  Root = pattern;
}

void DosFixture::TearDown() {
  ResetDosServices();
  // Detached before the walk below, so that neither the chmod nor the removal reaches into a
  // mounted file system.
  for (const std::string& mounted : Mounts) umount2(mounted.c_str(), MNT_DETACH);
  Mounts.clear();
  std::error_code ignored;
  // Write permission back everywhere, for a run that is not root.
  for (auto it = std::filesystem::recursive_directory_iterator(Root, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // Removing an entry needs write permission on its directory, so files can be left alone. Links
    // are left out because chmod follows them and would change a directory elsewhere.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      chmod(it->path().c_str(), 0755);
    }
  }
  std::filesystem::remove_all(Root, ignored);
}

std::string DosFixture::Host(const std::string& relative) const { return Root + "/" + relative; }

void DosFixture::MakeHostDir(const std::string& relative) const {
  std::filesystem::create_directories(Host(relative));
}

void DosFixture::WriteHostFile(const std::string& relative, const std::string& content) const {
  std::ofstream out(Host(relative), std::ios::binary | std::ios::trunc);
  ASSERT_TRUE(out.good()) << relative;
  out << content;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string DosFixture::ReadHostFile(const std::string& relative) const {
  std::ifstream in(Host(relative), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool DosFixture::HostExists(const std::string& relative) const {
  struct stat status {};
  // lstat does not follow links, so a dangling link counts as existing.
  return lstat(Host(relative).c_str(), &status) == 0;
}

// The target is stored as given: a relative one is resolved from the link's own directory, not
// from Root.
void DosFixture::MakeHostLink(const std::string& target, const std::string& relative) const {
  ASSERT_EQ(symlink(target.c_str(), Host(relative).c_str()), 0) << relative;
}

void DosFixture::MapFixtureDrive(char letter, const std::string& relative) {
  MakeHostDir(relative);
  ASSERT_TRUE(MapDrive(letter, Host(relative)));
}

std::vector<std::string> DosFixture::HostNames(const std::string& relative) const {
  std::vector<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(Host(relative))) {
    names.push_back(item.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool DosFixture::FixtureHasXattrs() const {
  std::string probe = Host(".xattr-probe");
  int fd = open(probe.c_str(), O_CREAT | O_WRONLY, 0644);
  if (fd < 0) return false;
  bool works = fsetxattr(fd, "user.kavrol-probe", "1", 1, 0) == 0;
  close(fd);
  unlink(probe.c_str());
  return works;
}

std::vector<FoundEntry> SearchAll(const std::string& pattern, uint8_t mask) {
  std::vector<FoundEntry> found;
  SearchRecord record;
  FindFirst(pattern, mask, record);
  while (FindStatus == 0) {
    found.push_back({record.Name, record.Attr});
    FindNext(record);
  }
  return found;
}

std::vector<std::string> SearchNames(const std::string& pattern, uint8_t mask) {
  std::vector<std::string> names;
  for (const FoundEntry& entry : SearchAll(pattern, mask)) names.push_back(entry.Name);
  return names;
}

// The cast makes the attribute print as a number; a uint8_t would go out as a character.
void PrintTo(const FoundEntry& entry, std::ostream* out) {
  *out << "{" << entry.Name << ", " << static_cast<int>(entry.Attr) << "}";
}

bool DosFixture::MountFixtureFs(const std::string& relative, const char* type,
                                const char* options) {
  MakeHostDir(relative);
  // Only a mount that succeeded is recorded for TearDown.
  if (mount(type, Host(relative).c_str(), type, 0, options) != 0) return false;
  Mounts.push_back(Host(relative));
  return true;
}

bool DosFixture::MountSecondsExt4(const std::string& relative, const char* size) {
  std::string image = Host(relative + ".img");
  MakeHostDir(relative);
  // The steps are chained with &&, so one exit status tells whether all of them worked.
  std::string make = "truncate -s " + std::string(size) + " '" + image + "' && mkfs.ext4 -q -F -I 128 '" +
                     image + "' > /dev/null 2>&1 && mount -o loop '" + image + "' '" + Host(relative) +
                     "' > /dev/null 2>&1";
  if (std::system(make.c_str()) != 0) return false;
  Mounts.push_back(Host(relative));
  return true;
}

void DosFixture::UnmountFixtureFs(const std::string& relative) {
  std::string path = Host(relative);
  umount2(path.c_str(), MNT_DETACH);
  // Forgotten here, so that TearDown does not detach the path a second time.
  Mounts.erase(std::remove(Mounts.begin(), Mounts.end(), path), Mounts.end());
}
