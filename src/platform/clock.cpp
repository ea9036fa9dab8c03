/*
 * Turns a local civil time, its nanoseconds and its UTC offset into text without reading a clock
 * or a zone, so the POSIX and Windows versions of local_iso_time share one form by ending here.
 */
#include "platform/clock.h"

#include <cstdio>
#include <cstdlib>

namespace vedo::platform {

std::string iso_time_text(std::chrono::sys_seconds local, long long nanos, long offset_seconds) {
  using namespace std::chrono;
  const auto day = floor<days>(local);
  const year_month_day ymd{day};
  const hh_mm_ss hms{local - day};
  char date[64];
  std::snprintf(date, sizeof date, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  std::string text = date;

  char fraction[32] = "";
  // The coarsest unit that divides evenly sets the digits: 5'000'000 gives .005 and 100'000 gives
  // .000100. Zero passes this first test and leaves the fraction empty.
  if (nanos % 1'000'000 == 0) {
    if (nanos != 0) std::snprintf(fraction, sizeof fraction, ".%03lld", nanos / 1'000'000);
  } else if (nanos % 1'000 == 0) {
    std::snprintf(fraction, sizeof fraction, ".%06lld", nanos / 1'000);
  } else {
    std::snprintf(fraction, sizeof fraction, ".%09lld", nanos);
  }
  text += fraction;

  // An offset of -12600 seconds is -210 minutes; with the sign printed apart, 210 splits into
  // -03:30.
  const long offset_minutes = offset_seconds / 60;
  const long magnitude = std::labs(offset_minutes);
  char offset[32];
  std::snprintf(offset, sizeof offset, "%c%02ld:%02ld", offset_minutes < 0 ? '-' : '+',
                magnitude / 60, magnitude % 60);
  return text + offset;
}

}  // namespace vedo::platform
