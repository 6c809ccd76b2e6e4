// SPDX-License-Identifier: MIT
#include "platform/dos/drives/dos_paths.h"

#include <gtest/gtest.h>

#include "platform/dos/basics/dos_services.h"

namespace {

using Parts = std::vector<std::string>;

// The outputs are reused across the calls, so each call has to set both of them. A lower-case
// letter comes back in upper case, and a path without a prefix takes the given default drive.
TEST(DosPaths, SplitsTheDrivePrefix) {
  char drive = 0;
  std::string_view rest;
  SplitDrive("d:\\UTIL", 'C', drive, rest);
  EXPECT_EQ(drive, 'D');
  EXPECT_EQ(rest, "\\UTIL");
  SplitDrive("UTIL", 'C', drive, rest);
  EXPECT_EQ(drive, 'C');
  EXPECT_EQ(rest, "UTIL");
  // A digit before the colon makes no drive prefix: the text stays whole and the default drive
  // applies.
  SplitDrive("1:X", 'C', drive, rest);
  EXPECT_EQ(drive, 'C');
  EXPECT_EQ(rest, "1:X");
  SplitDrive("E:", 'C', drive, rest);
  EXPECT_EQ(drive, 'E');
  EXPECT_EQ(rest, "");
}

// Expected and Pattern count only where Error is 0; rows that fail leave them empty as filler.
struct ResolveCase {
  std::string Path;
  FinalName Role;
  uint16_t Error;
  Parts Expected;
  const char* Pattern;
};

TEST(DosPaths, ResolvesLexicallyBelowTheRoot) {
  // Paths without a leading backslash start here: "..\X" drops SUB and gives WORK, X, while a
  // third ".." would climb above the root and fails.
  const Parts current = {"WORK", "SUB"};
  // Kept apart from the text after it, because a hex escape in a literal would also swallow the
  // digits "2F".
  const std::string esc(1, '\xF0');
  // The role decides the error for the same bad name: "\A\B/F" is file not found as a File but
  // path not found as a Directory.
  const ResolveCase cases[] = {
      {"\\A\\B", FinalName::Directory, 0, {"A", "B"}, ""},
      {"B", FinalName::Directory, 0, {"WORK", "SUB", "B"}, ""},
      {"", FinalName::Directory, 0, {"WORK", "SUB"}, ""},
      {"\\", FinalName::Directory, 0, {}, ""},
      {"..\\X", FinalName::Directory, 0, {"WORK", "X"}, ""},
      {"..\\..", FinalName::Directory, 0, {}, ""},
      {"..\\..\\..", FinalName::Directory, DosPathNotFound, {}, ""},
      {"\\..", FinalName::Directory, DosPathNotFound, {}, ""},
      {"\\A\\..\\..\\B", FinalName::Directory, DosPathNotFound, {}, ""},
      {".\\A\\.\\B\\", FinalName::Directory, 0, {"WORK", "SUB", "A", "B"}, ""},
      {"\\A\\\\B", FinalName::Directory, 0, {"A", "B"}, ""},
      {"\\A\\B\\\\README", FinalName::File, 0, {"A", "B", "README"}, ""},
      {"\\A\\..\\F.TXT", FinalName::File, 0, {"F.TXT"}, ""},
      {"\\A\\", FinalName::File, DosPathNotFound, {}, ""},
      {"\\A\\..", FinalName::File, DosAccessDenied, {}, ""},
      {"\\..\\F", FinalName::File, DosPathNotFound, {}, ""},
      {"\\A/B\\F", FinalName::File, DosPathNotFound, {}, ""},
      {"\\A\\B/F", FinalName::File, DosFileNotFound, {}, ""},
      {"\\A\\B/F", FinalName::Directory, DosPathNotFound, {}, ""},
      {"\\A\\X" + esc + "2FY", FinalName::File, DosFileNotFound, {}, ""},
      {"\\A\\*.*", FinalName::Pattern, 0, {"A"}, "*.*"},
      {"*.*", FinalName::Pattern, 0, {"WORK", "SUB"}, "*.*"},
      {"\\A\\", FinalName::Pattern, 0, {"A"}, ""},
      {"..\\..\\..\\*.*", FinalName::Pattern, DosPathNotFound, {}, ""},
      {"\\caf\x82\\x", FinalName::File, 0, {"caf\xC3\xA9", "x"}, ""},
  };
  for (const ResolveCase& item : cases) {
    // Starts filled, so that a result such as "\", with no parts, shows that old contents are
    // cleared.
    Parts parts = {"stale"};
    std::string pattern;
    uint16_t error = ResolveBelowRoot(item.Path, current, item.Role, parts, pattern);
    EXPECT_EQ(error, item.Error) << item.Path;
    if (error == 0) {
      EXPECT_EQ(parts, item.Expected) << item.Path;
      EXPECT_EQ(pattern, item.Pattern) << item.Path;
    }
  }
}

}  // namespace
