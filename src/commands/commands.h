// The commands the page may call: one table of names, how each runs, and how
// its arguments are read. No window code lives here.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/progress.h"
#include "commands/running_task.h"
#include "core/json.h"
#include "core/result.h"
#include "vedo/version.h"

namespace vedo::commands {

inline constexpr std::string_view kAppVersion = kVersion;

/// inline_: on the caller's thread, for answers that touch nothing outside
/// the process. task: on the runner, for work that reads files or starts
/// programs. exclusive: a task that runs alone (a backup or a restore): the
/// context's RunningTask records it and refuses a second one.
enum class Runs { inline_, task, exclusive };

/// What the process that runs the commands (the window or vyr) knows of its start.
struct CommandContext {
  std::vector<std::string> cli_args;
  /// Where backups and restores report their progress; empty when nobody
  /// listens. Called from the task's thread.
  ProgressSink progress;
  /// The window's record of its backup or restore; null where one process
  /// runs one command (vyr), so nothing is recorded or refused there.
  std::shared_ptr<RunningTask> running = nullptr;
};

/// The operation with its arguments already read; runs on the thread the
/// dispatcher chooses.
using Job = std::function<Result<Json>()>;
/// Reads a command's arguments in table order; the first problem fails the call.
using Prepare = Result<Job> (*)(const Json& args, const CommandContext& context);

struct Command {
  std::string_view name;
  Runs runs;
  Prepare prepare;
};

std::span<const Command> command_table();
/// The row whose name equals `name` exactly (case-sensitive), or null.
const Command* find_command(std::string_view name);

/// Runs task commands somewhere other than the calling thread.
class TaskRunner {
 public:
  virtual ~TaskRunner() = default;
  virtual void spawn(std::function<void()> work) = 0;
};

using Reply = std::function<void(Result<Json>)>;

/// Routes one call. False when the name is not in the table: nothing ran and
/// the caller answers with not_found_message. Otherwise `reply` is called
/// exactly once, inline or from the task.
bool dispatch(std::string_view name, const Json& args, const CommandContext& context,
              TaskRunner& runner, Reply reply);

/// "Command {} not found".
std::string not_found_message(std::string_view name);

/// Reads typed arguments with the commands' own error texts.
class ArgReader {
 public:
  ArgReader(const Json& args, std::string_view command) : args_(args), command_(command) {}
  Result<std::string> string(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  Result<std::uint64_t> unsigned_integer(std::string_view key) const;
  /// Optional members: a missing or null member is none.
  Result<std::optional<std::string>> optional_string(std::string_view key) const;
  Result<std::optional<bool>> optional_boolean(std::string_view key) const;
  Result<std::optional<std::vector<std::string>>> optional_string_array(
      std::string_view key) const;
  /// Exactly one of two optional strings: the key given and its value.
  /// Neither fails as a missing `first`; both fail naming `second`.
  Result<std::pair<std::string_view, std::string>> one_string_of(std::string_view first,
                                                                 std::string_view second) const;

 private:
  Result<const Json*> find(std::string_view key) const;
  std::string mismatch(std::string_view key, const Json& value, std::string_view expected) const;
  const Json& args_;
  std::string_view command_;
};

}  // namespace vedo::commands
