// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string_view>

// A code outside the table gives "UNKNOWN ERROR", never empty text.
std::string_view DosErrorText(uint16_t code);
void ShowDosError(uint16_t code);
