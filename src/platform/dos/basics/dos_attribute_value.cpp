// SPDX-License-Identifier: MIT
#include "platform/dos/basics/dos_attribute_value.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t KeptBits = 0x01 | 0x02 | 0x04 | 0x20;  // read-only, hidden, system, archive
constexpr uint32_t AttributeValid = 0x1;

// Where a record's attribute word lies, from the start of the value.
struct RecordPlace {
  size_t TextEnd = 0;       // the hex text's length (its NUL follows)
  uint16_t Version = 0;
  size_t FieldsAt = 0;      // the version's first field
  size_t AttributeAt = 0;
  bool HasValidFlags = false;
};

uint32_t ReadWord(std::string_view value, size_t at) {
  uint32_t word = 0;
  for (size_t index = 0; index < 4; ++index) {
    word |= static_cast<uint32_t>(static_cast<uint8_t>(value[at + index])) << (8 * index);
  }
  return word;
}

uint16_t ReadHalf(std::string_view value, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(value[at]) |
                               static_cast<uint8_t>(value[at + 1]) << 8);
}

void PutWord(std::string& value, size_t at, uint32_t word) {
  for (size_t index = 0; index < 4; ++index) {
    value[at + index] = static_cast<char>((word >> (8 * index)) & 0xFF);
  }
}

size_t AlignUp(size_t at, size_t to) { return (at + to - 1) / to * to; }

// "0x" and at least one hex digit at the start of the text (anything after
// the digits is ignored).
bool ParseHexText(std::string_view text, uint32_t& word) {
  if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return false;
  uint32_t number = 0;
  size_t at = 2;
  for (; at < text.size(); ++at) {
    char c = text[at];
    uint32_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      break;
    }
    // Only the low 24 bits are attribute bits; more digits only shift.
    number = (number << 4 | digit) & 0xFFFFFFu;
  }
  if (at == 2) return false;
  word = number;
  return true;
}

// Finds the record after the text's NUL. False when there is none, or it is
// cut short or of a version not known.
bool FindRecord(std::string_view value, RecordPlace& place) {
  size_t nul = value.find('\0');
  if (nul == std::string_view::npos) return false;
  place.TextEnd = nul;
  size_t at = AlignUp(nul + 1, 2);
  if (at + 4 > value.size()) return false;
  uint16_t version = ReadHalf(value, at);
  uint16_t level = ReadHalf(value, at + 2);
  if (version < 1 || version > 5 || level != version) return false;
  place.Version = version;
  place.FieldsAt = AlignUp(at + 4, 4);
  // The fixed fields of each version: 32-bit words and 8-byte values.
  static constexpr size_t FixedBytes[6] = {0, 4 + 4 + 4 * 8, 3 * 4 + 5 * 8, 3 * 4 + 4 * 8,
                                           2 * 4 + 2 * 8, 2 * 4 + 8};
  if (place.FieldsAt + FixedBytes[version] > value.size()) return false;
  place.AttributeAt = place.FieldsAt + (version == 1 ? 0 : 4);
  place.HasValidFlags = version >= 3;
  return true;
}

}  // namespace

bool ParseDosAttributeWord(std::string_view value, uint32_t& word) {
  size_t nul = value.find('\0');
  std::string_view text = value.substr(0, nul == std::string_view::npos ? value.size() : nul);
  if (!text.empty()) return ParseHexText(text, word);
  RecordPlace place;
  if (!FindRecord(value, place)) return false;
  if (place.HasValidFlags && (ReadWord(value, place.FieldsAt) & AttributeValid) == 0) return false;
  word = ReadWord(value, place.AttributeAt);
  return true;
}

std::string ComposeDosAttributeValue(std::string_view old, uint8_t bits) {
  uint32_t word = 0;
  bool known = ParseDosAttributeWord(old, word);
  if (!known) word = 0;
  word = (word & ~KeptBits) | (bits & KeptBits);
  char hex[16];
  int length = std::snprintf(hex, sizeof hex, "0x%x", static_cast<unsigned>(word));
  std::string text(hex, static_cast<size_t>(length));

  RecordPlace place;
  if (!FindRecord(old, place)) return text;
  // The record, moved to follow the new text: its fields are all aligned
  // to 4 at most, so they keep their order and contents from the first
  // field on.
  std::string value = place.TextEnd == 0 ? std::string() : text;
  value += '\0';
  value.resize(AlignUp(value.size(), 2), '\0');
  size_t versionAt = value.size();
  value.resize(versionAt + 4, '\0');
  value[versionAt] = static_cast<char>(place.Version & 0xFF);
  value[versionAt + 2] = static_cast<char>(place.Version & 0xFF);
  value.resize(AlignUp(value.size(), 4), '\0');
  size_t fieldsAt = value.size();
  value.append(old.substr(place.FieldsAt));
  PutWord(value, fieldsAt + (place.AttributeAt - place.FieldsAt), word);
  if (place.HasValidFlags) PutWord(value, fieldsAt, ReadWord(value, fieldsAt) | AttributeValid);
  return value;
}

bool ListHoldsName(const char* list, size_t length, std::string_view wanted) {
  for (size_t at = 0; at < length;) {
    const char* name = list + at;
    size_t size = strnlen(name, length - at);
    if (std::string_view(name, size) == wanted) return true;
    at += size + 1;
  }
  return false;
}
