// SPDX-License-Identifier: MIT
// Waiting for one key of a given set.
#include "screen/key_prompt.h"

#include "platform/console/console.h"

// Waits for an accepted key; UpperKeyChar sees that key only when the caller passes KeyChar to
// KeyPrompt.
std::string KeySet;
uint8_t KeyChar = 0;
uint8_t KeyExt = 0;

namespace {

constexpr size_t MaxKeySetLength = 25;

}  // namespace

void ResetKeyPrompt() {
  KeySet.clear();
  KeyChar = 0;
  KeyExt = 0;
}

void KeyPrompt(std::string_view keys, uint8_t& key, uint8_t& ext) {
  keys = keys.substr(0, MaxKeySetLength);
  for (;;) {
    ext = 0;
    key = ReadKey();
    // An extended key's second byte is read even if the key is then refused, or it would pass for
    // the next character.
    if (key == 0) ext = ReadKey();
    if (keys.empty() || keys.find(static_cast<char>(key)) != std::string_view::npos) return;
  }
}

uint8_t UpperKeyChar() {
  return KeyChar >= 'a' && KeyChar <= 'z' ? static_cast<uint8_t>(KeyChar - 'a' + 'A') : KeyChar;
}
