// `vyr backup` and `vyr info`: write an archive the way the backup panel does,
// and show what an archive says about itself.
#include <cstdio>
#include <memory>

#include "archive/backup.h"
#include "archive/format.h"
#include "archive/inspect.h"
#include "cli/messages.h"
#include "cli/progress_line.h"
#include "cli/subcommands.h"
#include "commands/commands.h"
#include "core/text.h"
#include "environment/inventory.h"

namespace vedo::cli {
namespace {

struct BackupOptions {
  std::string version, output, description;
  bool compress = false, no_plugins = false, no_shortcuts = false, no_env = false;
};

int run_backup(const BackupOptions& o) {
  archive::BackupRequest request;
  request.su_version = o.version;
  request.plugins = !o.no_plugins;
  request.shortcuts = !o.no_shortcuts;
  request.env = !o.no_env;
  request.description = o.description;
  request.output = utf8_to_path(o.output);
  request.creator_version = std::string(host::kAppVersion);
  request.compress = o.compress;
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
    err(done.error() + "\n");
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

void print_current(const Json& data) {
  out("档案格式: v2（当前格式）\n");
  out("创建程序: " + text_member(data, archive::kKeyCreator) + " " +
      text_member(data, archive::kKeyCreatorVersion) + "\n");
  out("格式版本: " + text_member(data, archive::kKeyVersion) + "\n");
  out("创建时间: " + text_member(data, archive::kKeyCreatedAt) + "\n");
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
  out("创建时间: " + text_member(data, "created_at") + "\n");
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
    err(info.error() + "\n");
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
  backup->add_option("VERSION", opts->version, "SketchUp 版本，例如 2024")->required();
  backup->add_option("-o,--output", opts->output, "档案文件 (.vyr)")->required();
  backup->add_flag("--compress", opts->compress, "压缩档案");
  backup->add_option("--desc", opts->description, "备注");
  backup->add_flag("--no-plugins", opts->no_plugins, "不含插件");
  backup->add_flag("--no-shortcuts", opts->no_shortcuts, "不含快捷键");
  backup->add_flag("--no-env", opts->no_env, "不含样式与模板");
  backup->footer(
      "退出码:\n"
      "  0  备份完成\n"
      "  1  失败（原因见标准错误输出）\n"
      "  2  参数错误\n"
      "  （备份只读取 SketchUp 的文件，SketchUp 运行时也可备份，因此不会以 3 退出）");
  backup->callback([&state, opts] { state.exit_code = run_backup(*opts); });

  auto file = std::make_shared<std::string>();
  auto* info = app.add_subcommand("info", "查看档案的描述信息");
  info->add_option("FILE", *file, "档案文件")->required();
  info->callback([&state, file] { state.exit_code = run_info(*file); });
}

}  // namespace vedo::cli
