// `vyr backup` and `vyr info`: write an archive the way the backup panel does,
// and show what an archive says about itself.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "archive/backup.h"
#include "archive/format.h"
#include "archive/inspect.h"
#include "cli/messages.h"
#include "cli/progress_line.h"
#include "cli/subcommands.h"
#include "commands/commands.h"
#include "core/readable_time.h"
#include "core/text.h"
#include "environment/inventory.h"
#include "environment/versions.h"

namespace vedo::cli {
namespace {

struct BackupOptions : LeftOut {
  std::string version, output, description;
  bool compress = false;
  std::vector<std::string> only;
  /// The versions as given: one for a backup, any number with --auto.
  std::vector<std::string> versions;
  bool automatic = false;
};

}  // namespace

Status check_output_folder(const std::string& output) {
  // The archive is written where the user said, and its folder is not made:
  // a mistyped folder is told as such before any work, not as the system's
  // bare "No such file or directory" once the file can't be created.
  std::filesystem::path folder = utf8_to_path(output).parent_path();
  if (folder.empty()) return {};
  std::error_code ec;
  const auto status = std::filesystem::status(folder, ec);
  if (status.type() == std::filesystem::file_type::not_found) {
    return fail(failure_text(kNoOutputFolder, path_to_utf8(folder)));
  }
  if (!ec && status.type() != std::filesystem::file_type::directory) {
    return fail(failure_text(kOutputFolderIsFile, path_to_utf8(folder)));
  }
  // Anything else (no access, say) is left to the backup, which tells the system's reason.
  return {};
}

namespace {

int run_backup(const BackupOptions& o) {
  // An archive of a version that isn't there would hold nothing but its
  // description and still look like a backup.
  Status ready = env::require_installed(o.version);
  if (ready) ready = check_output_folder(o.output);
  if (!ready) {
    err(failure_text(kBackupFailed, ready.error()) + "\n");
    return kExitFailed;
  }
  archive::BackupRequest request;
  request.su_version = o.version;
  request.plugins = !o.no_plugins;
  request.shortcuts = !o.no_shortcuts;
  request.env = !o.no_env;
  request.description = o.description;
  request.output = utf8_to_path(o.output);
  request.creator_version = std::string(commands::kAppVersion);
  request.compress = o.compress;
  if (!o.only.empty()) request.extensions = o.only;
  // The counts come from the same inventory the page shows before a backup;
  // when it fails, the backup itself reports why.
  if (auto stats =
          env::count_env_items(o.version, request.plugins, request.shortcuts, request.env)) {
    request.plugins_count = stats->plugins_count;
    request.shortcuts_count = stats->shortcuts_count;
    request.env_count = stats->env_count;
  }

  ProgressLine line;
  archive::ProgressFn progress;
  if (const auto& sink = line.sink()) {
    progress = [&sink](const archive::BackupProgress& p) { sink("backup", p); };
  }
  auto done = archive::create_backup(request, progress);
  line.clear();
  if (!done) {
    err(failure_text(kBackupFailed, done.error()) + "\n");
    return kExitFailed;
  }
  out(*done + " " + o.output + "\n");
  return kExitOk;
}

std::string text_member(const Json& data, std::string_view key) {
  if (!data.is_object()) return std::string(kUnknown);
  const auto it = data.find(std::string(key));
  if (it == data.end() || !it->is_string()) return std::string(kUnknown);
  const std::string& value = it->get_ref<const std::string&>();
  return value.empty() ? std::string(kUnknown) : value;
}

std::string yes_no(const Json* flag) {
  if (flag == nullptr || !flag->is_boolean()) return std::string(kUnknown);
  return flag->get<bool>() ? "是" : "否";
}

std::string with_count(const Json& data, std::string_view flag_pointer,
                       std::string_view count_key) {
  const Json* flag = json_at(data, flag_pointer);
  std::string line = yes_no(flag);
  const Json* count = json_at(data, "/payload/" + std::string(count_key));
  if (flag != nullptr && flag->is_boolean() && flag->get<bool>() && count != nullptr) {
    if (auto n = json_unsigned(*count)) line += "（" + std::to_string(*n) + " 个）";
  }
  return line;
}

// The stored time in this machine's local time, or "未知".
std::string time_member(const Json& data, std::string_view key) {
  const std::string text = text_member(data, key);
  return text == kUnknown ? text : readable_time(text);
}

// One wording for the program that made a current archive: the name its
// manifest records (always the same for this program's archives), then the
// version when there is one.
std::string creator_text(const Json& data) {
  std::string name = text_member(data, archive::kKeyCreator);
  if (name == kUnknown) name = std::string(archive::kCreatorName);
  const std::string version = text_member(data, archive::kKeyCreatorVersion);
  return version == kUnknown ? name : name + " " + version;
}

void print_current(const Json& data) {
  out("档案格式: v2（当前格式）\n");
  out("创建程序: " + creator_text(data) + "\n");
  out("格式版本: " + text_member(data, archive::kKeyVersion) + "\n");
  out("创建时间: " + time_member(data, archive::kKeyCreatedAt) + "\n");
  out("SketchUp 版本: " + text_member(data, archive::kKeySuVersion) + "\n");
  std::string description =
      data.is_object() ? data.value(std::string(archive::kKeyDescription), "") : "";
  out("备注: " + (description.empty() ? std::string("（无）") : description) + "\n");
  out("内容:\n");
  out("  插件: " + with_count(data, archive::kPointerHasPlugins, archive::kKeyPluginsCount) + "\n");
  out("  快捷键: " + with_count(data, archive::kPointerHasShortcuts, archive::kKeyShortcutsCount) +
      "\n");
  out("  样式与模板: " + with_count(data, archive::kPointerHasEnv, archive::kKeyEnvCount) + "\n");
  const Json* tmpl = json_at(data, archive::kPointerDefaultTemplate);
  if (tmpl != nullptr && tmpl->is_string()) {
    out("  默认模板: " + tmpl->get<std::string>() + "\n");
  }
}

void print_legacy(const Json& data) {
  out("档案格式: v1（旧版扩展档案）\n");
  out("创建程序版本: " + text_member(data, "manager_version") + "\n");
  out("创建时间: " + time_member(data, "created_at") + "\n");
  out("SketchUp 版本: " + text_member(data, "sketchup_version") + "\n");
  out("内容:\n");
  out("  插件: 是\n");
  out("  快捷键: " +
      yes_no(data.is_object() && data.contains("includes_shortcuts")
                 ? &data.at("includes_shortcuts")
                 : nullptr) +
      "\n");
}

int run_info(const std::string& file) {
  auto info = archive::read_backup_info(utf8_to_path(file));
  if (!info) {
    err(failure_text(kInfoFailed, info.error()) + "\n");
    return kExitFailed;
  }
  if (!info->data.is_object()) {
    out("档案格式: " + info->engine + "\n描述内容: " + write_json(info->data) + "\n");
  } else if (info->engine == archive::kEngineCurrent) {
    print_current(info->data);
  } else {
    print_legacy(info->data);
  }
  return kExitOk;
}

}  // namespace

void add_backup_commands(CLI::App& app, CliState& state) {
  auto opts = std::make_shared<BackupOptions>();
  auto* backup = app.add_subcommand("backup", "备份一个 SketchUp 版本的环境");
  auto* version = backup
                      ->add_option("版本", opts->versions,
                                   "SketchUp 版本，例如 2024；使用 --auto 时可给出多个或不给出")
                      ->required();
  auto* output =
      backup->add_option("-o,--output", opts->output, "档案文件 (.vyr)，所在文件夹须已存在")
          ->option_text("<文件>")
          ->required();
  // Read as soon as it is seen, before the required values are checked:
  // an automatic backup names its own archives, of any number of versions.
  auto* automatic = backup->add_flag_callback(
      "--auto",
      [opts, version, output] {
        opts->automatic = true;
        version->required(false);
        output->required(false);
      },
      "自动备份到备份库：压缩，备注“自动备份”，未改变的版本跳过，不需要 -o；"
      "不给出版本即所有已安装的版本");
  automatic->trigger_on_parse()->excludes(output);
  backup->add_flag("--compress", opts->compress, "压缩档案")->excludes(automatic);
  backup->add_option("--desc", opts->description, "备注")
      ->option_text("<文字>")
      ->excludes(automatic);
  const auto left_out = add_leave_out_flags(*backup, *opts, LeaveOutVerb::gather);
  for (auto* flag : {left_out.plugins, left_out.shortcuts, left_out.env}) flag->excludes(automatic);
  backup->add_option("--only", opts->only, "只备份这一项扩展（ID 见 vyr extensions，可多次给出）")
      ->option_text("<ID>")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->excludes(left_out.plugins)
      ->excludes(automatic);
  backup->footer(
      "退出码:\n"
      "  0  备份完成；使用 --auto 时每个版本都已备份，或因未改变、正在恢复而跳过\n"
      "  1  失败：版本未安装、没有所选的扩展、文件夹不存在或写入失败（原因见标准错误输出）\n"
      "  2  参数错误\n"
      "  （备份只读取 SketchUp 的文件，SketchUp 运行时也可备份，因此不会以 3 退出）");
  backup->callback([&state, opts] {
    if (opts->automatic) {
      state.exit_code = run_auto_backup(opts->versions);
      return;
    }
    // Without --auto one version, as CLI11 itself would tell.
    if (opts->versions.size() > 1)
      throw CLI::ExtrasError(
          std::vector<std::string>(opts->versions.begin() + 1, opts->versions.end()));
    opts->version = opts->versions.front();
    state.exit_code = run_backup(*opts);
  });

  auto file = std::make_shared<std::string>();
  auto* info = app.add_subcommand("info", "查看档案的描述信息");
  info->add_option("档案", *file, "备份档案 (.vyr) 或旧版档案")->required();
  info->footer("退出码: 0 已显示；1 无法读取档案；2 参数错误");
  info->callback([&state, file] { state.exit_code = run_info(*file); });
}

}  // namespace vedo::cli
