// SPDX-License-Identifier: MIT
#include "platform/dos/dos_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "platform/dos/dos_fixture.h"
#include "platform/dos/basics/dos_services.h"

namespace {

// Tests the DOS file search, from the bare matching rules up to whole searches over a host
// directory. The name and attribute rules are checked alone against tables; the rest map drive C
// to the fixture's "c", create entries there directly on the host, and compare what the search
// reports. Each search keeps its state in a SearchRecord, while its outcome goes to the shared
// FindStatus, which must be read before the next call that sets it. Where order is not the point,
// results are sorted before they are compared.
struct PatternCase {
  std::string Pattern;
  std::string Name;
  bool Matches;
};

TEST(DosPatterns, WildcardsAsDosHasThem) {
  const PatternCase cases[] = {
      {"*.*", "README", true},          {"*.*", "A.TXT", true},
      {"*.*", "archive.tar.gz", true},  {"*.*", ".profile", true},
      {"*.*", ".", true},               {"*.*", "..", true},
      {"*", "README", true},            {"*", "A.TXT", false},
      {"*.", "README", true},           {"*.", "A.TXT", false},
      {"*.TXT", "A.TXT", true},         {"*.TXT", "A.TX", false},
      {"*.TXT", "A.txt", false},        {"A*", "ABC", true},
      {"A*Z", "ABC", true},             {"A?C", "ABC", true},
      {"A?C", "AC", false},             {"AB?", "AB", true},
      {"AB??.?", "AB.", true},          {"A?", "ABC", false},
      {"?.*", "AB", false},             {"*.T?T", "X.TXT", true},
      {"*.tar.*", "x.tar.gz", true},    {"README", "README", true},
      {"README", "READM", false},       {"", "README", false},
      {"*.*", std::string(300, 'n'), true},
  };
  for (const PatternCase& item : cases) {
    EXPECT_EQ(MatchesDosPattern(item.Pattern, item.Name), item.Matches)
        << item.Pattern << " against " << item.Name;
  }
}

// The bits 0x02, 0x04 and 0x10 of an entry must all be in the mask, while 0x01 and 0x20 never keep
// it out. So 0x21 passes mask 0, but 0x24 fails mask 0x02 because 0x04 is missing. Mask 39 is
// 0x27, which lacks 0x10 and so refuses directories; 63 is 0x3F and has every bit used here.
TEST(DosPatterns, AttributeMasks) {
  struct MaskCase {
    uint8_t Attributes;
    uint8_t Mask;
    bool Matches;
  };
  const MaskCase cases[] = {
      {0x20, 0, true},    {0x21, 0, true},    {0x00, 0, true},   {0x22, 0x20, false},
      {0x22, 0x02, true}, {0x24, 0x02, false}, {0x26, 0x06, true}, {0x10, 39, false},
      {0x10, 63, true},   {0x12, 0x10, false}, {0x12, 0x12, true}, {0x08, 0x2F, true},
      {0x17, 63, true},   {0x27, 39, true},    {0x10, 0x2F, false},
  };
  for (const MaskCase& item : cases) {
    EXPECT_EQ(MatchesAttributeMask(item.Attributes, item.Mask), item.Matches)
        << int(item.Attributes) << " mask " << int(item.Mask);
  }
}

class SearchTest : public DosFixture {
 protected:
  // The base comes first: it resets the services and creates the directory that the mapping needs.
  void SetUp() override {
    DosFixture::SetUp();
    MapFixtureDrive('C', "c");
  }
};

TEST_F(SearchTest, ReportsFilesDirectoriesAndTheDotsOfASubdirectory) {
  MakeHostDir("c/SUB/INNER");
  WriteHostFile("c/SUB/A.TXT", "hello");
  WriteHostFile("c/SUB/README", "");
  WriteHostFile("c/TOP", "");
  std::vector<FoundEntry> found = SearchAll("\\SUB\\*.*", 63);
  // Fatal, because the lines below index the first two entries and step past them.
  ASSERT_GE(found.size(), 2u);
  // "." and ".." first, as directories.
  EXPECT_EQ(found[0], (FoundEntry{".", AttrDirectory}));
  EXPECT_EQ(found[1], (FoundEntry{"..", AttrDirectory}));
  std::vector<FoundEntry> rest(found.begin() + 2, found.end());
  std::sort(rest.begin(), rest.end(), [](auto& a, auto& b) { return a.Name < b.Name; });
  EXPECT_EQ(rest, (std::vector<FoundEntry>{{"A.TXT", AttrArchive},
                                           {"INNER", AttrDirectory},
                                           {"README", AttrArchive}}));
  // The root has no dots.
  std::vector<std::string> root = SearchNames("\\*.*", 63);
  std::sort(root.begin(), root.end());
  EXPECT_EQ(root, (std::vector<std::string>{"SUB", "TOP"}));
  // Mask 39: no directories, so no dots either.
  std::vector<std::string> files = SearchNames("\\SUB\\*.*", 39);
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"A.TXT", "README"}));
}

TEST_F(SearchTest, FillsSizeAndTime) {
  WriteHostFile("c/F", std::string(70000, 'x'));
  // UTIME_OMIT leaves the access time alone; only the second element, the modification time, is
  // set.
  struct timespec times[2] = {{0, UTIME_OMIT}, {0, 0}};
  struct tm local {};
  // struct tm counts years from 1900 and months from 0, so 5 is June. The -1 in tm_isdst lets
  // mktime work out whether daylight saving applies, so the record must give back this same local
  // time.
  local.tm_year = 1995 - 1900;
  local.tm_mon = 5;
  local.tm_mday = 17;
  local.tm_hour = 13;
  local.tm_min = 45;
  local.tm_sec = 31;
  local.tm_isdst = -1;
  times[1].tv_sec = mktime(&local);
  ASSERT_EQ(utimensat(AT_FDCWD, Host("c/F").c_str(), times, 0), 0);
  SearchRecord record;
  FindFirst("F", 0, record);
  ASSERT_EQ(FindStatus, 0);
  EXPECT_EQ(record.Size, 70000);
  // The date is in the high half: years since 1980 from bit 9, the month from bit 5, then the day.
  // 17 June 1995 gives 7680 + 192 + 17 = 7889.
  EXPECT_EQ(record.Time >> 16, (15u << 9) | (6u << 5) | 17u);
  // The time is in the low half: 26624 + 1440 + 15 = 28079. Seconds are kept in units of two, so
  // 31 is stored as 15 and the odd second is lost.
  EXPECT_EQ(record.Time & 0xFFFF, (13u << 11) | (45u << 5) | 15u);
  FindNext(record);
  EXPECT_EQ(FindStatus, DosNoMoreFiles);
  // A search that has ended stays ended when it is asked again.
  FindNext(record);
  EXPECT_EQ(FindStatus, DosNoMoreFiles);
}

// The search must give the names exactly as readdir does, so nothing may change the directory
// between the two listings. The 60 names all differ, since 7919 and 1000 have no common factor.
TEST_F(SearchTest, HostDirectoryOrderWhenAsked) {
  SetHostListingOrder(true);
  // Enough names that a hashed directory lists them out of sorted order.
  for (int index = 0; index < 60; ++index) WriteHostFile("c/N" + std::to_string(index * 7919 % 1000), "");
  std::vector<std::string> hostOrder;
  DIR* directory = opendir(Host("c").c_str());
  ASSERT_NE(directory, nullptr);
  while (struct dirent* item = readdir(directory)) {
    // readdir also returns the dot entries, which the search leaves out at a drive's root.
    if (std::strcmp(item->d_name, ".") != 0 && std::strcmp(item->d_name, "..") != 0) {
      hostOrder.emplace_back(item->d_name);
    }
  }
  closedir(directory);
  EXPECT_EQ(SearchNames("*.*", 63), hostOrder);
}

// Name order: the DOS names with letters upper-cased, byte by byte (dot
// names, digits, letters, "_", accented letters, escapes), names equal but
// for case by their host bytes; a subdirectory's "." and ".." first.
TEST_F(SearchTest, NameOrderByTheNamesAsShown) {
  // Host holds the bytes of the name on disk, Dos the bytes the search must report for it.
  struct Name {
    std::string Host;
    std::string Dos;
  };
  // A byte without a DOS character is shown as F0h and two hex digits, so the colon, 3Ah, becomes
  // F0h "3A". The literals are split there because a \x escape would swallow the digits after it.
  // Upper-casing puts "_" (5Fh) after the letters, and comparing byte by byte puts "10" before
  // "2".
  const std::vector<Name> inOrder = {
      {".profile", ".profile"},
      {"10", "10"},
      {"2", "2"},
      {"a", "a"},
      {"ABC", "ABC"},
      {"abc", "abc"},
      {"a:b", "a\xF0" "3Ab"},
      {"b.txt", "b.txt"},
      {"C", "C"},
      {"dir1", "dir1"},
      {"Dir10", "Dir10"},
      {"dir20", "dir20"},
      {"_x", "_x"},
      {"\xC3\xA7" "a", "\x87" "a"},         // c cedilla: 87h, as its capital 80h
      {"\xC3\x89t", "\x90t"},            // E acute, 90h
      {"\xC3\xA9t", "\x82t"},            // e acute: 82h, as 90h; after it by the host bytes
      {"\x01z", "\xF0" "01z"},
      {"\xFF", "\xF0" "FF"},
  };
  // Made in an order of their own, so that no file system hands it back.
  MakeHostDir("c/SUB");
  // Steps of 7 through 18 names reach each one once, because 7 and 18 have no common factor: 0, 7,
  // 14, 3, 10 and so on. A list whose length is a multiple of 7 would leave names out.
  for (size_t at = 0; at < inOrder.size(); ++at) {
    WriteHostFile("c/SUB/" + inOrder[(at * 7) % inOrder.size()].Host, "");
  }
  std::vector<std::string> wanted = {".", ".."};
  for (const Name& name : inOrder) wanted.push_back(name.Dos);
  EXPECT_EQ(SearchNames("\\SUB\\*.*", 63), wanted);
  // A pattern picks from the same order.
  EXPECT_EQ(SearchNames("\\SUB\\?ir*.*", 63), (std::vector<std::string>{"dir1", "Dir10", "dir20"}));
}

TEST_F(SearchTest, HiddenAndSystemOnlyWhenAsked) {
  WriteHostFile("c/.hidden", "");
  WriteHostFile("c/PLAIN", "");
  MakeHostDir("c/.git");
  EXPECT_EQ(SearchNames("*.*", 0), std::vector<std::string>{"PLAIN"});
  // A name with a leading dot counts as hidden, so ".git" needs both bits of this mask.
  std::vector<FoundEntry> all = SearchAll("*.*", AttrHidden | AttrDirectory);
  std::sort(all.begin(), all.end(), [](auto& a, auto& b) { return a.Name < b.Name; });
  EXPECT_EQ(all, (std::vector<FoundEntry>{{".git", AttrDirectory | AttrHidden},
                                          {".hidden", AttrArchive | AttrHidden},
                                          {"PLAIN", AttrArchive}}));
}

TEST_F(SearchTest, NamesAreDosNamesAndPatternsMatchThem) {
  WriteHostFile("c/caf\xC3\xA9.txt", "");
  WriteHostFile("c/a:b", "");
  std::vector<std::string> names = SearchNames("*.*", 0);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a\xF0" "3Ab", "caf\x82.txt"}));
  // The "?" stands for one DOS character, here 82h, although the host name spends two bytes on it.
  EXPECT_EQ(SearchNames("caf?.txt", 0), std::vector<std::string>{"caf\x82.txt"});
}

// A link is reported only if it ends at a file inside the drive without passing through a linked
// directory. An absolute target (ABSFILE) or a chain of file links (CHAIN) is fine; VIADIR is not,
// though the file it reaches is on the drive.
TEST_F(SearchTest, WhatIsNoFileOrDirectoryIsNeverReported) {
  MakeHostDir("c/SUB");
  MakeHostDir("outside");
  WriteHostFile("outside/SECRET", "s");
  WriteHostFile("c/SUB/REAL", "real");
  MakeHostLink("SUB/REAL", "c/TOFILE");
  MakeHostLink(Host("c/SUB/REAL"), "c/ABSFILE");
  MakeHostLink("TOFILE", "c/CHAIN");
  MakeHostLink("SUB", "c/TODIR");
  MakeHostLink("NOWHERE", "c/DANGLING");
  MakeHostLink("../outside/SECRET", "c/OUTFILE");
  MakeHostLink(Host("outside/SECRET"), "c/OUTABS");
  MakeHostLink("TODIR/REAL", "c/VIADIR");
  // The two links point at each other; a link can be made before its target exists.
  MakeHostLink("LOOPA", "c/LOOPB");
  MakeHostLink("LOOPB", "c/LOOPA");
  ASSERT_EQ(mkfifo(Host("c/FIFO").c_str(), 0644), 0);
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  struct sockaddr_un address {};
  address.sun_family = AF_UNIX;
  std::string socketPath = Host("c/SOCK");
  // sun_path is a short fixed array. With a longer fixture path no socket is made, and the checks
  // still hold because SOCK must not be found either way.
  if (socketPath.size() < sizeof address.sun_path) {
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  // Closing the socket leaves its name in the directory, so the search still meets it.
  close(sock);

  std::vector<FoundEntry> found = SearchAll("*.*", 63);
  std::sort(found.begin(), found.end(), [](auto& a, auto& b) { return a.Name < b.Name; });
  EXPECT_EQ(found, (std::vector<FoundEntry>{{"ABSFILE", AttrArchive},
                                            {"CHAIN", AttrArchive},
                                            {"SUB", AttrDirectory},
                                            {"TOFILE", AttrArchive}}));
  // A file link reads as its file: size and time from there.
  SearchRecord record;
  FindFirst("TOFILE", 0, record);
  ASSERT_EQ(FindStatus, 0);
  // Four bytes is the length of "real"; the link's own size would be 8, the length of "SUB/REAL".
  EXPECT_EQ(record.Size, 4);
  // None of the others opens.
  for (const char* name : {"TODIR", "DANGLING", "OUTFILE", "OUTABS", "VIADIR", "LOOPA", "FIFO",
                           "SOCK"}) {
    DosFile file;
    OpenFile(file, name, 1);
    // OpenFile reports its failure through ReadPendingError, GetFileAttributes through FindStatus,
    // so both are checked.
    EXPECT_EQ(ReadPendingError(), DosFileNotFound) << name;
    EXPECT_EQ(file.Handle, -1) << name;
    EXPECT_EQ(GetFileAttributes(name), 0) << name;
    EXPECT_EQ(FindStatus, DosFileNotFound) << name;
  }
}

TEST_F(SearchTest, NoSuchDirectoryAndNoMatch) {
  SearchRecord record;
  // A missing directory and a pattern that matches nothing give different codes.
  FindFirst("\\NOWHERE\\*.*", 63, record);
  EXPECT_EQ(FindStatus, DosPathNotFound);
  FindFirst("*.XYZ", 63, record);
  EXPECT_EQ(FindStatus, DosNoMoreFiles);
  FindNext(record);
  EXPECT_EQ(FindStatus, DosNoMoreFiles);
  // A search that never began.
  SearchRecord fresh;
  FindNext(fresh);
  EXPECT_EQ(FindStatus, DosNoMoreFiles);
  // Finds never touch PendingError.
  EXPECT_EQ(PendingError, 0);
}

TEST_F(SearchTest, AnEntryThatGoesAwayDuringTheSearchIsSkipped) {
  WriteHostFile("c/A", "");
  WriteHostFile("c/B", "");
  SearchRecord record;
  FindFirst("*.*", 0, record);
  ASSERT_EQ(FindStatus, 0);
  // The order is not assumed: whichever file has not been reported yet is the one deleted.
  std::string other = record.Name == "A" ? "B" : "A";
  ASSERT_EQ(unlink(Host("c/" + other).c_str()), 0);
  FindNext(record);
  EXPECT_EQ(FindStatus, DosNoMoreFiles);
}

// The scan's search: what FindFirst reports with the directory bit, in the
// same order, whatever else the directory holds.
TEST_F(SearchTest, ADirectoriesOnlySearchReportsTheDirectoriesOfTheFullSearch) {
  MakeHostDir("c/SUB/INNER");
  MakeHostDir("c/SUB/.CACHE");
  MakeHostDir("c/SUB/LOW");
  WriteHostFile("c/SUB/A.TXT", "a");
  WriteHostFile("c/SUB/.PROFILE", "p");
  MakeHostLink("INNER", "c/SUB/TODIR");
  MakeHostLink("A.TXT", "c/SUB/TOFILE");
  ASSERT_EQ(mkfifo(Host("c/SUB/FIFO").c_str(), 0644), 0);
  for (int index = 0; index < 20; ++index) {
    WriteHostFile("c/SUB/F" + std::to_string(index), "");
  }
  // The patterns cover a whole subdirectory with its dots, a prefix that only LOW fits, the root
  // without dots, and a name that does not exist.
  for (const char* pattern : {"\\SUB\\*.*", "\\SUB\\L*.*", "\\*.*", "\\SUB\\NONE"}) {
    // Mask 16 asks for directories alone, 18 adds hidden ones and so .CACHE, and 39 has no
    // directory bit, so both lists must be empty.
    for (uint8_t mask : {uint8_t{63}, uint8_t{16}, uint8_t{18}, uint8_t{39}}) {
      std::vector<FoundEntry> wanted;
      for (const FoundEntry& entry : SearchAll(pattern, mask)) {
        if (entry.Attr & AttrDirectory) wanted.push_back(entry);
      }
      std::vector<FoundEntry> found;
      SearchRecord record;
      FindFirstDirectories(pattern, mask, record);
      while (FindStatus == 0) {
        found.push_back({record.Name, record.Attr});
        // FindNext carries on this kind of search too, so the record must keep it to directories.
        FindNext(record);
      }
      // Checked apart from the list, because a search that failed at the start would also leave
      // `found` empty.
      EXPECT_EQ(FindStatus, DosNoMoreFiles) << pattern << " mask " << int(mask);
      EXPECT_EQ(found, wanted) << pattern << " mask " << int(mask);
    }
  }
  // A directory that is not there ends the search as FindFirst does.
  SearchRecord record;
  FindFirstDirectories("\\NOWHERE\\*.*", 63, record);
  EXPECT_EQ(FindStatus, DosPathNotFound);
}

TEST_F(SearchTest, ALongNameAndPattern) {
  // 255 bytes is the usual limit for one name on Linux file systems, and the record must return it
  // uncut. The 200 letters of the pattern leave 55 for the "*".
  std::string name(255, 'L');
  WriteHostFile("c/" + name, "");
  EXPECT_EQ(SearchNames(std::string(200, 'L') + "*", 0), std::vector<std::string>{name});
}

}  // namespace
