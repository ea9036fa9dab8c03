// Progress of a long command, as the page and the terminal show it, and the
// throttle that keeps a fast worker from flooding either with updates.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/json.h"
#include "core/progress.h"

namespace vedo::commands {

using vedo::Progress;

/// Where a command reports its progress, from its worker thread. `task` names
/// the work ("backup", "restore").
using ProgressSink = std::function<void(std::string_view task, const Progress&)>;

/// The name of the page event that carries progress.
inline constexpr std::string_view kProgressEvent = "progress";
/// {"task", "filesDone", "filesTotal", "bytesDone", "bytesTotal"}.
Json progress_json(std::string_view task, const Progress& progress);

/// Lets a report through when it starts a run (nothing done yet), completes
/// it, or comes at least `interval` after the last one let through; the rest
/// are dropped. Safe to call from several threads.
class ProgressThrottle {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit ProgressThrottle(
      std::chrono::milliseconds interval,
      Clock clock = [] { return std::chrono::steady_clock::now(); })
      : interval_(interval), clock_(std::move(clock)) {}
  bool admit(const Progress& progress);

 private:
  const std::chrono::milliseconds interval_;
  const Clock clock_;
  std::mutex mutex_;
  std::optional<std::chrono::steady_clock::time_point> last_;
};

/// A sink that hands `sink` only what a throttle of `interval` lets through.
ProgressSink throttled(std::chrono::milliseconds interval, ProgressSink sink);

/// A few updates a second: enough for a bar to move smoothly, few enough that
/// the page never queues them up.
inline constexpr std::chrono::milliseconds kProgressInterval{200};

}  // namespace vedo::commands
