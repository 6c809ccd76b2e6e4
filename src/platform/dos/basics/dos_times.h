// SPDX-License-Identifier: MIT
// Packed DOS date and time (local time): the time in the low 16 bits
// (hours << 11 | minutes << 5 | seconds / 2), the date in the high 16
// ((year - 1980) << 9 | month << 5 | day).
#pragma once

#include <cstdint>

// The packed value of a host time; times before 1980 give 1980-01-01
// 00:00:00, times after 2107 the last day of 2107, 23:59:58.
uint32_t PackDosTime(int64_t seconds);
// Forgets the last time packed (the local time zone may differ now).
void ResetDosTimes();
// The host time of a packed value, read as local time.
int64_t UnpackDosTime(uint32_t packed);
