// SPDX-License-Identifier: MIT
#include "platform/dos/basics/dos_times.h"

#include <ctime>

namespace {

constexpr uint32_t FirstPacked = (0u << 25) | (1u << 21) | (1u << 16);
constexpr uint32_t LastPacked =
    (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;

// The last time packed: a file's time is packed by its search, its open
// and the setting of its copy's time, and the local time is costly to find.
bool LastKnown = false;
int64_t LastSeconds = 0;
uint32_t LastPackedTime = 0;

uint32_t PackLocalTime(int64_t seconds) {
  auto hostTime = static_cast<time_t>(seconds);
  struct tm local {};
  if (localtime_r(&hostTime, &local) == nullptr) return FirstPacked;
  int year = local.tm_year + 1900;
  if (year < 1980) return FirstPacked;
  if (year > 2107) return LastPacked;
  auto date = static_cast<uint32_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  auto time = static_cast<uint32_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
  return date << 16 | time;
}

}  // namespace

void ResetDosTimes() { LastKnown = false; }

uint32_t PackDosTime(int64_t seconds) {
  if (!LastKnown || seconds != LastSeconds) {
    LastPackedTime = PackLocalTime(seconds);
    LastSeconds = seconds;
    LastKnown = true;
  }
  return LastPackedTime;
}

int64_t UnpackDosTime(uint32_t packed) {
  struct tm local {};
  local.tm_year = static_cast<int>((packed >> 25) & 0x7F) + 80;
  local.tm_mon = static_cast<int>((packed >> 21) & 0x0F) - 1;
  local.tm_mday = static_cast<int>((packed >> 16) & 0x1F);
  local.tm_hour = static_cast<int>((packed >> 11) & 0x1F);
  local.tm_min = static_cast<int>((packed >> 5) & 0x3F);
  local.tm_sec = static_cast<int>(packed & 0x1F) * 2;
  local.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&local));
}
