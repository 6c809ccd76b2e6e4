// SPDX-License-Identifier: MIT
// The manual page and the README describe the options that --help lists.
#include <gtest/gtest.h>

#include <cctype>
#include <set>

#include "platform/host/command_line.h"
#include "support/test_support.h"

namespace {

// The long options named in the usage text.
std::set<std::string> UsageOptions() {
  // A set, because the usage text may name an option more than once.
  std::set<std::string> options;
  std::string usage = UsageText();
  // Each search goes on behind the two dashes just found, so the same pair is not met again. The
  // single dash inside "--no-wait" does not match.
  for (size_t at = usage.find("--"); at != std::string::npos; at = usage.find("--", at + 2)) {
    size_t end = at + 2;
    while (end < usage.size() && (std::islower(static_cast<unsigned char>(usage[end])) || usage[end] == '-')) ++end;
    // The name ends at the first character that is neither a lower-case letter nor a dash, so
    // "--drive=C" would give "--drive". A bare "--" has no name and is dropped.
    if (end > at + 2) options.insert(usage.substr(at, end - at));
  }
  return options;
}

TEST(Documentation, ManualPageAndReadmeNameEveryOption) {
  std::string manual = ReadFile(std::string(KAVROL_SOURCE_DIR) + "/docs/kavrol.1");
  std::string readme = ReadFile(std::string(KAVROL_SOURCE_DIR) + "/README.md");
  // An empty text would make each search below fail; stopping here points at the file instead.
  ASSERT_FALSE(manual.empty());
  ASSERT_FALSE(readme.empty());
  std::set<std::string> options = UsageOptions();
  // Guards the loop below, which would pass without checking anything if the scan found no
  // options.
  EXPECT_GE(options.size(), 8u);
  for (const std::string& option : options) {
    // The manual page writes every "-" of an option as "\-".
    std::string escaped;
    // For example --no-wait becomes \-\-no\-wait.
    for (char c : option) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
    EXPECT_NE(manual.find(escaped), std::string::npos) << option << " missing from kavrol.1";
    // Only the opening backtick is asked for, so an option written together with its value matches
    // too.
    EXPECT_NE(readme.find("`" + option), std::string::npos) << option << " missing from README.md";
  }
  for (const char* code : {"254", "255", "128 + N"}) {
    EXPECT_NE(manual.find(code), std::string::npos) << code;
    EXPECT_NE(readme.find(code), std::string::npos) << code;
  }
}

// Behaviours a user meets (at the start, with drives) are described in both.
TEST(Documentation, ManualPageAndReadmeDescribeTheRefusalsAtTheStart) {
  std::string manual = ReadFile(std::string(KAVROL_SOURCE_DIR) + "/docs/kavrol.1");
  std::string readme = ReadFile(std::string(KAVROL_SOURCE_DIR) + "/README.md");
  // The same statement in the wording of each text, with its markup and line breaks. Wrapping a
  // paragraph anew in either text therefore means changing the string here as well.
  struct Item {
    const char* InManual;
    const char* InReadme;
  } items[] = {
      {"TERM=dumb", "TERM=dumb"},
      {"\\fBcup\\fR", "`cup`"},
      {"\\exNN", "`\\xNN`"},
      {"be writable where the file\ndoes not exist yet", "be writable where the file does not\nexist yet"},
      {"still the same directory (device and inode)", "still the\n  same directory (device and inode)"},
      {"a file\nsystem mounted at that path later is the drive, as a new disk, when the mount\nshows that file system's own root",
       "a file system\n  mounted at that path later is the drive when the mount shows that file\n  system's own root"},
      {"a bind mount there is a drive that is not ready", "A bind mount (of any directory,\n  or of a file system mounted elsewhere too) is a drive that is not ready"},
      {"pseudo file systems (proc, sysfs, tracefs, debugfs, cgroup,",
       "pseudo file systems (proc, sysfs, tracefs, debugfs, cgroup,"},
      {"SOURCE AND TARGET DRIVES OVERLAP: CANNOT MIRROR", "DRIVES OVERLAP: CANNOT MIRROR"},
      {"unlinked as names, never\nopened or followed", "unlinked as names inside the tree, never opened or followed"},
  };
  for (const Item& item : items) {
    EXPECT_NE(manual.find(item.InManual), std::string::npos) << item.InManual;
    EXPECT_NE(readme.find(item.InReadme), std::string::npos) << item.InReadme;
  }
}

}  // namespace
