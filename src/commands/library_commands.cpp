/*
 * Turns the JSON arguments of the library commands into jobs. Arguments are read and checked while
 * a command is being prepared, so a bad one fails before any job exists; disk and scheduler are
 * touched when the job runs. A job owns the values it captured and looks up the saved settings for
 * itself, so a listing or a proposal uses the folder in force at that moment. Both settings
 * commands answer through the same function, which adds what the system offers to what is stored.
 */
#include "commands/library_commands.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "archive/library.h"
#include "archive/library_settings.h"
#include "archive/messages.h"
#include "core/text.h"

namespace vedo::commands {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBadInterval = "自动备份间隔应为 daily 或 weekly:";

// Gives a missing key the wording that the argument reader uses for its required keys, for a value
// that can only be read as optional here. The tests compare the whole text.
std::string missing_key(std::string_view command, std::string_view key) {
  const std::string c(command), k(key);
  return "invalid args `" + k + "` for command `" + c + "`: command " + c +
         " missing required key " + k;
}

// The settings as the page sends them: every member required, values checked
// by check_library_settings, with its Chinese texts.
Result<archive::LibrarySettings> read_settings(const Json& args) {
  constexpr std::string_view kCommand = "set_library_settings";
  const ArgReader in(args, kCommand);
  archive::LibrarySettings settings;
  // Keys are read one by one and the first failure ends the reading, so empty arguments report
  // libraryFolder and nothing else.
  auto folder = in.string("libraryFolder");
  if (!folder) return fail(folder.error());
  settings.library_folder = utf8_to_path(*folder);
  // Only the type is settled here: -1 is refused at once, while 0 gets through and is turned down
  // by the range check at the end.
  auto keep = in.unsigned_integer("keepAutoBackups");
  if (!keep) return fail(keep.error());
  settings.keep_auto_backups = *keep;
  auto on = in.boolean("autoBackup");
  if (!on) return fail(on.error());
  settings.auto_backup = *on;
  auto interval_text = in.string("autoBackupInterval");
  if (!interval_text) return fail(interval_text.error());
  // Two layers to unwrap: the outer result fails on a wrong type, the inner optional is empty when
  // the key is absent. Absence is an error here, unlike an empty array, which goes on to the
  // checks.
  auto versions = in.optional_string_array("autoBackupVersions");
  if (!versions) return fail(versions.error());
  if (!*versions) return fail(missing_key(kCommand, "autoBackupVersions"));
  settings.auto_backup_versions = std::move(**versions);
  // Parsed only after all keys were read, so a missing key is reported ahead of a bad interval
  // such as "hourly".
  const auto interval = archive::parse_interval(*interval_text);
  if (!interval) return fail(failure_text(kBadInterval, sanitize_utf8(*interval_text)));
  settings.interval = *interval;
  if (auto checked = archive::check_library_settings(settings); !checked)
    return fail(checked.error());
  return settings;
}

// Whatever the system can't offer becomes null in the answer instead of failing it, so the
// settings can still be shown without a default folder or a scheduler.
Json answer_for(const archive::LibrarySettings& settings) {
  Json out = archive::to_json(settings);
  const auto fallback = archive::default_library_folder();
  out["defaultLibraryFolder"] = fallback ? Json(path_to_utf8(*fallback)) : Json();
  const auto state = archive::scheduler_state(settings);
  out["scheduler"] = state.name ? Json(*state.name) : Json();
  out["schedulerNote"] = state.note ? Json(*state.note) : Json();
  return out;
}

Result<Json> set_settings(const archive::LibrarySettings& wanted) {
  // The file and the schedule target are both found before anything is changed; a failure of
  // either leaves settings and task as they were.
  auto file = archive::default_library_settings_file();
  if (!file) return fail(file.error());
  auto target = archive::system_schedule_target();
  if (!target) return fail(target.error());
  // A task removed or left behind outside the tool is brought in line too,
  // as the settings' note tells the user.
  const auto state =
      archive::scheduler_state(archive::read_library_settings(*file), target->scheduler);
  // Compares the real task with the wanted setting, not with the saved one. With the backup saved
  // as on, still wanted on, and the task deleted by hand, registered is false and wanted true, so
  // this is true although no setting changed. Without a scheduler it stays false.
  const bool out_of_line = state.name && state.registered != wanted.auto_backup;
  if (auto done = archive::apply_library_settings(*file, wanted, *target, out_of_line); !done)
    return fail(done.error());
  // Read back from the file, so the answer shows what was stored and not merely what was asked
  // for.
  return answer_for(archive::read_library_settings(*file));
}

// An empty folder in the settings means that none could be determined. It becomes an error here,
// so that callers don't go on to build paths from an empty one.
Result<fs::path> library_folder() {
  const auto settings = archive::current_library_settings();
  if (settings.library_folder.empty()) return fail(std::string(archive::kNoDocumentsFolder));
  return settings.library_folder;
}

}  // namespace

Json library_settings_answer() { return answer_for(archive::current_library_settings()); }

Result<Job> prepare_get_library_settings(const Json&, const CommandContext&) {
  return Job([] { return Result<Json>(library_settings_answer()); });
}

Result<Job> prepare_set_library_settings(const Json& args, const CommandContext&) {
  auto settings = read_settings(args);
  if (!settings) return fail(settings.error());
  return Job([settings = std::move(*settings)] { return set_settings(settings); });
}

Result<Job> prepare_propose_backup_path(const Json& args, const CommandContext&) {
  auto version = ArgReader(args, "propose_backup_path").string("suVersion");
  if (!version) return fail(version.error());
  return Job([version = std::move(*version)]() -> Result<Json> {
    auto folder = library_folder();
    if (!folder) return fail(folder.error());
    // The library is the tool's own folder: made here, so that a backup to
    // the proposed path works on a first run too.
    if (auto made = archive::make_library_folder(*folder); !made) return fail(made.error());
    // A name counts as taken once a file has it; proposing one reserves nothing.
    const auto path = archive::unused_backup_path(*folder, version, archive::this_computer_name(),
                                                  std::chrono::system_clock::now());
    return Json(path_to_utf8(path));
  });
}

Result<Job> prepare_list_library(const Json& args, const CommandContext&) {
  auto recent = ArgReader(args, "list_library").optional_string_array("recent");
  if (!recent) return fail(recent.error());
  std::vector<fs::path> paths;
  // Only whole paths: a relative one would mean a different file for every
  // process that starts in another folder.
  for (const auto& text : recent->value_or(std::vector<std::string>{})) {
    // A relative path is skipped without an error, so one odd entry doesn't spoil the listing.
    if (fs::path path = utf8_to_path(text); path.is_absolute()) paths.push_back(std::move(path));
  }
  return Job([paths = std::move(paths)]() -> Result<Json> {
    auto folder = library_folder();
    if (!folder) return fail(folder.error());
    // Without a per-user folder for the cache the list is read whole each time.
    const auto cache = archive::default_library_cache_file();
    auto entries = cache ? archive::list_library_cached(*folder, paths, *cache)
                         : archive::list_library(*folder, paths);
    if (!entries) return fail(entries.error());
    return archive::library_to_json(*folder, *entries);
  });
}

}  // namespace vedo::commands
