/*
 * Looks up commands by name and runs them on JSON arguments, answering with a JSON result or an
 * error text. Each command has two steps: its prepare function checks the arguments on the calling
 * thread and returns a job, and the job does the work later from values it has captured. dispatch
 * joins the two, running the job at once or handing it to the task runner. For exclusive commands
 * it also keeps the context's running-task record: begun before the job is spawned, fed by its
 * progress reports and finished before the reply. ArgReader supplies the checks and their error
 * wording.
 */
#include "commands/commands.h"

#include <algorithm>

#include "archive/backup.h"
#include "archive/inspect.h"
#include "commands/library_commands.h"
#include "core/text.h"
#include "environment/extensions.h"
#include "environment/inventory.h"
#include "environment/messages.h"
#include "environment/process_control.h"
#include "environment/versions.h"
#include "restore/plan.h"
#include "restore/restore.h"

namespace vedo::commands {
namespace {

// Words a value for a type error: 5 becomes "integer `5`", while arrays and objects are named
// without their content.
std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "boolean `" + value.dump() + "`";
    case Json::value_t::string:
      // Replaces invalid UTF-8, on which dump would throw by default; an error message must not
      // fail over the very text it reports.
      return "string " + value.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::number_integer:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

// Turns an operation's outcome into the command's JSON result.
template <class T, class Convert>
Result<Json> to_reply(Result<T> outcome, Convert convert) {
  // `convert` runs on success only; an error passes through with its text unchanged.
  if (!outcome) return fail(std::move(outcome.error()));
  return convert(*outcome);
}

Result<Json> null_reply(Status outcome) {
  if (!outcome) return fail(std::move(outcome.error()));
  // Success without a value is told as JSON null.
  return Json(nullptr);
}

Result<Job> prepare_get_app_version(const Json&, const CommandContext&) {
  return Job([] { return Result<Json>(Json(std::string(kAppVersion))); });
}

Result<Job> prepare_get_cli_args(const Json&, const CommandContext& context) {
  return Job([args = context.cli_args] { return Result<Json>(Json(args)); });
}

// The window's backup or restore, running or last ended; null before the first.
Result<Job> prepare_get_running_task(const Json&, const CommandContext& context) {
  return Job([running = context.running] {
    return Result<Json>(running ? running->snapshot() : Json(nullptr));
  });
}

Result<Job> prepare_detect_su_versions(const Json&, const CommandContext&) {
  return Job(
      [] { return to_reply(env::detect_su_versions(), [](const auto& v) { return Json(v); }); });
}

Result<Job> prepare_calculate_env_size(const Json& args, const CommandContext&) {
  // Arguments are checked one after another before the job exists, so the first bad one is the one
  // reported and no work has begun.
  const ArgReader in(args, "calculate_env_size");
  auto version = in.string("suVersion");
  if (!version) return fail(version.error());
  auto plugins = in.boolean("backupPlugins");
  if (!plugins) return fail(plugins.error());
  auto shortcuts = in.boolean("backupShortcuts");
  if (!shortcuts) return fail(shortcuts.error());
  auto environment = in.boolean("backupEnv");
  if (!environment) return fail(environment.error());
  // Copies the Result objects themselves; dereferencing them inside is sound because each error
  // has already returned above.
  return Job([=] {
    return to_reply(env::calculate_env_size(*version, *plugins, *shortcuts, *environment),
                    [](const env::EnvStats& s) { return env::to_json(s); });
  });
}

// The reports of one operation, named by its task; nothing when no one listens.
std::function<void(const Progress&)> report_to(const ProgressSink& sink, std::string_view task) {
  // An empty function, rather than one that does nothing, lets the operation see that nobody
  // listens. The sink is copied, but `task` stays a view and must outlive the returned function;
  // the callers here pass literals.
  if (!sink) return {};
  return [sink, task](const Progress& p) { sink(task, p); };
}

Result<Job> prepare_create_backup(const Json& args, const CommandContext& context) {
  const ArgReader in(args, "create_backup");
  // Filled field by field as the arguments pass their checks; a failure drops the half-filled
  // request.
  archive::BackupRequest request;
  auto version = in.string("suVersion");
  if (!version) return fail(version.error());
  request.su_version = std::move(*version);
  auto plugins = in.boolean("backupPlugins");
  if (!plugins) return fail(plugins.error());
  request.plugins = *plugins;
  auto shortcuts = in.boolean("backupShortcuts");
  if (!shortcuts) return fail(shortcuts.error());
  request.shortcuts = *shortcuts;
  auto environment = in.boolean("backupEnv");
  if (!environment) return fail(environment.error());
  request.env = *environment;
  auto desc = in.string("desc");
  if (!desc) return fail(desc.error());
  request.description = std::move(*desc);
  auto output = in.string("outputPath");
  if (!output) return fail(output.error());
  request.output = utf8_to_path(*output);
  auto creator = in.string("creatorVersion");
  if (!creator) return fail(creator.error());
  request.creator_version = std::move(*creator);
  auto compress = in.boolean("useCompression");
  if (!compress) return fail(compress.error());
  request.compress = *compress;
  // The three counts are taken as the caller gives them; nothing is counted here.
  auto plugins_count = in.unsigned_integer("pluginsCount");
  if (!plugins_count) return fail(plugins_count.error());
  request.plugins_count = *plugins_count;
  auto shortcuts_count = in.unsigned_integer("shortcutsCount");
  if (!shortcuts_count) return fail(shortcuts_count.error());
  request.shortcuts_count = *shortcuts_count;
  auto env_count = in.unsigned_integer("envCount");
  if (!env_count) return fail(env_count.error());
  request.env_count = *env_count;
  // A missing or null list stays unset, which differs from an empty array: that is passed on as a
  // list without entries.
  auto extensions = in.optional_string_array("extensions");
  if (!extensions) return fail(extensions.error());
  request.extensions = std::move(*extensions);
  // The job takes over the request and copies the progress sink, since it may run after this
  // function and its context are gone.
  return Job([request = std::move(request), progress = context.progress] {
    return to_reply(archive::create_backup(request, report_to(progress, "backup")),
                    [](const std::string& s) { return Json(s); });
  });
}

Result<Job> prepare_read_backup_info(const Json& args, const CommandContext&) {
  auto path = ArgReader(args, "read_backup_info").string("filePath");
  if (!path) return fail(path.error());
  return Job([path = utf8_to_path(*path)] {
    return to_reply(archive::read_backup_info(path),
                    [](const archive::BackupInfo& info) { return archive::to_json(info); });
  });
}

Result<Job> prepare_show_in_folder(const Json& args, const CommandContext&) {
  auto path = ArgReader(args, "show_in_folder").string("path");
  if (!path) return fail(path.error());
  return Job([=] { return null_reply(env::show_in_folder(*path)); });
}

Result<Job> prepare_check_su_running(const Json&, const CommandContext&) {
  // A check that fails gives an error, not false, so "not running" and "could not tell" stay
  // apart.
  return Job([] { return to_reply(env::check_su_running(), [](bool b) { return Json(b); }); });
}

Result<Job> prepare_kill_su_process(const Json&, const CommandContext&) {
  return Job([] { return null_reply(env::kill_su_process()); });
}

// "extensions" (ids of the archive's items; absent: all) and
// "keepOtherExtensions" (absent: false), both optional.
Result<restore::ExtensionChoice> read_extension_choice(const ArgReader& in) {
  // Shared by execute_restore and plan_restore, so that the dry run reads the choice just as the
  // real one does.
  restore::ExtensionChoice choice;
  auto ids = in.optional_string_array("extensions");
  if (!ids) return fail(ids.error());
  choice.ids = std::move(*ids);
  auto keep = in.optional_boolean("keepOtherExtensions");
  if (!keep) return fail(keep.error());
  choice.keep_others = keep->value_or(false);
  return choice;
}

Result<Job> prepare_execute_restore(const Json& args, const CommandContext& context) {
  const ArgReader in(args, "execute_restore");
  auto path = in.string("filePath");
  if (!path) return fail(path.error());
  auto version = in.string("suVersion");
  if (!version) return fail(version.error());
  auto plugins = in.boolean("restorePlugins");
  if (!plugins) return fail(plugins.error());
  auto shortcuts = in.boolean("restoreShortcuts");
  if (!shortcuts) return fail(shortcuts.error());
  auto environment = in.boolean("restoreEnv");
  if (!environment) return fail(environment.error());
  auto choice = read_extension_choice(in);
  if (!choice) return fail(choice.error());
  return Job([path = utf8_to_path(*path), version = *version, plugins = *plugins,
              shortcuts = *shortcuts, environment = *environment, choice = std::move(*choice),
              progress = context.progress] {
    // The legacy package is looked up when the job runs, not while the arguments are checked.
    return to_reply(restore::execute_restore(path, version, plugins, shortcuts, environment,
                                             restore::configured_legacy_package(),
                                             report_to(progress, "restore"), choice),
                    [](const std::string& s) { return Json(s); });
  });
}

// A dry run of execute_restore with the same arguments; reads only.
Result<Job> prepare_plan_restore(const Json& args, const CommandContext&) {
  const ArgReader in(args, "plan_restore");
  restore::PlanRequest request;
  auto path = in.string("filePath");
  if (!path) return fail(path.error());
  request.archive = utf8_to_path(*path);
  auto version = in.string("suVersion");
  if (!version) return fail(version.error());
  request.su_version = std::move(*version);
  // Each key is paired with the request field it sets. Keys are checked in the order listed, and
  // the first bad one ends the loop with its error.
  for (auto [key, flag] :
       {std::pair{"restorePlugins", &request.plugins},
        std::pair{"restoreShortcuts", &request.shortcuts}, std::pair{"restoreEnv", &request.env}}) {
    auto value = in.boolean(key);
    if (!value) return fail(value.error());
    *flag = *value;
  }
  auto choice = read_extension_choice(in);
  if (!choice) return fail(choice.error());
  request.extensions = std::move(*choice);
  return Job([request = std::move(request)] {
    return to_reply(restore::plan_restore(request),
                    [](const restore::RestorePlan& plan) { return restore::to_json(plan); });
  });
}

// The items of a version's Plugins folder or of an archive's Plugins entries.
Result<Job> prepare_list_extensions(const Json& args, const CommandContext&) {
  // Gives the key that was used along with its value. The key is a view of one of these literals,
  // so it stays valid inside the job.
  auto source = ArgReader(args, "list_extensions").one_string_of("suVersion", "filePath");
  if (!source) return fail(source.error());
  return Job([source = std::move(*source)]() -> Result<Json> {
    // An archive is read directly; the checks below concern installed versions only.
    if (source.first == "filePath") {
      return to_reply(env::catalogue_archive(utf8_to_path(source.second)),
                      [](const env::ExtensionCatalogue& items) { return env::to_json(items); });
    }
    // A version that is not installed ends in an error here, before its folder is looked for.
    if (auto installed = env::require_installed(source.second); !installed) {
      return fail(installed.error());
    }
    const auto roaming = env::su_roaming_dir(source.second);
    if (!roaming) return fail(std::string(env::kNoRoaming));
    return env::to_json(env::catalogue_folder(*roaming / "Plugins"));
  });
}

// Whatever reads the disk or starts a program runs on the runner: a slow
// share or a hung process list must never stall the window's message loop.
constexpr Command kCommands[] = {
    {"get_app_version", Runs::inline_, prepare_get_app_version},
    {"get_cli_args", Runs::inline_, prepare_get_cli_args},
    {"detect_su_versions", Runs::task, prepare_detect_su_versions},
    {"calculate_env_size", Runs::task, prepare_calculate_env_size},
    {"create_backup", Runs::exclusive, prepare_create_backup},
    {"show_in_folder", Runs::task, prepare_show_in_folder},
    {"read_backup_info", Runs::task, prepare_read_backup_info},
    {"check_su_running", Runs::task, prepare_check_su_running},
    {"kill_su_process", Runs::task, prepare_kill_su_process},
    {"execute_restore", Runs::exclusive, prepare_execute_restore},
    {"plan_restore", Runs::task, prepare_plan_restore},
    {"list_extensions", Runs::task, prepare_list_extensions},
    {"get_running_task", Runs::inline_, prepare_get_running_task},
    {"get_library_settings", Runs::task, prepare_get_library_settings},
    {"set_library_settings", Runs::task, prepare_set_library_settings},
    {"propose_backup_path", Runs::task, prepare_propose_backup_path},
    {"list_library", Runs::task, prepare_list_library},
};

}  // namespace

// The table is a constant that lives as long as the program, so pointers into it, such as
// find_command returns, stay valid.
std::span<const Command> command_table() { return kCommands; }

const Command* find_command(std::string_view name) {
  const auto table = command_table();
  const auto it =
      std::find_if(table.begin(), table.end(), [&](const Command& c) { return c.name == name; });
  return it == table.end() ? nullptr : &*it;
}

// False means the name is unknown and `reply` was not called. In every other case the result is
// true, and the reply is either sent before returning or handed to the runner with the job.
bool dispatch(std::string_view name, const Json& args, const CommandContext& context,
              TaskRunner& runner, Reply reply) {
  const Command* command = find_command(name);
  if (command == nullptr) return false;
  // The record and its busy check apply when the command is exclusive and the context carries a
  // record.
  const bool recorded = command->runs == Runs::exclusive && context.running != nullptr;
  // Changed on a copy, so the caller's context keeps its own sink. This has to come before
  // prepare, because jobs copy the sink while they are being prepared.
  CommandContext own = context;
  if (recorded) {
    // The record sees every report too, so that a page loaded later can
    // show how far the task has come.
    own.progress = [running = context.running, sink = context.progress](
                       std::string_view task, const Progress& progress) {
      // The record is updated first, so a listener that asks for it during its own report finds
      // that report included.
      running->report(task, progress);
      if (sink) sink(task, progress);
    };
  }
  auto job = command->prepare(args, own);
  // Bad arguments are answered before begin is called, so such a call never marks the record as
  // busy.
  if (!job) {
    reply(fail(std::move(job.error())));
    return true;
  }
  if (command->runs == Runs::inline_) {
    // Runs on the calling thread, and the reply is sent before dispatch returns.
    reply((*job)());
    return true;
  }
  // Begun before the job is spawned, as its reports could otherwise reach a record that has not
  // started. When begin refuses, the prepared job is dropped without running and the caller gets
  // the busy message.
  if (recorded && !context.running->begin(name, args)) {
    reply(fail(std::string(kTaskBusyMessage)));
    return true;
  }
  // The job and the reply move into the function, since dispatch may return before it runs.
  // `running` is null for commands that are not recorded, which skips finish below.
  runner.spawn([job = std::move(*job), reply = std::move(reply),
                running = recorded ? context.running : nullptr] {
    Result<Json> outcome = job();
    // Recorded before the answer: a page that asks once it has its answer
    // never sees the task still running.
    if (running) running->finish(outcome);
    reply(std::move(outcome));
  });
  return true;
}

std::string not_found_message(std::string_view name) {
  // dispatch does not send this text; it returns false for an unknown name and leaves the answer
  // to its caller.
  return "Command " + std::string(name) + " not found";
}

Result<const Json*> ArgReader::find(std::string_view key) const {
  // Arguments that are not an object, such as null, count as having no keys. The pointer returned
  // leads into the caller's JSON and is valid only while that lives.
  if (args_.is_object()) {
    const auto it = args_.find(std::string(key));
    if (it != args_.end()) return &*it;
  }
  // A missing "desc" reads: invalid args `desc` for command `create_backup`: command create_backup
  // missing required key desc.
  const std::string k(key), c(command_);
  return fail("invalid args `" + k + "` for command `" + c + "`: command " + c +
              " missing required key " + k);
}

std::string ArgReader::mismatch(std::string_view key, const Json& value,
                                std::string_view expected) const {
  // With "suVersion" given as 2024 the text ends: invalid type: integer `2024`, expected a string.
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command_) +
         "`: invalid type: " + describe(value) + ", expected " + std::string(expected);
}

Result<std::string> ArgReader::string(std::string_view key) const {
  auto value = find(key);
  if (!value) return fail(value.error());
  // A key that is present but null is a type error here, not a missing key; only the optional
  // readers take null as absent.
  if (!(*value)->is_string()) return fail(mismatch(key, **value, "a string"));
  return (*value)->get<std::string>();
}

Result<bool> ArgReader::boolean(std::string_view key) const {
  auto value = find(key);
  if (!value) return fail(value.error());
  // Nothing is converted: 0, 1 and "true" are all refused.
  if (!(*value)->is_boolean()) return fail(mismatch(key, **value, "a boolean"));
  return (*value)->get<bool>();
}

Result<std::optional<std::string>> ArgReader::optional_string(std::string_view key) const {
  auto value = find(key);
  // A missing key is the only way find fails, so its error can be dropped here. A value of the
  // wrong type is still an error, optional or not.
  if (!value || (*value)->is_null()) return std::optional<std::string>();
  if (!(*value)->is_string()) return fail(mismatch(key, **value, "a string"));
  return std::optional<std::string>((*value)->get<std::string>());
}

Result<std::optional<bool>> ArgReader::optional_boolean(std::string_view key) const {
  auto value = find(key);
  if (!value || (*value)->is_null()) return std::optional<bool>();
  if (!(*value)->is_boolean()) return fail(mismatch(key, **value, "a boolean"));
  return std::optional<bool>((*value)->get<bool>());
}

Result<std::optional<std::vector<std::string>>> ArgReader::optional_string_array(
    std::string_view key) const {
  using Strings = std::optional<std::vector<std::string>>;
  auto value = find(key);
  // Absent and null give no list, while [] gives an empty one; callers can tell them apart.
  if (!value || (*value)->is_null()) return Strings();
  if (!(*value)->is_array()) return fail(mismatch(key, **value, "a sequence"));
  std::vector<std::string> items;
  for (const Json& item : **value) {
    // One item that is not a string fails the whole array. The message describes the item but
    // names the array's key, not the position.
    if (!item.is_string()) return fail(mismatch(key, item, "a string"));
    items.push_back(item.get<std::string>());
  }
  return Strings(std::move(items));
}

Result<std::pair<std::string_view, std::string>> ArgReader::one_string_of(
    std::string_view first, std::string_view second) const {
  // Null counts as absent: {"suVersion": null, "filePath": "a.vyr"} gives the pair "filePath",
  // "a.vyr". An empty string counts as given.
  auto a = optional_string(first);
  if (!a) return fail(a.error());
  auto b = optional_string(second);
  if (!b) return fail(b.error());
  const std::string c(command_);
  // Two values are refused rather than ranked, so a caller never gets an answer about the source
  // it did not mean. The error is filed under the second key; when both are missing, under the
  // first.
  if (*a && *b) {
    return fail("invalid args `" + std::string(second) + "` for command `" + c + "`: command " +
                c + " takes " + std::string(first) + " or " + std::string(second) +
                ", not both");
  }
  // The key returned is the caller's own view, not a copy, so it lives as long as the text passed
  // in.
  if (*a) return std::pair{first, std::move(**a)};
  if (*b) return std::pair{second, std::move(**b)};
  return fail("invalid args `" + std::string(first) + "` for command `" + c + "`: command " + c +
              " missing required key " + std::string(first) + " or " + std::string(second));
}

Result<std::uint64_t> ArgReader::unsigned_integer(std::string_view key) const {
  auto value = find(key);
  if (!value) return fail(value.error());
  // json_unsigned decides which numbers qualify; a value it refuses is reported as a type error
  // that expects u64.
  auto number = json_unsigned(**value);
  if (!number) return fail(mismatch(key, **value, "u64"));
  return *number;
}

}  // namespace vedo::commands
