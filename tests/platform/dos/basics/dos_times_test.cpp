// SPDX-License-Identifier: MIT
#include "platform/dos/basics/dos_times.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <sys/stat.h>

namespace {

// The packed value straight from the C library's local time.
uint32_t ReferencePacked(int64_t seconds) {
  auto hostTime = static_cast<time_t>(seconds);
  struct tm local {};
  if (localtime_r(&hostTime, &local) == nullptr) return 1u << 21 | 1u << 16;
  int year = local.tm_year + 1900;
  if (year < 1980) return 1u << 21 | 1u << 16;
  if (year > 2107) return 127u << 25 | 12u << 21 | 31u << 16 | 23u << 11 | 59u << 5 | 29u;
  auto date = static_cast<uint32_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  auto time = static_cast<uint32_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
  return date << 16 | time;
}

// Sets TZ for the test and puts the old value back after it.
class TimeZone {
 public:
  explicit TimeZone(const std::string& zone) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", zone.c_str(), 1);
    tzset();
    ResetDosTimes();
  }
  ~TimeZone() {
    if (had_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
    ResetDosTimes();
  }

 private:
  bool had_ = false;
  std::string old_;
};

bool ZoneInstalled(const std::string& zone) {
  struct stat status {};
  return stat(("/usr/share/zoneinfo/" + zone).c_str(), &status) == 0;
}

// Every quarter of an hour and many odd seconds of two years, in zones with
// summer time (both hemispheres), offsets of half and three quarters of an
// hour, a half-hour change of summer time and leap seconds: the packed
// value is the C library's local time in each.
TEST(DosTimes, PackedValuesAreTheLocalTimeInEveryZone) {
  const std::string zones[] = {"UTC",
                               "Europe/Berlin",
                               "America/New_York",
                               "Australia/Sydney",
                               "Australia/Lord_Howe",
                               "Asia/Kathmandu",
                               "America/St_Johns",
                               "right/Europe/London",
                               "Pacific/Apia"};
  // 2010-01-01 to 2012-01-01 (Apia skipped a whole day at the end of 2011),
  // and the year of the leap second at the end of 2016.
  const int64_t spans[][2] = {{1262304000, 1325376000}, {1451606400, 1483228800 + 86400}};
  int tried = 0;
  for (const std::string& zone : zones) {
    if (zone != "UTC" && !ZoneInstalled(zone)) continue;
    TimeZone inZone(zone);
    ++tried;
    std::mt19937_64 random(42);
    for (const auto& span : spans) {
      for (int64_t seconds = span[0]; seconds < span[1]; seconds += 900) {
        ASSERT_EQ(PackDosTime(seconds), ReferencePacked(seconds)) << zone << " " << seconds;
        int64_t odd = seconds + static_cast<int64_t>(random() % 900);
        ASSERT_EQ(PackDosTime(odd), ReferencePacked(odd)) << zone << " " << odd;
      }
    }
    // The edges of the packed range, and times before 1970.
    for (int64_t seconds : {int64_t{-86400 * 400}, int64_t{0}, int64_t{315532799}, int64_t{315532800},
                            int64_t{315619200}, int64_t{4354819199}, int64_t{4354819200},
                            int64_t{4418064000}}) {
      EXPECT_EQ(PackDosTime(seconds), ReferencePacked(seconds)) << zone << " " << seconds;
    }
  }
  EXPECT_GE(tried, 1);
}

// A change of zone is seen after the reset (the start-up of a run).
TEST(DosTimes, ResetForgetsTheZone) {
  const int64_t summer = 1277942400;  // 2010-07-01 00:00:00 UTC
  uint32_t utc = 0;
  {
    TimeZone inZone("UTC");
    utc = PackDosTime(summer);
    EXPECT_EQ(utc, ReferencePacked(summer));
  }
  TimeZone inZone("UTC+05:00");
  EXPECT_EQ(PackDosTime(summer), ReferencePacked(summer));
  EXPECT_NE(PackDosTime(summer), utc);
}

}  // namespace
