/*
 * Shapes progress reports as JSON and thins them out by time. Reports held back are dropped, not
 * queued, so the next one let through carries the newer figures.
 */
#include "commands/progress.h"

#include <memory>

namespace vedo::commands {

Json progress_json(std::string_view task, const Progress& progress) {
  return Json{{"task", std::string(task)},
              {"filesDone", progress.files},
              {"filesTotal", progress.files_total},
              {"bytesDone", progress.bytes},
              {"bytesTotal", progress.bytes_total}};
}

bool ProgressThrottle::admit(const Progress& progress) {
  const auto now = clock_();
  const std::lock_guard lock(mutex_);
  const bool start = progress.files == 0 && progress.bytes == 0;
  // last_ moves only when a report passes: at 200 ms, passes at 0 and 260 drop one at 400 and
  // admit one at 460.
  if (start || progress.complete() || !last_ || now - *last_ >= interval_) {
    last_ = now;
    return true;
  }
  return false;
}

ProgressSink throttled(std::chrono::milliseconds interval, ProgressSink sink) {
  // An empty sink stays empty, so callers can still test for one.
  if (!sink) return {};
  // Shared, because std::function copies its callable and all copies must count against one
  // interval; the mutex also makes the throttle itself uncopyable.
  auto throttle = std::make_shared<ProgressThrottle>(interval);
  return [throttle, sink = std::move(sink)](std::string_view task, const Progress& progress) {
    if (throttle->admit(progress)) sink(task, progress);
  };
}

}  // namespace vedo::commands
