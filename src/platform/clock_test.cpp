/*
 * Compares local_iso_time with exact strings for the digits of the fraction, for offsets east and
 * west of UTC with and without daylight saving, and for an instant before 1970. Each conversion
 * runs while a TimeZone object is alive, because the result depends on the zone in force.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <ctime>

#include "temp_tree.h"

namespace vedo::platform {
namespace {

using namespace std::chrono;

using test::TimeZone;

system_clock::time_point utc(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s};
}

TEST(LocalIsoTime, FractionUsesTheFewestDigitsThatHoldIt) {
  TimeZone zone("UTC0");
  const auto base = utc(2025, 3, 14, 1, 26, 53);
  struct Case {
    nanoseconds sub;
    const char* expected;
  } cases[] = {
      {nanoseconds{0}, "2025-03-14T01:26:53+00:00"},
      {milliseconds{123}, "2025-03-14T01:26:53.123+00:00"},
      {milliseconds{5}, "2025-03-14T01:26:53.005+00:00"},
      {microseconds{123456}, "2025-03-14T01:26:53.123456+00:00"},
      {microseconds{100}, "2025-03-14T01:26:53.000100+00:00"},
      {nanoseconds{123456700}, "2025-03-14T01:26:53.123456700+00:00"},
      {nanoseconds{1}, "2025-03-14T01:26:53.000000001+00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    // The cast lets this compile where the clock ticks more coarsely than a nanosecond, as a lossy
    // conversion is not implicit.
    EXPECT_EQ(local_iso_time(base + duration_cast<system_clock::duration>(c.sub)), c.expected);
  }
}

TEST(LocalIsoTime, WritesLocalTimeWithTheOffsetOfThatDate) {
  // POSIX zone strings count hours west of UTC as positive, so CST-8 means +08:00 and NST3:30
  // means -03:30. The second case crosses a year: 20:00 on 31 December plus eight hours is 04:00
  // on 1 January.
  struct Case {
    const char* tz;
    system_clock::time_point when;
    const char* expected;
  } cases[] = {
      {"CST-8", utc(2025, 3, 14, 1, 26, 53), "2025-03-14T09:26:53+08:00"},
      {"CST-8", utc(2025, 12, 31, 20, 0, 0), "2026-01-01T04:00:00+08:00"},
      {"IST-5:30", utc(2025, 3, 14, 0, 0, 0), "2025-03-14T05:30:00+05:30"},
      {"NST3:30", utc(2025, 1, 2, 0, 0, 0), "2025-01-01T20:30:00-03:30"},
      {"EST5EDT,M3.2.0,M11.1.0", utc(2025, 1, 15, 12, 0, 0), "2025-01-15T07:00:00-05:00"},
      {"EST5EDT,M3.2.0,M11.1.0", utc(2025, 7, 15, 12, 0, 0), "2025-07-15T08:00:00-04:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tz) + " " + c.expected);
    TimeZone zone(c.tz);
    EXPECT_EQ(local_iso_time(c.when), c.expected);
  }
}

TEST(LocalIsoTime, InstantsBefore1970KeepAPositiveFraction) {
  TimeZone zone("UTC0");
  // This instant lies 0.75 s before the epoch: floored, it is second -1 plus 250 ms; truncated, it
  // would be second 0 minus 750 ms.
  EXPECT_EQ(local_iso_time(utc(1969, 12, 31, 23, 59, 59) + milliseconds{250}),
            "1969-12-31T23:59:59.250+00:00");
}

}  // namespace
}  // namespace vedo::platform
