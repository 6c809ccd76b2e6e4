// SPDX-License-Identifier: MIT
// Key scripts from arbitrary bytes: the parser never crashes, refuses a
// script whole, and every key it gives is one the keyboard can give.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/console/key_script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view script(reinterpret_cast<const char*>(data), size);
  std::vector<ScriptKey> keys;
  std::string error;
  bool good = ParseKeyScript(script, keys, error);
  if (good != error.empty()) std::abort();
  if (!good && !keys.empty()) std::abort();
  for (const ScriptKey& key : keys) {
    if (key.Idle || key.Key.Break) continue;
    bool extended = key.Key.Char == 0;
    if (extended && key.Key.Scan == 0) std::abort();
    if (!extended && key.Key.Scan != 0) std::abort();
  }
  if (keys.size() > size) std::abort();
  return 0;
}
