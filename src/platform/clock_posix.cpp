#include <ctime>

#include "platform/clock.h"

namespace vedo::platform {

std::string local_iso_time(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  // Floor, not truncate: an instant before 1970 still has a fraction in [0, 1 s).
  const auto secs = floor<seconds>(when);
  const auto nanos = duration_cast<nanoseconds>(when - secs).count();
  const std::time_t t = static_cast<std::time_t>(secs.time_since_epoch().count());
  // The C library follows TZ and daylight saving; where it can't place the
  // instant, the time is written as UTC.
  std::tm local{};
  const long offset_seconds = localtime_r(&t, &local) != nullptr ? local.tm_gmtoff : 0;
  return iso_time_text(secs + seconds{offset_seconds}, nanos, offset_seconds);
}

}  // namespace vedo::platform
