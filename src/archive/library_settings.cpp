/*
 * Reads, checks and writes the library settings, and moves the system's scheduled task along with
 * them. Reading and saving share the same folder and version checks but react differently: a
 * failed check makes the reader keep a default and makes apply_library_settings refuse. Applying
 * runs in a fixed order (check, compare with the saved file, schedule, save), and the saved
 * schedule is brought back when the last step fails. Nothing is cached here, so the file on disk
 * is the only memory between calls.
 */
#include "archive/library_settings.h"

#include <algorithm>
#include <optional>
#include <span>
#include <system_error>

#include "archive/library.h"
#include "archive/messages.h"
#include "archive/retention.h"
#include "core/text.h"
#include "environment/messages.h"
#include "platform/file.h"
#include "platform/lock.h"
#include "platform/user_folders.h"

namespace vedo::archive {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSettingsFileName = "settings.json";
// These spellings are the file format: the reader looks them up and to_json writes them. After
// renaming one, existing files would read as the default for it, and the old member would stay
// behind as an unknown one.
constexpr std::string_view kKeyFolder = "libraryFolder";
constexpr std::string_view kKeyKeep = "keepAutoBackups";
constexpr std::string_view kKeyAuto = "autoBackup";
constexpr std::string_view kKeyInterval = "autoBackupInterval";
constexpr std::string_view kKeyVersions = "autoBackupVersions";

// Empty is tested first because an empty path is not absolute either and would otherwise get the
// second message.
Status check_folder(const fs::path& folder) {
  if (folder.empty()) return fail(std::string(kLibraryFolderNotSet));
  // A relative folder would mean another place for every program that
  // starts in another folder, the scheduler's task among them.
  if (!folder.is_absolute() || !path_is_unicode(folder))
    return fail(failure_text(kLibraryFolderNotAbsolute, path_to_utf8(folder)));
  return {};
}

// The scheduler's own argument builder decides whether the names fit on a command line; only its
// error is used here, not the arguments it builds.
Status check_versions(const std::vector<std::string>& versions) {
  if (auto args = env::auto_backup_arguments(versions); !args) return fail(args.error());
  // Each name is looked for among those before it. In {2024, 2023, 2024} the search for the last
  // one stops at index 0, which is not `it`, so 2024 is reported; for a new name find returns its
  // end bound, which is `it` itself.
  for (auto it = versions.begin(); it != versions.end(); ++it)
    if (std::find(versions.begin(), it, *it) != it)
      return fail(failure_text(kVersionTwice, sanitize_utf8(*it)));
  return {};
}

// Points into `root`, so the result is good only while `root` lives unchanged. A member holding
// JSON null gives a pointer, not nullptr; the callers' tests of the value turn it down.
const Json* member(const Json& root, std::string_view key) {
  if (!root.is_object()) return nullptr;
  const auto it = root.find(key);
  return it == root.end() ? nullptr : &*it;
}

// All or nothing: one item that is no string, as in ["2024", 7], gives up the whole list. An empty
// array gives an empty list, which is a valid choice and not the same as nullopt.
std::optional<std::vector<std::string>> string_list(const Json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<std::string> list;
  for (const Json& item : value) {
    if (!item.is_string()) return std::nullopt;
    list.push_back(item.get<std::string>());
  }
  return list;
}

// Serves both for the wanted settings and, after a failed save, for the saved ones. The off case
// returns before the program is looked at, so the task can be removed even when vyr is gone.
Status bring_schedule_to(const LibrarySettings& settings, const ScheduleTarget& target) {
  if (!settings.auto_backup) return env::remove_auto_backup(target.scheduler);
  // A task that starts nothing would fail every day where nobody sees it.
  std::error_code ec;
  // With an error_code a failed lookup gives false instead of throwing, and is reported as a
  // missing program.
  if (!fs::is_regular_file(target.program, ec))
    return fail(failure_text(kNoVyrProgram, path_to_utf8(target.program)));
  return env::register_auto_backup({.interval = settings.interval,
                                    .versions = settings.auto_backup_versions,
                                    .program = target.program},
                                   target.scheduler);
}

}  // namespace

// When both are off, interval and versions don't count, since they only shape a task that is on.
// Versions compare in order: {2024, 2023} and {2023, 2024} are different schedules and lead to a
// new registration.
bool LibrarySettings::same_schedule(const LibrarySettings& other) const {
  if (auto_backup != other.auto_backup) return false;
  return !auto_backup ||
         (interval == other.interval && auto_backup_versions == other.auto_backup_versions);
}

LibrarySettings default_library_settings() {
  LibrarySettings settings;
  settings.keep_auto_backups = kDefaultRetention;
  // A failed lookup is passed over and leaves the path empty; check_folder refuses that, so such
  // defaults can be read but don't pass the check before a save.
  if (auto folder = default_library_folder()) settings.library_folder = std::move(*folder);
  return settings;
}

LibrarySettings read_library_settings(const fs::path& file) {
  LibrarySettings settings = default_library_settings();
  auto text = platform::read_whole_file(file);
  if (!text) return settings;
  auto root = parse_json_strict(*text);
  if (!root || !root->is_object()) return settings;
  if (const Json* folder = member(*root, kKeyFolder); folder && folder->is_string()) {
    const fs::path path = utf8_to_path(folder->get<std::string>());
    // A Status is true on success, so the folder is taken only when the check found nothing wrong.
    if (check_folder(path)) settings.library_folder = path;
  }
  if (const Json* keep = member(*root, kKeyKeep)) {
    const auto n = json_unsigned(*keep);
    // Out of range is dropped, not clamped: 1001 gives the default, not 1000.
    if (n && *n >= kMinKeepAutoBackups && *n <= kMaxKeepAutoBackups)
      settings.keep_auto_backups = *n;
  }
  if (const Json* on = member(*root, kKeyAuto); on && on->is_boolean())
    settings.auto_backup = on->get<bool>();
  if (const Json* interval = member(*root, kKeyInterval); interval && interval->is_string()) {
    if (auto parsed = parse_interval(interval->get<std::string>())) settings.interval = *parsed;
  }
  if (const Json* versions = member(*root, kKeyVersions)) {
    auto list = string_list(*versions);
    // One bad or repeated name drops the list as a whole, and the empty default then stands for
    // every installed version.
    if (list && check_versions(*list)) settings.auto_backup_versions = std::move(*list);
  }
  return settings;
}

// Stops at the first problem, so a value with several gives one message, the folder's before the
// count's before the versions'.
Status check_library_settings(const LibrarySettings& settings) {
  if (auto checked = check_folder(settings.library_folder); !checked) return checked;
  if (settings.keep_auto_backups < kMinKeepAutoBackups ||
      settings.keep_auto_backups > kMaxKeepAutoBackups)
    return fail(failure_text(kBadKeepCount, std::to_string(settings.keep_auto_backups)));
  return check_versions(settings.auto_backup_versions);
}

// Checks nothing itself: a value the reader turns down would be written and then read back as its
// default. Callers check first, as apply_library_settings does.
Status save_library_settings(const fs::path& file, const LibrarySettings& settings) {
  // Members another build wrote stay: an older program saving its settings
  // must not take a newer one's away.
  Json root = Json::object();
  // A missing file and one that holds no JSON object both leave `root` empty, so a broken file is
  // replaced instead of blocking the save.
  if (auto text = platform::read_whole_file(file)) {
    if (auto parsed = parse_json_strict(*text); parsed && parsed->is_object())
      root = std::move(*parsed);
  }
  const Json members = to_json(settings);
  for (const auto& [key, value] : members.items()) root[key] = value;
  if (auto made = platform::make_directories(file.parent_path()); !made)
    return fail(failure_text(kCannotSaveSettings, made.error()));
  const std::string text = write_json(root) + "\n";
  if (auto done = platform::replace_file_contents(file, std::as_bytes(std::span(text))); !done)
    return fail(failure_text(kCannotSaveSettings, done.error()));
  return {};
}

Result<fs::path> default_library_settings_file() {
  const auto folder = platform::tool_data_folder();
  if (!folder) return fail(std::string(env::kNoToolFolder));
  return *folder / kSettingsFileName;
}

// Without a tool folder the caller gets the defaults and isn't told that no file could be looked
// for.
LibrarySettings current_library_settings() {
  auto file = default_library_settings_file();
  return file ? read_library_settings(*file) : default_library_settings();
}

Result<ScheduleTarget> system_schedule_target() {
  auto program = platform::program_beside_this_one("vyr");
  if (!program) return fail(failure_text(kNoVyrProgram, program.error()));
  return ScheduleTarget{std::move(*program), env::kSystemScheduler};
}

// Both early returns leave `name` empty with the reason in `note`, which tells "no scheduler" from
// "not registered". After them a note means a mismatch: on without a task, or off with one left
// over.
SchedulerState scheduler_state(const LibrarySettings& settings, env::Scheduler scheduler) {
  SchedulerState state;
  auto status = env::query_auto_backup(scheduler);
  if (!status) {
    state.note = status.error();
    return state;
  }
  if (!status->available) {
    state.note = status->message;
    return state;
  }
  state.name = scheduler == env::Scheduler::schtasks ? "schtasks" : "systemd";
  state.registered = status->registered;
  if (settings.auto_backup && !state.registered) state.note = std::string(kScheduledTaskMissing);
  if (!settings.auto_backup && state.registered) state.note = std::string(kScheduledTaskLeftOver);
  return state;
}

std::string_view to_string(env::ScheduleInterval interval) {
  return interval == env::ScheduleInterval::weekly ? "weekly" : "daily";
}

// Exact and case-sensitive: "Weekly" gives nothing. It must stay the inverse of to_string, or a
// saved interval would not read back.
std::optional<env::ScheduleInterval> parse_interval(std::string_view text) {
  if (text == "daily") return env::ScheduleInterval::daily;
  if (text == "weekly") return env::ScheduleInterval::weekly;
  return std::nullopt;
}

Json to_json(const LibrarySettings& settings) {
  Json out = Json::object();
  out[std::string(kKeyFolder)] = path_to_utf8(settings.library_folder);
  out[std::string(kKeyKeep)] = settings.keep_auto_backups;
  out[std::string(kKeyAuto)] = settings.auto_backup;
  out[std::string(kKeyInterval)] = to_string(settings.interval);
  out[std::string(kKeyVersions)] = settings.auto_backup_versions;
  return out;
}

Status apply_library_settings(const fs::path& file, const LibrarySettings& wanted,
                              const ScheduleTarget& target, bool reschedule) {
  if (auto checked = check_library_settings(wanted); !checked) return checked;
  // Must be read before the save overwrites it: it shows whether the schedule changes and is what
  // a failed save goes back to. With no file yet it holds the defaults, automatic backup off, so a
  // first save that leaves it off doesn't touch the scheduler.
  const LibrarySettings saved = read_library_settings(file);
  const bool schedule_changes = reschedule || !wanted.same_schedule(saved);
  if (schedule_changes) {
    if (auto done = bring_schedule_to(wanted, target); !done) return done;
  }
  // The result of putting the task back is dropped, so the caller hears of the failed save.
  if (auto done = save_library_settings(file, wanted); !done) {
    // The task follows the file: back to what the file still says.
    if (schedule_changes) (void)bring_schedule_to(saved, target);
    return done;
  }
  return {};
}

}  // namespace vedo::archive
