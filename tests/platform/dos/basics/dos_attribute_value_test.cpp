// SPDX-License-Identifier: MIT
#include "platform/dos/basics/dos_attribute_value.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Bytes from pairs of hex digits ("00 05" and the like; blanks and "|"
// ignored).
std::string Bytes(const std::string& hex) {
  std::string bytes;
  std::string digits;
  for (char c : hex) {
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  }
  for (size_t at = 0; at + 1 < digits.size(); at += 2) {
    bytes += static_cast<char>(std::stoi(digits.substr(at, 2), nullptr, 16));
  }
  return bytes;
}

// The records of each version, as a server writes them, with the
// attribute word 0x22 (hidden, archive) and distinct other fields.
const std::string Version5 = Bytes("00 00 0500 0500 0000 | 11000000 | 22000000 | 0d6ba3d70392dd01");
const std::string Version4 =
    Bytes("00 00 0400 0400 0000 | 11000000 | 22000000 | 1111111111111111 | 2222222222222222");
const std::string Version3 = Bytes(
    "00 00 0300 0300 0000 | 01000000 | 22000000 | 00000000 | 0500000000000000 | 0010000000000000 |"
    "3333333333333333 | 4444444444444444");
const std::string Version2 = Bytes(
    "00 00 0200 0200 0000 | 00000000 | 22000000 | 00000000 | 0500000000000000 | 0010000000000000 |"
    "3333333333333333 | 4444444444444444 | 5555555555555555 | 01000000 00000000 01000000 41");
const std::string Version1 = Bytes(
    "00 00 0100 0100 0000 | 22000000 | 00000000 | 0500000000000000 | 0010000000000000 |"
    "3333333333333333 | 4444444444444444");

TEST(DosAttributeWord, EveryForm) {
  struct Case {
    const char* What;
    std::string Value;
    bool Parsed;
    uint32_t Word;
  };
  const Case cases[] = {
      {"hex text", "0x22", true, 0x22},
      {"hex text with its NUL", std::string("0x23\0", 5), true, 0x23},
      {"upper-case X", "0X4", true, 0x4},
      {"version 5, empty text", Version5, true, 0x22},
      {"version 4", Version4, true, 0x22},
      {"version 3", Version3, true, 0x22},
      {"version 2", Version2, true, 0x22},
      {"version 1", Version1, true, 0x22},
      {"the text wins over the record", "0x1" + std::string(1, '\0') + Version5.substr(1), true, 0x1},
      {"a record whose attribute is not valid", Bytes("00 00 0500 0500 0000 10000000 22000000 0000000000000000"),
       false, 0},
      {"version 6", Bytes("00 00 0600 0600 0000 11000000 22000000 0000000000000000"), false, 0},
      {"level not the version", Bytes("00 00 0500 0400 0000 11000000 22000000 0000000000000000"), false, 0},
      {"cut short", Version5.substr(0, 15), false, 0},
      {"version only", Version5.substr(0, 4), false, 0},
      {"a lone NUL", std::string(1, '\0'), false, 0},
      {"empty", "", false, 0},
      {"0x alone", "0x", false, 0},
      {"no 0x", "22", false, 0},
      {"junk", "junk", false, 0},
  };
  for (const Case& c : cases) {
    uint32_t word = 0;
    EXPECT_EQ(ParseDosAttributeWord(c.Value, word), c.Parsed) << c.What;
    if (c.Parsed) {
      EXPECT_EQ(word, c.Word) << c.What;
    }
  }
}

// A new value is the hex text alone; a record keeps every field but the
// attribute word (and its valid bit), whatever the text before it.
TEST(DosAttributeWord, ComposedValuesKeepTheRecord) {
  EXPECT_EQ(ComposeDosAttributeValue("", 0x21), "0x21");
  EXPECT_EQ(ComposeDosAttributeValue("junk", 0x02), "0x2");
  // Other bits of the word stay (0x10 of a directory, 0x80 and above).
  EXPECT_EQ(ComposeDosAttributeValue("0x90", 0x03), "0x93");

  std::string changed = ComposeDosAttributeValue(Version5, 0x07);
  std::string expected = Version5;
  expected[12] = 0x07;
  EXPECT_EQ(changed, expected);
  for (const std::string* record : {&Version1, &Version2, &Version3, &Version4, &Version5}) {
    std::string value = ComposeDosAttributeValue(*record, 0x01);
    uint32_t word = 0;
    ASSERT_TRUE(ParseDosAttributeWord(value, word));
    EXPECT_EQ(word, 0x01u);
    ASSERT_EQ(value.size(), record->size());
    // Only the attribute word differs (and a valid bit, already set here).
    size_t differing = 0;
    for (size_t at = 0; at < value.size(); ++at) differing += value[at] != (*record)[at];
    EXPECT_EQ(differing, 1u);
  }
  // A record without its valid bit gets it.
  std::string invalid = Bytes("00 00 0500 0500 0000 10000000 00000000 0d6ba3d70392dd01");
  std::string valid = ComposeDosAttributeValue(invalid, 0x04);
  uint32_t word = 0;
  ASSERT_TRUE(ParseDosAttributeWord(valid, word));
  EXPECT_EQ(word, 0x04u);
  EXPECT_EQ(valid.substr(16), invalid.substr(16));
  // A text before the record is rewritten, and the record moved to stay
  // aligned: "0x22\0" is 5 bytes, so the version stands at 6 and the fields
  // at 12; "0x7\0" is 4 bytes, the version at 4, the fields at 8.
  std::string withText =
      std::string("0x22\0\0", 6) + Bytes("0500 0500") + std::string(2, '\0') + Version5.substr(8);
  ASSERT_TRUE(ParseDosAttributeWord(withText, word));
  EXPECT_EQ(word, 0x22u);
  std::string moved = ComposeDosAttributeValue(withText, 0x07);
  EXPECT_EQ(moved.substr(0, 4), std::string("0x7\0", 4));
  EXPECT_EQ(moved.substr(4, 4), Bytes("0500 0500"));
  EXPECT_EQ(moved.substr(8), ComposeDosAttributeValue(Version5, 0x07).substr(8));
}

}  // namespace
