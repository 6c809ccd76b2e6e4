// SPDX-License-Identifier: MIT
#include "platform/dos/basics/listing_order.h"

#include <algorithm>

#include "platform/dos/basics/dos_names.h"
#include "platform/dos/basics/dos_services.h"

bool HostListingOrder = false;

void ResetListingOrder() { HostListingOrder = false; }

void SetHostListingOrder(bool hostOrder) { HostListingOrder = hostOrder; }

namespace {

// A code page 437 byte in upper case: ASCII letters and the accented
// letters whose capital the code page holds.
uint8_t UpperCp437(uint8_t byte) {
  if (byte >= 'a' && byte <= 'z') return static_cast<uint8_t>(byte - 'a' + 'A');
  switch (byte) {
    case 0x81: return 0x9A;  // u diaeresis
    case 0x82: return 0x90;  // e acute
    case 0x84: return 0x8E;  // a diaeresis
    case 0x86: return 0x8F;  // a ring
    case 0x87: return 0x80;  // c cedilla
    case 0x91: return 0x92;  // ae
    case 0x94: return 0x99;  // o diaeresis
    case 0xA4: return 0xA5;  // n tilde
    default: return byte;
  }
}

}  // namespace

std::string NameOrderKey(const std::string& dosName) {
  std::string key(dosName);
  for (char& c : key) c = static_cast<char>(UpperCp437(static_cast<uint8_t>(c)));
  return key;
}

namespace {

// A name's place in the sort: the first eight bytes of its key, big end
// first and padded with zeros (no key holds a zero byte, so that the
// padding sorts before every byte, as the end of a shorter key does), and
// its index. Most names are told apart by the prefix alone.
struct SortEntry {
  uint64_t Prefix;
  size_t Index;
};

uint64_t KeyPrefix(const std::string& key) {
  uint64_t prefix = 0;
  for (size_t k = 0; k < 8; ++k) {
    prefix <<= 8;
    if (k < key.size()) prefix |= static_cast<uint8_t>(key[k]);
  }
  return prefix;
}

}  // namespace

void SortListing(std::vector<std::string>& names, std::vector<uint8_t>& types, size_t first) {
  if (names.size() <= first + 1) return;
  const size_t count = names.size() - first;
  std::vector<std::string> keys(count);
  std::vector<SortEntry> order(count);
  for (size_t i = 0; i < count; ++i) {
    keys[i] = NameOrderKey(HostNameToDos(names[first + i]));
    order[i] = SortEntry{KeyPrefix(keys[i]), i};
  }
  // std::string compares its bytes as unsigned char.
  std::sort(order.begin(), order.end(), [&](const SortEntry& a, const SortEntry& b) {
    if (a.Prefix != b.Prefix) return a.Prefix < b.Prefix;
    int byKey = keys[a.Index].compare(keys[b.Index]);
    if (byKey != 0) return byKey < 0;
    return names[first + a.Index] < names[first + b.Index];
  });
  std::vector<std::string> sortedNames(count);
  std::vector<uint8_t> sortedTypes(count);
  for (size_t i = 0; i < count; ++i) {
    sortedNames[i] = std::move(names[first + order[i].Index]);
    sortedTypes[i] = types[first + order[i].Index];
  }
  for (size_t i = 0; i < count; ++i) {
    names[first + i] = std::move(sortedNames[i]);
    types[first + i] = sortedTypes[i];
  }
}
