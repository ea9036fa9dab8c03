// Wall-clock readings in the forms the archives record.
#pragma once

#include <chrono>
#include <string>

namespace vedo::platform {

/// `when` as the machine's local civil time (daylight saving included) in the
/// form 2025-03-14T09:26:53.123456700+08:00. The fraction appears only when it
/// is not zero, with 3, 6 or 9 digits (the fewest that hold it exactly); the
/// offset is always written out, +00:00 on a UTC machine, never "Z".
std::string local_iso_time(std::chrono::system_clock::time_point when);

/// That form for the local civil time `local` (read as if it were UTC), the
/// fraction of its second `nanos` in [0, 1e9) and its distance from UTC. Each
/// system finds those three its own way and ends with this.
std::string iso_time_text(std::chrono::sys_seconds local, long long nanos, long offset_seconds);

}  // namespace vedo::platform
