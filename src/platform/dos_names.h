// Host names are bytes; DOS names are code page 437 text. The mapping is
// reversible: a character that code page 437 shows as a printable glyph
// becomes its byte; every other byte (controls, bytes that are not UTF-8,
// characters without a glyph, "\", ":", "*", "?", and the escape character
// itself) becomes the escape character followed by two upper-case hex digits
// of the host byte.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The escape character: code page 437 byte F0h, the glyph "≡".
inline constexpr uint8_t NameEscape = 0xF0;

std::string HostNameToDos(std::string_view hostName);
// False when the DOS name holds a broken escape or decodes to a host name
// holding "/" or NUL.
bool DosNameToHost(std::string_view dosName, std::string& hostName);
