// `vyr restore`: the restore panel's flow on the command line — refuse while
// SketchUp runs, optionally take the safety backup, then restore.
#include <memory>

#include "archive/backup.h"
#include "cli/messages.h"
#include "cli/progress_line.h"
#include "cli/subcommands.h"
#include "commands/commands.h"
#include "core/text.h"
#include "environment/inventory.h"
#include "environment/process_control.h"
#include "environment/versions.h"
#include "restore/restore.h"

namespace vedo::cli {
namespace {

struct RestoreOptions : LeftOut {
  std::string file, version, safety_backup;
  std::vector<std::string> only;
  bool keep_others = false;
};

// The backup of exactly what the restore is about to replace, never compressed.
Status safety_backup(const RestoreOptions& o) {
  if (auto folder = check_output_folder(o.safety_backup); !folder) return folder;
  const bool plugins = !o.no_plugins, shortcuts = !o.no_shortcuts, environment = !o.no_env;
  auto stats = env::count_env_items(o.version, plugins, shortcuts, environment);
  if (!stats) return fail(stats.error());
  archive::BackupRequest request;
  request.su_version = o.version;
  request.plugins = plugins;
  request.shortcuts = shortcuts;
  request.env = environment;
  request.description = std::string(kSafetyBackupDescription);
  request.output = utf8_to_path(o.safety_backup);
  request.creator_version = std::string(commands::kAppVersion);
  request.compress = false;
  request.plugins_count = stats->plugins_count;
  request.shortcuts_count = stats->shortcuts_count;
  request.env_count = stats->env_count;
  auto made = archive::create_backup(request);
  if (!made) return fail(made.error());
  return {};
}

int run_restore(const RestoreOptions& o) {
  // A restore that was interrupted (power cut, killed) is settled first, so
  // that neither the safety backup nor this restore sees half a folder.
  restore::recover_interrupted_restores();
  // Checked before the safety backup, which would otherwise save an empty
  // environment of a version that isn't there.
  if (auto installed = env::require_installed(o.version); !installed) {
    err(failure_text(kRestoreFailed, installed.error()) + "\n");
    return kExitFailed;
  }
  auto running = env::check_su_running();
  if (!running) {
    err(failure_text(kCheckRunningFailed, running.error()) + "\n");
    return kExitFailed;
  }
  if (*running) {
    err(std::string(kCloseSketchUpFirst) + "\n");
    return kExitSketchUpRunning;
  }
  if (!o.safety_backup.empty()) {
    if (auto made = safety_backup(o); !made) {
      err(std::string(kSafetyBackupFailed) + "\n\n错误: " + made.error() + "\n");
      return kExitFailed;
    }
    out(std::string(kSafetyBackupSaved) + " " + o.safety_backup + "\n");
  }
  ProgressLine line;
  restore::RestoreProgressFn progress;
  if (const auto& sink = line.sink()) {
    progress = [&sink](const restore::RestoreProgress& p) { sink("restore", p); };
  }
  // The result is told as soon as the new folders are in place; the former
  // ones are deleted after it, before the command ends.
  restore::delete_former_folders_after_answer();
  restore::ExtensionChoice choice;
  if (!o.only.empty()) choice.ids = o.only;
  choice.keep_others = o.keep_others;
  auto done = restore::execute_restore(utf8_to_path(o.file), o.version, !o.no_plugins,
                                       !o.no_shortcuts, !o.no_env,
                                       restore::configured_legacy_package(), progress, choice);
  line.clear();
  if (!done) {
    err(failure_text(kRestoreFailed, done.error()) + "\n");
    restore::wait_for_former_folder_deletions();
    return kExitFailed;
  }
  out(*done + "\n");
  restore::wait_for_former_folder_deletions();
  return kExitOk;
}

}  // namespace

void add_restore_command(CLI::App& app, CliState& state) {
  auto opts = std::make_shared<RestoreOptions>();
  auto* cmd = app.add_subcommand("restore", "把备份档案恢复到一个 SketchUp 版本");
  cmd->add_option("档案", opts->file, "备份档案 (.vyr) 或旧版档案")->required();
  cmd->add_option("版本", opts->version, "目标 SketchUp 版本，例如 2024")->required();
  auto* plugins_off = add_leave_out_flags(*cmd, *opts, LeaveOutVerb::restore).plugins;
  cmd->add_option("--only", opts->only, "只恢复档案中这一项扩展（ID 见 vyr extensions，可多次给出）")
      ->option_text("<ID>")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->excludes(plugins_off);
  cmd->add_flag("--keep-others", opts->keep_others,
                "保留目标已有的扩展，只添加所选（同名的扩展整个替换）")
      ->excludes(plugins_off);
  cmd->add_option("--safety-backup", opts->safety_backup,
                  "恢复前把将被替换的内容备份到此文件（所在文件夹须已存在）")
      ->option_text("<文件>");
  cmd->footer(
      "退出码:\n"
      "  0  恢复完成\n"
      "  1  失败：版本未安装、档案中没有所选的扩展、无法检测 SketchUp "
      "进程、安全备份失败或恢复失败（原因见标准错误输出）\n"
      "  2  参数错误（未做任何更改）\n"
      "  3  SketchUp 正在运行（未做任何更改）");
  cmd->callback([&state, opts] { state.exit_code = run_restore(*opts); });
}

}  // namespace vedo::cli
