// Times as the user reads them: an archive's stored date and time shown in this
// machine's local time, to the minute ("2026-12-16 19:02"). The archive itself
// keeps its own form; only what is shown changes.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vedo {

/// A stored date and time taken apart: "2025-03-14T09:26:53.1234567+08:00",
/// with or without seconds, any number of fraction digits, a space in place of
/// the "T", and the offset written "+08:00", "+0800", "+08" or "Z", or absent.
struct StoredTime {
  /// The civil time as written, read as if it were UTC; the fraction dropped.
  std::chrono::sys_seconds written;
  /// Its distance from UTC; absent when the text names none.
  std::optional<std::chrono::seconds> offset;
};

/// Nothing when `text` is not of that form or names an impossible date or time.
std::optional<StoredTime> parse_stored_time(std::string_view text);

/// `local` (a civil time read as if it were UTC) as "2026-12-16 19:02".
std::string minutes_text(std::chrono::sys_seconds local);

/// `stored` as this machine's local time in the form of minutes_text. A text
/// without an offset is a local time already and is shown as written, and so is
/// an instant the system can't place; text of any other form comes back as it
/// is, so that nothing the archive says is hidden.
std::string readable_time(std::string_view stored);

}  // namespace vedo
