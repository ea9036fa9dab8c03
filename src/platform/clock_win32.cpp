#include <algorithm>
#include <ctime>
#include <optional>

#include "platform/clock.h"

namespace vedo::platform {
namespace {

// The local time's distance from UTC at `t`: the local civil time read back
// as if it were UTC differs from the instant by exactly that much.
std::optional<long> offset_at(__time64_t t) {
  std::tm local{};
  if (_localtime64_s(&local, &t) != 0) return std::nullopt;
  const __time64_t as_utc = _mkgmtime64(&local);
  if (as_utc == -1) return std::nullopt;
  return static_cast<long>(as_utc - t);
}

}  // namespace

std::string local_iso_time(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  // Floor, not truncate: an instant before 1970 still has a fraction in [0, 1 s).
  const auto secs = floor<seconds>(when);
  const auto nanos = duration_cast<nanoseconds>(when - secs).count();
  const __time64_t t = static_cast<__time64_t>(secs.time_since_epoch().count());

  // The offset comes from the C runtime, which follows the system's time zone
  // (or TZ where it is set); it refuses instants before 1970, which then take
  // the offset in force just after.
  long offset_seconds = 0;
  if (auto at = offset_at(t)) {
    offset_seconds = *at;
  } else if (auto later = offset_at(std::max<__time64_t>(t, 2 * 86400))) {
    offset_seconds = *later;
  }
  return iso_time_text(secs + seconds{offset_seconds}, nanos, offset_seconds);
}

}  // namespace vedo::platform
