/*
 * Takes a stored date and time apart from left to right and renders it to the minute in the
 * machine's time zone. The parser passes one cursor, `at`, through small readers that move it past
 * what they accept; when a required part is missing, the whole parse gives nothing. A parsed
 * offset is subtracted from the written time to get the UTC instant, which the C library turns
 * into local civil time. Local times are also held as sys_seconds, so one formatter serves
 * converted and unconverted times alike.
 */
#include "core/readable_time.h"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace vedo {
namespace {

using namespace std::chrono;

// Reads exactly `count` digits at `at`, moving past them.
std::optional<int> digits(std::string_view text, std::size_t& at, std::size_t count) {
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[at + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  at += count;
  return value;
}

bool take(std::string_view text, std::size_t& at, char c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

std::optional<seconds> parse_offset(std::string_view text, std::size_t& at) {
  if (take(text, at, 'Z') || take(text, at, 'z')) return seconds{0};
  if (at >= text.size() || (text[at] != '+' && text[at] != '-')) return std::nullopt;
  const int sign = text[at++] == '-' ? -1 : 1;
  const auto h = digits(text, at, 2);
  if (!h || *h > 23) return std::nullopt;
  int m = 0;
  // Whatever follows the hours must be two minute digits, with or without a colon: "+05" passes
  // and "+05x" fails.
  if (at < text.size()) {
    take(text, at, ':');
    const auto mm = digits(text, at, 2);
    if (!mm || *mm > 59) return std::nullopt;
    m = *mm;
  }
  // The sign covers hours and minutes together: "-03:30" gives -(3 * 3600 + 30 * 60) = -12600.
  return seconds{sign * (*h * 3600 + m * 60)};
}

// The C library's local time of `instant`: it follows the system's time zone
// (or TZ) with daylight saving. Its result lives in a shared buffer, hence the lock.
std::optional<sys_seconds> local_civil_time(sys_seconds instant) {
  static std::mutex lock;
  const std::time_t t = static_cast<std::time_t>(instant.time_since_epoch().count());
  std::lock_guard guard(lock);
  const std::tm* tm = std::localtime(&t);
  if (tm == nullptr) return std::nullopt;
  const year_month_day ymd{year{tm->tm_year + 1900}, month{static_cast<unsigned>(tm->tm_mon + 1)},
                           day{static_cast<unsigned>(tm->tm_mday)}};
  if (!ymd.ok()) return std::nullopt;
  // Still reads the shared buffer, so the lock has to be held until this sum is made.
  return sys_days{ymd} + hours{tm->tm_hour} + minutes{tm->tm_min} + seconds{tm->tm_sec};
}

}  // namespace

std::optional<StoredTime> parse_stored_time(std::string_view text) {
  std::size_t at = 0;
  const auto y = digits(text, at, 4);
  if (!y || !take(text, at, '-')) return std::nullopt;
  const auto mo = digits(text, at, 2);
  if (!mo || !take(text, at, '-')) return std::nullopt;
  const auto d = digits(text, at, 2);
  if (!d || !(take(text, at, 'T') || take(text, at, 't') || take(text, at, ' '))) {
    return std::nullopt;
  }
  const auto h = digits(text, at, 2);
  if (!h || !take(text, at, ':')) return std::nullopt;
  const auto mi = digits(text, at, 2);
  if (!mi) return std::nullopt;
  int s = 0;
  if (take(text, at, ':')) {
    const auto ss = digits(text, at, 2);
    if (!ss) return std::nullopt;
    s = *ss;
    if (take(text, at, '.') || take(text, at, ',')) {
      // The fraction is skipped, not kept, but a separator without a digit after it is refused.
      const std::size_t start = at;
      while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
      if (at == start) return std::nullopt;
    }
  }
  const year_month_day ymd{year{*y}, month{static_cast<unsigned>(*mo)},
                           day{static_cast<unsigned>(*d)}};
  // A leap second (:60) is shown as the minute it ends.
  if (!ymd.ok() || *h > 23 || *mi > 59 || s > 60) return std::nullopt;
  // Second 60 carries over: 2024-02-29 23:59:60 becomes 2024-03-01 00:00:00.
  StoredTime time{sys_days{ymd} + hours{*h} + minutes{*mi} + seconds{s}, std::nullopt};
  if (at < text.size()) {
    time.offset = parse_offset(text, at);
    if (!time.offset || at != text.size()) return std::nullopt;
  }
  return time;
}

std::string minutes_text(sys_seconds local) {
  // Rounds down, not toward zero, so the time of day is not negative before 1970: one second
  // before the epoch is 1969-12-31 23:59:59.
  const auto day = floor<days>(local);
  const year_month_day ymd{day};
  const hh_mm_ss hms{local - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()));
  return text;
}

std::string readable_time(std::string_view stored) {
  const auto time = parse_stored_time(stored);
  if (!time) return std::string(stored);
  if (time->offset) {
    // 19:02 at +08:00 is 11:02 UTC, which a machine at +09:00 shows as 20:02.
    if (auto local = local_civil_time(time->written - *time->offset)) return minutes_text(*local);
  }
  return minutes_text(time->written);
}

}  // namespace vedo
