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

}  // namespace vedo::platform
