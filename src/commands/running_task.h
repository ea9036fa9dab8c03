// The one backup or restore the window runs at a time. A page that loads
// while it runs (the first start, or a page the web view brought back after
// its renderer ended) asks for it by command, shows its progress and its
// outcome, and cannot start a second one beside it.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "commands/progress.h"
#include "core/json.h"
#include "core/result.h"

namespace vedo::commands {

/// The refusal of a second backup or restore while one runs.
inline constexpr std::string_view kTaskBusyMessage =
    "另一个备份或恢复任务正在进行，请等它完成后再试。";

class RunningTask {
 public:
  /// Called once a task has ended, with the snapshot that says how; from the
  /// task's thread.
  using Ended = std::function<void(const Json& snapshot)>;
  void on_ended(Ended ended);

  /// Records `command` with its arguments as running. False, recording
  /// nothing, while another task runs.
  bool begin(std::string_view command, const Json& args);
  /// The latest report of the running task (`task` names the step: a restore
  /// with its safety backup reports both).
  void report(std::string_view task, const Progress& progress);
  /// Records the outcome and tells the listener.
  void finish(const Result<Json>& outcome);
  bool busy() const;

  /// Null before the first task; otherwise {"id" (1 for the first task of
  /// the process, then counting), "command", "args", "running",
  /// "progress" (the last report or null)} and, once ended, "ok" with
  /// "result" or "error".
  Json snapshot() const;

 private:
  Json snapshot_locked() const;
  mutable std::mutex mutex_;
  std::optional<Json> current_;
  bool running_ = false;
  std::uint64_t count_ = 0;
  Ended ended_;
};

}  // namespace vedo::commands
