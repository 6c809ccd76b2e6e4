// SPDX-License-Identifier: MIT
#include "platform/console/key_script.h"


#include "platform/console/bios_codes.h"
#include "platform/console/cp437.h"

namespace {

// Turns a script into key events in one pass from left to right. At each position the parser takes
// a doubled '<', a bracketed name looked up in a fixed table, or one UTF-8 character converted to
// its code page 437 byte. Keys gather in a local list that joins the caller's only after the whole
// script has parsed.
struct NamedKey {
  std::string_view Name;
  uint8_t Char;
  uint8_t Scan;
  bool Break;
  bool Idle;
};

// Names must be in lower case, because the parser lowers the script's name before comparing.
constexpr NamedKey NamedKeys[] = {
    {"esc", KeyEsc, 0, false, false},      {"enter", KeyEnter, 0, false, false},
    {"tab", KeyTab, 0, false, false},      {"bksp", KeyBackspace, 0, false, false},
    {"up", 0, ScanUp, false, false},       {"down", 0, ScanDown, false, false},
    {"left", 0, ScanLeft, false, false},   {"right", 0, ScanRight, false, false},
    {"home", 0, ScanHome, false, false},   {"end", 0, ScanEnd, false, false},
    {"pgup", 0, ScanPageUp, false, false}, {"pgdn", 0, ScanPageDown, false, false},
    {"ins", 0, ScanInsert, false, false},  {"del", 0, ScanDelete, false, false},
    {"f1", 0, 59, false, false},           {"f2", 0, 60, false, false},
    {"f3", 0, 61, false, false},           {"f4", 0, 62, false, false},
    {"f5", 0, 63, false, false},           {"f6", 0, 64, false, false},
    {"f7", 0, 65, false, false},           {"f8", 0, 66, false, false},
    {"f9", 0, 67, false, false},           {"f10", 0, 68, false, false},
    {"break", 0, 0, true, false},          {"idle", 0, 0, false, true},
};

std::string Lower(std::string_view text) {
  std::string out(text);
  // ASCII only: the user's locale may have other case pairs (Turkish I).
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

bool ParseKeyScript(std::string_view script, std::vector<ScriptKey>& keys, std::string& error) {
  std::vector<ScriptKey> parsed;
  size_t at = 0;
  while (at < script.size()) {
    if (script[at] == '<') {
      // Tested before the search for '>', so that "<<a>" gives a plain '<' and then 'a' and '>',
      // not a name.
      if (at + 1 < script.size() && script[at + 1] == '<') {
        parsed.push_back({false, {'<', 0, false}});
        at += 2;
        continue;
      }
      size_t close = script.find('>', at);
      if (close == std::string_view::npos) {
        error = "unclosed key name at position " + std::to_string(at + 1);
        return false;
      }
      // In "a<Esc>", at is 1 and close is 5: the three characters from 2 are looked up as "esc",
      // and reading goes on at 6.
      std::string name = Lower(script.substr(at + 1, close - at - 1));
      const NamedKey* found = nullptr;
      for (const NamedKey& key : NamedKeys) {
        if (key.Name == name) found = &key;
      }
      if (found == nullptr) {
        error = "unknown key name <" + std::string(script.substr(at + 1, close - at - 1)) + ">";
        return false;
      }
      ScriptKey key;
      key.Idle = found->Idle;
      key.Key = {found->Char, found->Scan, found->Break};
      parsed.push_back(key);
      at = close + 1;
      continue;
    }
    char32_t codePoint = 0;
    size_t length = DecodeUtf8(script, at, codePoint);
    int character = length == 0 ? -1 : UnicodeToCp437(codePoint);
    // Control codes such as line feed (10) are refused here, whatever byte the conversion gave.
    if (codePoint < 0x20 || codePoint == 0x7F) character = -1;
    if (character < 0) {
      error = "key script character at position " + std::to_string(at + 1) +
              " is not a printable code page 437 character";
      return false;
    }
    parsed.push_back({false, {static_cast<uint8_t>(character), 0, false}});
    // The length is at least 1 here, since a failed decode has already returned, so the loop
    // always advances.
    at += length;
  }
  keys.insert(keys.end(), parsed.begin(), parsed.end());
  return true;
}
