// SPDX-License-Identifier: MIT
// Host names are bytes; DOS names are code page 437 text. The mapping is
// reversible: printable ASCII (20h-7Eh) other than "\", ":", "*" and "?",
// and a UTF-8 character that code page 437 shows as a glyph of 80h-FFh,
// stand for themselves, as that byte; every other byte (controls, bytes that
// are not well-formed UTF-8, characters without a glyph, the glyphs of the
// control codes 01h-1Fh and 7Fh, "\", ":", "*", "?", and the escape
// character itself, whose UTF-8 bytes are E2 89 A1) becomes the escape
// character followed by two upper-case hex digits of the host byte, byte by
// byte.
//
// Each host name has exactly one DOS name, and only that form is taken back:
// a DOS name with a broken escape (not two upper-case hex digits), an escape
// of a byte that needs none, a raw character that needs one, or one that
// decodes to a host name holding "/" or NUL, is refused.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The escape character: code page 437 byte F0h, the glyph "≡".
inline constexpr uint8_t NameEscape = 0xF0;

std::string HostNameToDos(std::string_view hostName);
// False when the DOS name is empty, is not the form HostNameToDos gives
// (a broken escape among others) or decodes to a host name holding "/" or
// NUL.
bool DosNameToHost(std::string_view dosName, std::string& hostName);
