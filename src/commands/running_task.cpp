/*
 * Holds the latest task as one JSON object behind a mutex: begin() claims the slot, report()
 * overwrites the progress, and finish() frees the slot and passes a copy to the listener. An ended
 * task stays readable until the next begin() replaces it.
 */
#include "commands/running_task.h"

#include <utility>

namespace vedo::commands {

void RunningTask::on_ended(Ended ended) {
  const std::lock_guard lock(mutex_);
  ended_ = std::move(ended);
}

bool RunningTask::begin(std::string_view command, const Json& args) {
  const std::lock_guard lock(mutex_);
  if (running_) return false;
  running_ = true;
  // A refused call has returned by now and uses up no id. Assigning a whole new object also drops
  // the last task's "ok", "result" and "error".
  current_ = Json{{"id", ++count_},
                  {"command", std::string(command)},
                  {"args", args},
                  {"progress", nullptr}};
  return true;
}

void RunningTask::report(std::string_view task, const Progress& progress) {
  const std::lock_guard lock(mutex_);
  if (running_ && current_) (*current_)["progress"] = progress_json(task, progress);
}

void RunningTask::finish(const Result<Json>& outcome) {
  Json snapshot;
  Ended ended;
  {
    const std::lock_guard lock(mutex_);
    // A repeated finish() stops here, so an outcome is reported once.
    if (!running_ || !current_) return;
    running_ = false;
    (*current_)["ok"] = outcome.has_value();
    if (outcome) {
      (*current_)["result"] = *outcome;
    } else {
      (*current_)["error"] = outcome.error();
    }
    snapshot = snapshot_locked();
    ended = ended_;
  }
  // Outside the lock: the listener may ask for the snapshot again.
  if (ended) ended(snapshot);
}

bool RunningTask::busy() const {
  const std::lock_guard lock(mutex_);
  return running_;
}

Json RunningTask::snapshot() const {
  const std::lock_guard lock(mutex_);
  return snapshot_locked();
}

Json RunningTask::snapshot_locked() const {
  if (!current_) return Json(nullptr);
  Json out = *current_;
  out["running"] = running_;
  return out;
}

}  // namespace vedo::commands
