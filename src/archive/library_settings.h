// The backup library's settings: where the library lies, how many automatic
// backups are kept, and whether, how often and of which versions they are
// taken. Kept in one small JSON file in the tool's per-user folder; the
// scheduled task follows what is saved there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "environment/schedule.h"

namespace vedo::archive {

/// How many automatic backups of one version a computer may be told to keep.
inline constexpr std::uint64_t kMinKeepAutoBackups = 1;
inline constexpr std::uint64_t kMaxKeepAutoBackups = 1000;

struct LibrarySettings {
  /// Absolute; default_library_folder() unless the user chose another.
  std::filesystem::path library_folder;
  std::uint64_t keep_auto_backups = 10;
  bool auto_backup = false;
  env::ScheduleInterval interval = env::ScheduleInterval::daily;
  /// The versions backed up automatically; empty for every installed version.
  std::vector<std::string> auto_backup_versions;

  bool operator==(const LibrarySettings&) const = default;
  /// The same task: on or off alike, and when on, the same interval and versions.
  bool same_schedule(const LibrarySettings& other) const;
};

/// The settings nobody changed. The library folder is empty when the system
/// gives no documents folder.
LibrarySettings default_library_settings();

/// The settings saved in `file`. Lenient: a missing or unreadable file, or
/// one that is not JSON, gives the defaults, and each member that is missing
/// or not a value check_library_settings takes gives its default alone.
LibrarySettings read_library_settings(const std::filesystem::path& file);

/// Why `settings` can't be saved (zh-CN), naming the value: a library folder
/// that is empty or not absolute, a count outside 1..1000, a version name a
/// scheduled command line can't carry, or one named twice.
Status check_library_settings(const LibrarySettings& settings);

/// Writes `settings` to `file` in one step (a temporary file renamed over
/// it), keeping members of the file it does not know. The folder is made
/// when missing. Failure: the system's error text after the step.
Status save_library_settings(const std::filesystem::path& file, const LibrarySettings& settings);

/// "settings.json" in the tool's per-user folder.
Result<std::filesystem::path> default_library_settings_file();

/// The settings saved in default_library_settings_file(), read as
/// read_library_settings reads them; the defaults when there is no such file.
LibrarySettings current_library_settings();

/// "daily" / "weekly", as the settings file and the page spell them.
std::string_view to_string(env::ScheduleInterval interval);
/// Nothing for any other text.
std::optional<env::ScheduleInterval> parse_interval(std::string_view text);

/// The five members in camelCase: libraryFolder, keepAutoBackups,
/// autoBackup, autoBackupInterval, autoBackupVersions.
Json to_json(const LibrarySettings& settings);

/// What changing the settings does to the system's scheduler.
struct ScheduleTarget {
  /// The vyr program the task starts (absolute).
  std::filesystem::path program;
  env::Scheduler scheduler = env::kSystemScheduler;
};

/// The vyr program installed beside the running program, and the system's
/// scheduler. Failure: the system's error text.
Result<ScheduleTarget> system_schedule_target();

/// What the system's scheduler says about the automatic backup.
struct SchedulerState {
  /// "schtasks" or "systemd"; none when the system has no scheduler the tool
  /// can use.
  std::optional<std::string> name;
  /// The task is registered.
  bool registered = false;
  /// Why there is no scheduler, or that the task the settings turn on is
  /// missing from it (zh-CN); none when all is as the settings say.
  std::optional<std::string> note;
};

/// Asks the scheduler (starting its tool) whether the task is there.
SchedulerState scheduler_state(const LibrarySettings& settings,
                               env::Scheduler scheduler = env::kSystemScheduler);

/// Saves `wanted` (checked first) in `file`. When its automatic backup
/// differs from the saved one, or `reschedule` says so, the scheduled task
/// is brought in line before anything is saved: registered (replacing the
/// former one) when on, removed when off. When the scheduler refuses,
/// nothing is saved and the failure says why; when the save fails after the
/// task changed, the task is put back as the saved settings have it.
Status apply_library_settings(const std::filesystem::path& file, const LibrarySettings& wanted,
                              const ScheduleTarget& target, bool reschedule = false);

}  // namespace vedo::archive
