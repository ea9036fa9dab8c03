#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/clock.h"

namespace vedo::platform {

std::string local_iso_time(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  // Floor, not truncate: an instant before 1970 still has a fraction in [0, 1 s).
  const auto secs = floor<seconds>(when);
  const auto nanos = duration_cast<nanoseconds>(when - secs).count();
  const std::time_t t = static_cast<std::time_t>(secs.time_since_epoch().count());

  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) gmtime_r(&t, &local);
  char date[64];
  std::snprintf(date, sizeof date, "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  std::string text = date;

  char fraction[32] = "";
  if (nanos % 1'000'000 == 0) {
    if (nanos != 0)
      std::snprintf(fraction, sizeof fraction, ".%03lld",
                    static_cast<long long>(nanos / 1'000'000));
  } else if (nanos % 1'000 == 0) {
    std::snprintf(fraction, sizeof fraction, ".%06lld", static_cast<long long>(nanos / 1'000));
  } else {
    std::snprintf(fraction, sizeof fraction, ".%09lld", static_cast<long long>(nanos));
  }
  text += fraction;

  const long offset_minutes = local.tm_gmtoff / 60;
  const long magnitude = std::labs(offset_minutes);
  char offset[32];
  std::snprintf(offset, sizeof offset, "%c%02ld:%02ld", offset_minutes < 0 ? '-' : '+',
                magnitude / 60, magnitude % 60);
  return text + offset;
}

}  // namespace vedo::platform
