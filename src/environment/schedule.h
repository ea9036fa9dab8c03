// The automatic backup's place in the system's own task scheduler: a task
// of this user that runs `vyr backup --auto [VERSION ...]` every day or every
// week. Windows: schtasks (no administrator rights needed). Linux: a systemd
// user timer, where the user's service manager runs.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace vedo::env {

enum class ScheduleInterval { daily, weekly };

enum class Scheduler { schtasks, systemd_user };

/// The scheduler of the system this build runs on.
#ifdef _WIN32
inline constexpr Scheduler kSystemScheduler = Scheduler::schtasks;
#else
inline constexpr Scheduler kSystemScheduler = Scheduler::systemd_user;
#endif

/// The task's name in the Windows task scheduler.
inline constexpr std::string_view kTaskName = "澄岚 SketchUp 自动备份";
/// The systemd user units (in the user's systemd/user configuration folder).
inline constexpr std::string_view kTimerUnit = "vedozerud-auto-backup.timer";
inline constexpr std::string_view kServiceUnit = "vedozerud-auto-backup.service";
/// The time of day a Windows task starts ("HH:MM"), a time most office
/// computers are on.
inline constexpr std::string_view kStartTime = "12:30";

struct ScheduleRequest {
  ScheduleInterval interval = ScheduleInterval::daily;
  /// The versions to back up; empty for every installed version.
  std::vector<std::string> versions;
  /// The command-line program (absolute path) that the task starts.
  std::filesystem::path program;
};

struct ScheduleStatus {
  /// The system has a scheduler the tool can use.
  bool available = false;
  /// The task is registered (and, for systemd, enabled).
  bool registered = false;
  /// Why the scheduler is not available; empty otherwise.
  std::string message;
};

/// What the task passes the program: "backup", "--auto", then the versions.
/// Fails for a version that is not plain letters, digits, "." and "-" (the
/// task's command line is one text that the scheduler splits again).
Result<std::vector<std::string>> auto_backup_arguments(const std::vector<std::string>& versions);

/// Registers the task, replacing one registered before.
Status register_auto_backup(const ScheduleRequest& request, Scheduler scheduler = kSystemScheduler);
/// Removes the task; succeeds when there is none.
Status remove_auto_backup(Scheduler scheduler = kSystemScheduler);
/// Whether the scheduler is there and the task is registered.
Result<ScheduleStatus> query_auto_backup(Scheduler scheduler = kSystemScheduler);

/// The folder for systemd user units: XDG_CONFIG_HOME or ~/.config, then
/// "systemd/user".
Result<std::filesystem::path> systemd_user_unit_folder();

}  // namespace vedo::env
