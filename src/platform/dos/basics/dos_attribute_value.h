// SPDX-License-Identifier: MIT
// The value of the extended attribute user.DOSATTRIB, in the forms that the
// SMB servers of Linux write: a NUL-terminated ASCII text "0x" and hex
// digits (which may be empty, a lone NUL), followed by a binary record
// (little-endian, each field aligned to its own size from the start of the
// value, 8-byte times to 4): a 16-bit version and a 16-bit level of the
// same number, then the version's fields, of which one is the attribute
// word:
//   1: attrib, ea_size, size, alloc_size, create_time, change_time
//   2: flags, attrib, ea_size, size, alloc_size, create_time, change_time,
//      write_time, name
//   3: valid_flags, attrib, ea_size, size, alloc_size, create_time, change_time
//   4: valid_flags, attrib, itime, create_time
//   5: valid_flags, attrib, create_time
// (32-bit words, 64-bit sizes and times). Bit 1 of valid_flags says the
// attribute word is set. The hex text, when there is one, holds the
// attribute word too and wins; an empty text leaves it to the record. The
// text alone, with or without its NUL, is the older form, which this
// program writes where no record is kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The attribute word the value holds; false when it holds none (malformed,
// empty, a record without a valid attribute word).
bool ParseDosAttributeWord(std::string_view value, uint32_t& word);
// The value to store so that the attribute word's read-only, hidden, system
// and archive bits are `bits` (other bits of the word as they were): where
// `old` carries a record, the record with only its attribute word (and the
// hex text, when it has one) changed, every other field kept; else the hex
// text alone.
std::string ComposeDosAttributeValue(std::string_view old, uint8_t bits);
// Whether a list of extended attribute names, as the host lists them (each
// ended by a NUL, `length` bytes in all), holds `wanted`.
bool ListHoldsName(const char* list, size_t length, std::string_view wanted);
