// `vyr library`, `vyr backup --auto` and `vyr schedule`: the backup library
// from the command line, and the automatic backup the system's scheduler
// starts (the scheduled task runs exactly `vyr backup --auto [VERSION ...]`).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/auto_backup_state.h"
#include "archive/backup.h"
#include "archive/library.h"
#include "archive/library_settings.h"
#include "archive/messages.h"
#include "archive/retention.h"
#include "cli/messages.h"
#include "cli/subcommands.h"
#include "cli/table.h"
#include "cli/usage.h"
#include "commands/commands.h"
#include "core/readable_time.h"
#include "core/text.h"
#include "environment/inventory.h"
#include "environment/messages.h"
#include "environment/version_lock.h"
#include "environment/versions.h"
#include "platform/file.h"
#include "platform/recycle.h"

namespace vedo::cli {
namespace {

namespace fs = std::filesystem;

// The switch has no default, so a compiler can warn when a new ArchiveState isn't handled. A value
// outside the enumerators falls through to the last return and reads as damaged. Only a restorable
// archive is told apart as automatic or not.
std::string state_text(const archive::LibraryEntry& entry) {
  switch (entry.state) {
    case archive::ArchiveState::ok:
      return entry.automatic() ? "可恢复（自动备份）" : "可恢复";
    case archive::ArchiveState::unreadable:
      return "无法读取";
    case archive::ArchiveState::incomplete:
      return "不完整（可能仍在复制或同步）";
    case archive::ArchiveState::damaged:
      return "已损坏";
    case archive::ArchiveState::online_only:
      return "只在云端";
  }
  return "已损坏";
}

// An empty list stands for all installed versions, the same meaning run_auto_backup() gives it.
// The separator goes before each name but the first: "2023" and "2024" give "SketchUp
// 2023、SketchUp 2024".
std::string versions_text(const std::vector<std::string>& versions) {
  if (versions.empty()) return std::string(kAllVersions);
  std::string text;
  for (const auto& v : versions) text += (text.empty() ? "SketchUp " : "、SketchUp ") + v;
  return text;
}

// Whatever isn't weekly reads as daily.
std::string interval_text(env::ScheduleInterval interval) {
  return interval == env::ScheduleInterval::weekly ? "每周" : "每天";
}

int run_library(bool json) {
  const auto settings = archive::current_library_settings();
  // An empty path means that no library folder could be settled on; it must not reach the listing
  // as a folder name.
  if (settings.library_folder.empty()) {
    err(failure_text(kLibraryFailed, archive::kNoDocumentsFolder) + "\n");
    return kExitFailed;
  }
  const fs::path& folder = settings.library_folder;
  const auto cache = archive::default_library_cache_file();
  // The cache is optional: without a path for its file, the folder is listed without one and the
  // command still works.
  auto entries =
      cache ? archive::list_library_cached(folder, {}, *cache) : archive::list_library(folder, {});
  if (!entries) {
    err(failure_text(kLibraryFailed, entries.error()) + "\n");
    return kExitFailed;
  }
  // Decided before the check for an empty library, so that a reader of --json gets JSON for an
  // empty list too, never the sentence below.
  if (json) {
    out(write_json(archive::library_to_json(folder, *entries)) + "\n");
    return kExitOk;
  }
  out("备份库: " + path_to_utf8(folder) + "\n");
  if (entries->empty()) {
    out("备份库中还没有档案\n");
    return kExitOk;
  }
  // Each row added below must give its six cells in the order of these headings.
  std::vector<std::vector<std::string>> rows = {
      {"文件名", "计算机", "版本", "时间", "大小", "状态"}};
  std::size_t restorable = 0;
  for (const auto& entry : *entries) {
    // The time shown is read from the entry's JSON form. The object is const, so looking up
    // "modified" can't add a missing key: to_json() has to supply it, as a string.
    const Json item = archive::to_json(entry);
    rows.push_back({entry.file_name, entry.name ? entry.name->computer : "-",
                    entry.su_version().value_or("-"),
                    readable_time(item["modified"].get<std::string>()), size_text(entry.size),
                    state_text(entry)});
    restorable += entry.restorable() ? 1 : 0;
  }
  print_table(rows);
  out("共 " + std::to_string(entries->size()) + " 个档案，其中 " + std::to_string(restorable) +
      " 个可恢复\n");
  return kExitOk;
}

// One version: skipped while a restore of it runs or when nothing changed
// since its last automatic backup, else backed up whole and compressed into
// the library. The line to print, or why it failed.
Result<std::string> auto_backup_one(const std::string& version, const fs::path& folder,
                                    const fs::path& state_file, const std::string& computer) {
  // Each early return of fail() makes run_auto_backup() count this version as failed, whereas a
  // returned string, a skip included, counts as success.
  if (auto installed = env::require_installed(version); !installed) return fail(installed.error());
  const auto roaming = env::su_roaming_dir(version);
  if (!roaming) return fail(std::string(env::kNoRoaming));
  // Held from the digest to the archive's last byte: a restore starting
  // meanwhile waits for it, as it waits for any backup.
  auto lock =
      env::lock_version_key(env::data_folder_key(*roaming), platform::FileLock::Mode::shared);
  // Two levels of result: an error here means that locking itself failed, while a lock that is
  // empty, tested next, means that a restore holds the version. The second is a skip and not a
  // failure.
  if (!lock) return fail(lock.error());
  if (!*lock) return std::string(kRestoreRunning);
  // Taken before the archive is written, and remembered afterwards as it was here. If SketchUp
  // changes a file in between, the next run finds a different digest and backs up again, instead
  // of skipping a change that the archive may lack.
  auto digest = archive::environment_digest(version);
  if (!digest) return fail(digest.error());
  if (archive::unchanged_since_auto_backup(state_file, version, *digest, folder))
    return std::string(kUnchanged);

  archive::BackupRequest request;
  request.su_version = version;
  request.plugins = request.shortcuts = request.env = true;
  request.description = std::string(archive::kAutoBackupDescription);
  request.output =
      archive::unused_backup_path(folder, version, computer, std::chrono::system_clock::now());
  request.creator_version = std::string(commands::kAppVersion);
  request.compress = true;
  // The counts only accompany the archive: when counting fails they stay unset and the backup goes
  // on.
  if (auto stats = env::count_env_items(version, true, true, true)) {
    request.plugins_count = stats->plugins_count;
    request.shortcuts_count = stats->shortcuts_count;
    request.env_count = stats->env_count;
  }
  // Returning here keeps a failed backup from being remembered; otherwise the next run could take
  // the version for unchanged and skip it.
  if (auto done = archive::create_backup(request); !done) return fail(done.error());
  std::string line = std::string(kBackedUp) + path_to_utf8(request.output);
  // The archive is already written by now, so a state file that can't be updated only adds a
  // remark to the line. The version still counts as backed up.
  if (auto kept = archive::remember_auto_backup(state_file, version, {*digest, request.output});
      !kept)
    line += "（" + failure_text(kNotRemembered, kept.error()) + "）";
  return line;
}

// Keeps the newest automatic backups of each version of this computer.
bool apply_retention(const fs::path& folder, const std::string& computer, std::size_t keep) {
  // Without a cache file the retention still runs, on an empty cache that is dropped at the end.
  const auto cache_file = archive::default_library_cache_file();
  archive::LibraryCache cache;
  if (cache_file) cache = archive::LibraryCache::load(*cache_file);
  auto outcome = archive::apply_retention(folder, computer, keep, &cache);
  if (!outcome) {
    err(failure_text(kRetentionFailed, outcome.error()) + "\n");
    return false;
  }
  if (cache_file) {
    // Trimmed before changed() is asked, so that a trim can be saved too. The result of the save
    // is ignored on purpose: a cache that couldn't be written doesn't make the retention fail.
    cache.keep_only_used();
    if (cache.changed()) (void)cache.save(*cache_file);
  }
  // The wording follows the platform: kDiscardKeepsFiles tells whether a discarded file counts as
  // recycled or as deleted.
  for (const auto& removed : outcome->removed)
    out(std::string(platform::kDiscardKeepsFiles ? kRecycled : kDeleted) +
        path_to_utf8(removed.filename()) + "\n");
  // A file left alone is left as it was: told, not a failure of the backup.
  for (const auto& [path, reason] : outcome->kept)
    err(std::string(kNotDeleted) + path_to_utf8(path.filename()) + ": " + reason + "\n");
  return true;
}

}  // namespace

// Backs up the given versions one after the other, or every installed one when none is given, then
// thins out old automatic backups. A problem with the settings, state file or library folder ends
// the run before any backup; a problem with one version is reported and the others still get their
// turn.
int run_auto_backup(const std::vector<std::string>& versions) {
  const auto settings = archive::current_library_settings();
  const fs::path& folder = settings.library_folder;
  if (folder.empty()) {
    err(failure_text(kAutoBackupFailed, archive::kNoDocumentsFolder) + "\n");
    return kExitFailed;
  }
  auto state_file = archive::default_auto_backup_state_file();
  if (!state_file) {
    err(failure_text(kAutoBackupFailed, state_file.error()) + "\n");
    return kExitFailed;
  }
  // Unlike the folder of a backup with -o, which must exist, the library folder is made when
  // needed. This comes before versions are looked up, so it happens even if none turns out to be
  // installed.
  if (auto made = archive::make_library_folder(folder); !made) {
    err(failure_text(kAutoBackupFailed, made.error()) + "\n");
    return kExitFailed;
  }
  std::vector<std::string> chosen = versions;
  if (chosen.empty()) {
    auto installed = env::detect_su_versions();
    if (!installed) {
      err(failure_text(kAutoBackupFailed, installed.error()) + "\n");
      return kExitFailed;
    }
    // Nothing to back up is a success, and the return also skips the retention below.
    if (installed->empty()) {
      out(std::string(env::kNoVersionInstalled) + "\n");
      return kExitOk;
    }
    chosen = std::move(*installed);
  }
  const std::string computer = archive::this_computer_name();
  bool failed = false;
  for (const auto& version : chosen) {
    // The version may come straight from the command line and hold bytes that aren't valid UTF-8.
    // Only the label is cleaned for printing; the lookup gets the text as given.
    const std::string label = "SketchUp " + sanitize_utf8(version) + ": ";
    auto line = auto_backup_one(version, folder, *state_file, computer);
    if (line) {
      out(label + *line + "\n");
    } else {
      err(label + failure_text(kAutoBackupFailed, line.error()) + "\n");
      failed = true;
    }
  }
  // Run once, after the loop, so that the archives just written are among those it weighs, and
  // even when a version failed. With two versions of which one fails, the other is kept, retention
  // runs, and the exit code is still kExitFailed.
  if (!apply_retention(folder, computer, settings.keep_auto_backups)) failed = true;
  return failed ? kExitFailed : kExitOk;
}

namespace {

// Serves both `schedule on` and `schedule off`. Settings file and scheduler target are both
// obtained before anything is changed, so a failure in either leaves things as they were.
int run_schedule_change(bool on, env::ScheduleInterval interval,
                        const std::vector<std::string>& versions) {
  const std::string_view step = on ? kScheduleOnFailed : kScheduleOffFailed;
  auto file = archive::default_library_settings_file();
  if (!file) {
    err(failure_text(step, file.error()) + "\n");
    return kExitFailed;
  }
  auto target = archive::system_schedule_target();
  if (!target) {
    err(failure_text(step, target.error()) + "\n");
    return kExitFailed;
  }
  // Starts from the stored settings and changes only the fields below, so that the others, such as
  // the number of backups to keep, are carried over.
  archive::LibrarySettings settings = archive::read_library_settings(*file);
  settings.auto_backup = on;
  // When switching off, interval and versions are placeholders from the caller. Copying them would
  // wipe the user's stored choice.
  if (on) {
    settings.interval = interval;
    settings.auto_backup_versions = versions;
  }
  // Asked for by name: the task is registered (or removed) again even when
  // the settings already say so, so that one removed by hand comes back.
  if (auto done = archive::apply_library_settings(*file, settings, *target, true); !done) {
    err(failure_text(step, done.error()) + "\n");
    return kExitFailed;
  }
  if (on) {
    out("自动备份已开启: " + interval_text(interval) + "备份" + versions_text(versions) +
        "，保留最近 " + std::to_string(settings.keep_auto_backups) + " 个\n");
  } else {
    out("自动备份已关闭\n");
  }
  return kExitOk;
}

// Reports and changes no settings. A scheduler that can't be used is told in the text, so the exit
// code is kExitOk in every case.
int run_schedule_status() {
  const auto settings = archive::current_library_settings();
  const auto scheduler = archive::scheduler_state(settings);
  out("自动备份: " +
      (settings.auto_backup ? "开启（" + interval_text(settings.interval) + "）"
                            : std::string("关闭")) +
      "\n");
  out("备份的版本: " + versions_text(settings.auto_backup_versions) + "\n");
  out("保留: 每个版本最近 " + std::to_string(settings.keep_auto_backups) + " 个自动备份\n");
  out("备份库: " + path_to_utf8(settings.library_folder) + "\n");
  std::string task = "计划任务: ";
  // Without a task name there is nothing to call registered or not, so the name is tested first
  // and only then read.
  if (!scheduler.name) {
    task += "不可用";
  } else {
    task += (scheduler.registered ? "已注册（" : "未注册（") + *scheduler.name + "）";
  }
  out(task + "\n");
  if (scheduler.note) out("注意: " + *scheduler.note + "\n");
  return kExitOk;
}

}  // namespace

// `vyr backup --auto` isn't registered here: add_backup_commands() owns that subcommand and calls
// run_auto_backup(). As there, option values live in shared pointers, because CLI11 fills them
// after this function has returned.
void add_library_commands(CLI::App& app, CliState& state) {
  auto json = std::make_shared<bool>(false);
  auto* library = app.add_subcommand("library", "列出备份库中的档案（最新的在前）");
  library->add_flag("--json", *json, "以 JSON 输出，与页面的档案列表相同");
  library->footer(
      "退出码: 0 已列出（备份库文件夹不存在时为空）；1 无法读取备份库文件夹；2 参数错误");
  library->callback([&state, json] { state.exit_code = run_library(*json); });

  auto* schedule = app.add_subcommand("schedule", "开启、关闭或查看自动备份（系统的计划任务）");
  // Exactly one of on, off and status has to follow; a bare `vyr schedule` is a parse error.
  schedule->require_subcommand(1);

  struct OnOptions {
    bool daily = false, weekly = false;
    std::vector<std::string> versions;
  };
  auto opts = std::make_shared<OnOptions>();
  auto* on = schedule->add_subcommand("on", "开启自动备份并注册计划任务");
  auto* daily = on->add_flag("--daily", opts->daily, "每天备份（默认）");
  // Giving both flags is a parse error. With neither, the callback picks daily, since it looks at
  // weekly alone; --daily only states the default.
  on->add_flag("--weekly", opts->weekly, "每周备份")->excludes(daily);
  on->add_option("版本", opts->versions,
                 "要备份的 SketchUp 版本，可给出多个；不给出即所有已安装的版本");
  on->footer("退出码: 0 已开启；1 无法注册计划任务或保存设置（设置保持不变）；2 参数错误");
  on->callback([&state, opts] {
    state.exit_code = run_schedule_change(
        true, opts->weekly ? env::ScheduleInterval::weekly : env::ScheduleInterval::daily,
        opts->versions);
  });

  auto* off = schedule->add_subcommand("off", "关闭自动备份并删除计划任务");
  off->footer("退出码: 0 已关闭；1 无法删除计划任务或保存设置（设置保持不变）；2 参数错误");
  // The empty interval and version list are ignored when switching off, so a later look at the
  // settings still shows the former choice.
  off->callback([&state] { state.exit_code = run_schedule_change(false, {}, {}); });

  auto* status = schedule->add_subcommand("status", "查看自动备份的设置与计划任务");
  status->footer("退出码: 0 已显示；2 参数错误");
  status->callback([&state] { state.exit_code = run_schedule_status(); });
}

}  // namespace vedo::cli
