/*
 * Checks the parser, the conversion to local time and the formatter with tables of literal texts.
 * The parser's cases compare the civil time and the offset separately, so a mistake in one can't
 * hide behind the other. The conversion's cases each name a time zone, which makes the expected
 * text independent of the machine that runs them.
 */
#include "core/readable_time.h"

#include <gtest/gtest.h>

#include <ctime>

#include "temp_tree.h"

namespace vedo {
namespace {

using namespace std::chrono;

using test::TimeZone;

// Gives expected values in the same form as StoredTime::written, a civil time read as UTC, so the
// two compare directly.
sys_seconds civil(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s};
}

TEST(ParseStoredTime, ReadsEveryFormAnArchiveMayHold) {
  const struct {
    const char* text;
    sys_seconds written;
    std::optional<long> offset;
  } cases[] = {
      {"2025-03-14T09:26:53.123456700+08:00", civil(2025, 3, 14, 9, 26, 53), 8 * 3600},
      {"2025-03-14T09:26:53.123+08:00", civil(2025, 3, 14, 9, 26, 53), 8 * 3600},
      {"2025-03-14T09:26:53+00:00", civil(2025, 3, 14, 9, 26, 53), 0},
      {"2025-03-14T09:26:53Z", civil(2025, 3, 14, 9, 26, 53), 0},
      {"2025-01-01T20:30:00-03:30", civil(2025, 1, 1, 20, 30, 0), -(3 * 3600 + 1800)},
      {"2025-01-01T20:30:00+0530", civil(2025, 1, 1, 20, 30, 0), 5 * 3600 + 1800},
      {"2025-01-01T20:30:00+05", civil(2025, 1, 1, 20, 30, 0), 5 * 3600},
      {"2024-05-01T10:20:30.123456", civil(2024, 5, 1, 10, 20, 30), std::nullopt},
      {"2024-05-01 10:20", civil(2024, 5, 1, 10, 20, 0), std::nullopt},
      {"2024-02-29T23:59:60Z", civil(2024, 3, 1, 0, 0, 0), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto time = parse_stored_time(c.text);
    // An ASSERT, because the lines below dereference `time`; it ends the test at the first text
    // that fails to parse.
    ASSERT_TRUE(time);
    EXPECT_EQ(time->written, c.written);
    ASSERT_EQ(time->offset.has_value(), c.offset.has_value());
    if (c.offset) {
      EXPECT_EQ(time->offset->count(), *c.offset);
    }
  }
}

// Most texts break one rule of an otherwise good form: 2025 has no 29 February, "53.+08:00" has a
// point without digits, and "+24:00" exceeds the largest offset hour, 23.
TEST(ParseStoredTime, RefusesTextThatIsNotADateAndTime) {
  for (const char* text :
       {"", "未知", "2025-03-14", "2025-03-14T", "2025-03-14T09", "2025-13-01T00:00:00Z",
        "2025-02-29T00:00:00Z", "2025-03-14T24:00:00Z", "2025-03-14T09:60:00Z",
        "2025-03-14T09:26:53.+08:00", "2025-03-14T09:26:53+24:00",
        "2025-03-14T09:26:53+08:00 extra", "25-03-14T09:26:53Z", "2025/03/14 09:26:53"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_stored_time(text));
  }
}

// In these POSIX zone strings the sign counts westward, so "CST-8" is eight hours ahead of UTC.
// The EST5EDT rule starts daylight saving in March and ends it in November: 12:00 UTC is 07:00 in
// January but 08:00 in July.
TEST(ReadableTime, ShowsTheInstantInTheLocalTimeOfThisMachineToTheMinute) {
  const struct {
    const char* tz;
    const char* stored;
    const char* shown;
  } cases[] = {
      {"CST-8", "2026-12-16T11:02:04.300543429+00:00", "2026-12-16 19:02"},
      {"CST-8", "2026-12-16T19:02:59.999+08:00", "2026-12-16 19:02"},
      {"CST-8", "2025-12-31T20:00:00-05:00", "2026-01-01 09:00"},
      {"UTC0", "2026-01-01T04:00:00+08:00", "2025-12-31 20:00"},
      {"IST-5:30", "2025-03-14T00:00:00Z", "2025-03-14 05:30"},
      {"EST5EDT,M3.2.0,M11.1.0", "2025-01-15T12:00:00Z", "2025-01-15 07:00"},
      {"EST5EDT,M3.2.0,M11.1.0", "2025-07-15T12:00:00Z", "2025-07-15 08:00"},
      // No offset: already a local time, whatever the zone here.
      {"CST-8", "2024-05-01T10:20:30.123456", "2024-05-01 10:20"},
      {"UTC0", "2024-05-01T10:20:30", "2024-05-01 10:20"},
      // Not a time at all: the archive's own words.
      {"CST-8", "上周五", "上周五"},
      {"CST-8", "2025-02-30T10:00:00Z", "2025-02-30T10:00:00Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tz) + " " + c.stored);
    TimeZone zone(c.tz);
    EXPECT_EQ(readable_time(c.stored), c.shown);
  }
}

// The seconds are cut, not rounded: rounding 23:59:59 would show the next day.
TEST(MinutesText, PadsEveryFieldAndDropsTheSeconds) {
  EXPECT_EQ(minutes_text(civil(987, 1, 2, 3, 4, 59)), "0987-01-02 03:04");
  EXPECT_EQ(minutes_text(civil(2026, 12, 16, 23, 59, 59)), "2026-12-16 23:59");
}

}  // namespace
}  // namespace vedo
