// SPDX-License-Identifier: MIT
#include "platform/dos/basics/listing_order.h"

#include <algorithm>
#include <numeric>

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

void SortListing(std::vector<std::string>& names, std::vector<uint8_t>& types, size_t first) {
  if (names.size() <= first + 1) return;
  const size_t count = names.size() - first;
  std::vector<std::string> keys(count);
  for (size_t i = 0; i < count; ++i) keys[i] = NameOrderKey(HostNameToDos(names[first + i]));
  std::vector<size_t> order(count);
  std::iota(order.begin(), order.end(), size_t{0});
  // std::string compares its bytes as unsigned char.
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    int byKey = keys[a].compare(keys[b]);
    if (byKey != 0) return byKey < 0;
    return names[first + a] < names[first + b];
  });
  std::vector<std::string> sortedNames(count);
  std::vector<uint8_t> sortedTypes(count);
  for (size_t i = 0; i < count; ++i) {
    sortedNames[i] = std::move(names[first + order[i]]);
    sortedTypes[i] = types[first + order[i]];
  }
  for (size_t i = 0; i < count; ++i) {
    names[first + i] = std::move(sortedNames[i]);
    types[first + i] = sortedTypes[i];
  }
}
