// SPDX-License-Identifier: MIT
#include "platform/dos/basics/dos_names.h"

#include <array>

#include "platform/console/cp437.h"

namespace {

const char HexDigits[] = "0123456789ABCDEF";

void AppendEscape(std::string& out, uint8_t byte) {
  out += static_cast<char>(NameEscape);
  out += HexDigits[byte >> 4];
  out += HexDigits[byte & 0x0F];
}

// ASCII characters that stand for themselves in a DOS name.
constexpr bool IsPlainAscii(uint8_t byte) {
  return byte >= 0x20 && byte <= 0x7E && byte != '\\' && byte != ':' && byte != '*' &&
         byte != '?';
}

int HexValue(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return -1;
}

// The bytes that stand for themselves in both directions: plain ASCII other
// than "/", one look-up a byte.
constexpr std::array<bool, 256> PlainBytes = [] {
  std::array<bool, 256> plain{};
  for (int byte = 0; byte < 256; ++byte) {
    plain[static_cast<size_t>(byte)] = byte != '/' && IsPlainAscii(static_cast<uint8_t>(byte));
  }
  return plain;
}();

// Whether every byte of the name is plain ASCII other than "/": such a name
// is its own DOS name and its own host name.
bool AllPlainAscii(std::string_view name) {
  for (char c : name) {
    if (!PlainBytes[static_cast<uint8_t>(c)]) return false;
  }
  return true;
}

}  // namespace

std::string HostNameToDos(std::string_view hostName) {
  if (AllPlainAscii(hostName)) return std::string(hostName);
  std::string out;
  out.reserve(hostName.size());
  size_t at = 0;
  while (at < hostName.size()) {
    auto byte = static_cast<uint8_t>(hostName[at]);
    if (byte < 0x80) {
      if (IsPlainAscii(byte)) {
        out += static_cast<char>(byte);
      } else {
        AppendEscape(out, byte);
      }
      ++at;
      continue;
    }
    char32_t codePoint = 0;
    size_t length = DecodeUtf8(hostName, at, codePoint);
    if (length == 0) {
      // Not UTF-8 here: this byte alone is escaped, the next one starts afresh.
      AppendEscape(out, byte);
      ++at;
      continue;
    }
    // A multi-byte sequence never encodes ASCII, so a glyph below 80h is one
    // of the control-code glyphs (01h-1Fh, 7Fh): escaped like a character
    // that code page 437 lacks, and so is the escape character's own glyph.
    int glyphByte = UnicodeToCp437(codePoint);
    if (glyphByte >= 0x80 && glyphByte != NameEscape) {
      out += static_cast<char>(glyphByte);
    } else {
      for (size_t k = 0; k < length; ++k) AppendEscape(out, static_cast<uint8_t>(hostName[at + k]));
    }
    at += length;
  }
  return out;
}

bool DosNameToHost(std::string_view dosName, std::string& hostName) {
  if (dosName.empty()) return false;
  // Plain ASCII holds no escape, no "/" and no NUL, and maps to itself.
  if (AllPlainAscii(dosName)) {
    hostName.assign(dosName);
    return true;
  }
  std::string out;
  out.reserve(dosName.size());
  size_t at = 0;
  while (at < dosName.size()) {
    auto byte = static_cast<uint8_t>(dosName[at]);
    if (byte == NameEscape) {
      if (at + 2 >= dosName.size()) return false;
      int high = HexValue(dosName[at + 1]);
      int low = HexValue(dosName[at + 2]);
      if (high < 0 || low < 0) return false;
      out += static_cast<char>(high * 16 + low);
      at += 3;
    } else if (byte < 0x80) {
      out += static_cast<char>(byte);
      ++at;
    } else {
      AppendUtf8(out, Cp437ToUnicode(byte));
      ++at;
    }
  }
  if (out.find('/') != std::string::npos || out.find('\0') != std::string::npos) return false;
  // Only the one form that the mapping gives is taken, so that every host
  // name has exactly one DOS name: an escape of a byte that needs none, a raw
  // character that needs an escape ("*", a control code) and the like are
  // refused.
  if (HostNameToDos(out) != dosName) return false;
  hostName = std::move(out);
  return true;
}
