// SPDX-License-Identifier: MIT
// Any user.DOSATTRIB value: the parse never reads past it, and a value
// composed from it parses to the bits it was given, keeping the other bits
// of the word it held.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/dos/basics/dos_attribute_value.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  uint8_t bits = data[0] & 0x27;
  // A copy of exactly the input's length, so that a read past it is seen.
  std::string value(reinterpret_cast<const char*>(data) + 1, size - 1);
  uint32_t old = 0;
  bool known = ParseDosAttributeWord(value, old);
  std::string composed = ComposeDosAttributeValue(value, bits);
  uint32_t word = 0;
  if (!ParseDosAttributeWord(composed, word)) abort();
  if ((word & 0x27u) != bits) abort();
  if (known && (word & ~0x27u) != (old & ~0x27u) && (old & 0xFF000000u) == 0) abort();
  return 0;
}
