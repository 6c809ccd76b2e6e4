// SPDX-License-Identifier: MIT
#include "platform/dos/basics/dos_names.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Checks the mapping between host names, taken as UTF-8 bytes, and DOS names. A character with a
// usable glyph becomes one byte; other bytes become NameEscape and two upper-case hex digits.
// Fixed examples and random names must survive the trip there and back, while spellings the
// forward mapping would not produce must be refused.
const std::string Esc(1, static_cast<char>(NameEscape));

// The refusal test leaves Host empty and does not read it.
struct NameCase {
  const char* What;
  std::string Host;
  std::string Dos;
};

// Every class of host byte: what it becomes, and that it comes back.
TEST(DosNames, EachClassMapsAndComesBack) {
  // A broken sequence costs only its own bytes: C3 followed by "A" gives the escape C3 and then a
  // plain A, so "C3A" below is two hex digits and a letter.
  const NameCase cases[] = {
      {"printable ASCII", "Read Me~1.TXT", "Read Me~1.TXT"},
      {"glyph of a high byte", "caf\xC3\xA9", "caf\x82"},
      {"Greek letter of the table", "\xCE\xA9", "\xEA"},
      {"no-break space, glyph of FFh", "a\xC2\xA0", "a\xFF"},
      {"control byte", "a\x01z", "a" + Esc + "01z"},
      {"tab", "\t", Esc + "09"},
      {"DEL", "\x7F", Esc + "7F"},
      {"byte that is not UTF-8", "\xFF", Esc + "FF"},
      {"cut-off sequence", "\xC3", Esc + "C3"},
      {"lead byte then ASCII", "\xC3" "A", Esc + "C3A"},
      {"overlong slash", "\xC0\xAF", Esc + "C0" + Esc + "AF"},
      {"surrogate", "\xED\xA0\x80", Esc + "ED" + Esc + "A0" + Esc + "80"},
      {"character without a glyph", "\xE2\x82\xAC", Esc + "E2" + Esc + "82" + Esc + "AC"},
      {"four-byte character", "\xF0\x9F\x98\x80", Esc + "F0" + Esc + "9F" + Esc + "98" + Esc + "80"},
      {"glyph of 01h", "\xE2\x98\xBA", Esc + "E2" + Esc + "98" + Esc + "BA"},
      {"glyph of 1Fh", "\xE2\x96\xBC", Esc + "E2" + Esc + "96" + Esc + "BC"},
      {"glyph of 7Fh", "\xE2\x8C\x82", Esc + "E2" + Esc + "8C" + Esc + "82"},
      {"backslash", "a\\b", "a" + Esc + "5Cb"},
      {"colon", "c:", "c" + Esc + "3A"},
      {"star", "*", Esc + "2A"},
      {"question mark", "?", Esc + "3F"},
      {"the escape character itself", "\xE2\x89\xA1", Esc + "E2" + Esc + "89" + Esc + "A1"},
  };
  for (const NameCase& item : cases) {
    EXPECT_EQ(HostNameToDos(item.Host), item.Dos) << item.What;
    std::string back;
    EXPECT_TRUE(DosNameToHost(item.Dos, back)) << item.What;
    EXPECT_EQ(back, item.Host) << item.What;
  }
}

TEST(DosNames, RoundTripOverArbitraryBytes) {
  // The fixed seed makes a failing round number repeatable.
  std::mt19937 random(1234);
  for (int round = 0; round < 20000; ++round) {
    // Lengths run from 1 to 12, since an empty name is refused on the way back.
    std::string host(random() % 12 + 1, '\0');
    for (char& c : host) {
      // Mostly high bytes, where the UTF-8 cases are.
      unsigned value = random() % 4 == 0 ? random() % 0x80 : 0x80 + random() % 0x80;
      // NUL and slash cannot stand in a host file name, and DosNameToHost refuses both, so they
      // become x.
      c = static_cast<char>(value == 0 || value == '/' ? 'x' : value);
    }
    std::string dos = HostNameToDos(host);
    std::string back;
    ASSERT_TRUE(DosNameToHost(dos, back)) << round;
    ASSERT_EQ(back, host) << round;
    for (char c : dos) {
      // Where char is signed, 82h would be negative and fail the comparison with 0x20.
      auto byte = static_cast<uint8_t>(c);
      // Nothing that is a control code on the console, no separator.
      ASSERT_TRUE(byte >= 0x20 && byte != 0x7F && c != '\\' && c != ':' && c != '/') << round;
    }
  }
}

TEST(DosNames, RefusesWhatTheMappingNeverGives) {
  // An escape is refused where a plain byte exists: C3 A9 has the glyph 82h, so its escaped form
  // would be a second DOS name for one host name.
  const NameCase cases[] = {
      {"empty", "", ""},
      {"escape at the end", "", "a" + Esc},
      {"one hex digit", "", Esc + "4"},
      {"not a hex digit", "", Esc + "4G"},
      {"lower-case hex", "", Esc + "e9"},
      {"decodes to slash", "", Esc + "2F"},
      {"raw slash", "", "a/b"},
      {"decodes to NUL", "", Esc + "00"},
      {"escape of a plain letter", "", Esc + "41"},
      {"escape of two dots", "", Esc + "2E" + Esc + "2E"},
      {"raw star", "", "*.TXT"},
      {"raw control code", "", "a\x01"},
      {"escape of a glyph byte", "", Esc + "C3" + Esc + "A9"},
  };
  for (const NameCase& item : cases) {
    // A refused name must leave the output as it was, which this marker shows.
    std::string host = "untouched";
    EXPECT_FALSE(DosNameToHost(item.Dos, host)) << item.What;
    EXPECT_EQ(host, "untouched") << item.What;
  }
}

}  // namespace
