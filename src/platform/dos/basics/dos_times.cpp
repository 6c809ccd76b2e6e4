// SPDX-License-Identifier: MIT
#include "platform/dos/basics/dos_times.h"

#include <cstddef>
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

// The fields of a local time that a packed value holds.
struct LocalFields {
  int Year = 0;  // full year
  int Month = 0;  // 1 to 12
  int Day = 0;
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
};

bool SameFields(const LocalFields& a, const LocalFields& b) {
  return a.Year == b.Year && a.Month == b.Month && a.Day == b.Day && a.Hour == b.Hour &&
         a.Minute == b.Minute && a.Second == b.Second;
}

// The civil date and time of a count of seconds from 1970-01-01 00:00:00,
// with no time zone and no leap seconds (days to a date as the proleptic
// Gregorian calendar counts them).
LocalFields FieldsOfSeconds(int64_t seconds) {
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
  LocalFields fields;
  fields.Day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
  fields.Month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
  fields.Year = static_cast<int>(yearOfEra + era * 400 + (fields.Month <= 2 ? 1 : 0));
  fields.Hour = static_cast<int>(rest / 3600);
  fields.Minute = static_cast<int>(rest / 60 % 60);
  fields.Second = static_cast<int>(rest % 60);
  return fields;
}

// The local time of the host time as the C library gives it, with its
// offset from UTC. False when it cannot be had.
bool LocalFieldsOf(int64_t seconds, LocalFields& fields, long& offset) {
  auto hostTime = static_cast<time_t>(seconds);
  struct tm local {};
  if (localtime_r(&hostTime, &local) == nullptr) return false;
  fields.Year = local.tm_year + 1900;
  fields.Month = local.tm_mon + 1;
  fields.Day = local.tm_mday;
  fields.Hour = local.tm_hour;
  fields.Minute = local.tm_min;
  fields.Second = local.tm_sec;
  offset = local.tm_gmtoff;
  return true;
}

// A day of host time (from a multiple of 86400 seconds) in which the local
// time is the time plus one fixed offset: checked at both of its ends,
// where the C library gave that offset and the same fields as the offset
// gives. Local time changes its offset a few times a year at most, never
// twice within one day; a day with a change, or with a leap second that
// the zone counts, fails the check and is left to the C library. The days
// looked at are kept in a table by their number, the last one of each
// place in it.
constexpr int64_t DaySeconds = 86400;
enum class DayState : uint8_t { Unknown, Fixed, Changing };
struct KnownDay {
  int64_t Day = 0;
  int64_t Offset = 0;
  DayState State = DayState::Unknown;
};
constexpr size_t KnownDayCount = 2048;
KnownDay KnownDays[KnownDayCount];

const KnownDay& LookAtDay(int64_t day) {
  KnownDay& known = KnownDays[static_cast<uint64_t>(day) % KnownDayCount];
  if (known.State != DayState::Unknown && known.Day == day) return known;
  known.Day = day;
  known.State = DayState::Changing;
  const int64_t first = day * DaySeconds;
  const int64_t last = first + DaySeconds - 1;
  LocalFields firstFields;
  LocalFields lastFields;
  long firstOffset = 0;
  long lastOffset = 0;
  if (LocalFieldsOf(first, firstFields, firstOffset) && LocalFieldsOf(last, lastFields, lastOffset) &&
      firstOffset == lastOffset && SameFields(firstFields, FieldsOfSeconds(first + firstOffset)) &&
      SameFields(lastFields, FieldsOfSeconds(last + lastOffset))) {
    known.State = DayState::Fixed;
    known.Offset = firstOffset;
  }
  return known;
}

// The local time of a host time: from its day's offset when that day has
// one, else from the C library.
bool LocalTimeOf(int64_t seconds, LocalFields& fields) {
  // Far from today's times the library alone decides.
  constexpr int64_t Extent = int64_t{1} << 40;
  if (seconds > -Extent && seconds < Extent) {
    int64_t day = seconds / DaySeconds - (seconds % DaySeconds < 0 ? 1 : 0);
    const KnownDay& known = LookAtDay(day);
    if (known.State == DayState::Fixed) {
      fields = FieldsOfSeconds(seconds + known.Offset);
      return true;
    }
  }
  long offset = 0;
  return LocalFieldsOf(seconds, fields, offset);
}

uint32_t PackLocalTime(int64_t seconds) {
  LocalFields local;
  if (!LocalTimeOf(seconds, local)) return FirstPacked;
  int year = local.Year;
  if (year < 1980) return FirstPacked;
  if (year > 2107) return LastPacked;
  auto date = static_cast<uint32_t>(((year - 1980) << 9) | (local.Month << 5) | local.Day);
  auto time = static_cast<uint32_t>((local.Hour << 11) | (local.Minute << 5) | (local.Second / 2));
  return date << 16 | time;
}

}  // namespace

void ResetDosTimes() {
  LastKnown = false;
  for (KnownDay& known : KnownDays) known = KnownDay{};
}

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
