// `vyr versions` and `vyr inventory`: the environment in readable text.
#include "cli/subcommands.h"
#include "environment/inventory.h"
#include "environment/versions.h"

namespace vedo::cli {

void add_environment_commands(CLI::App& app, CliState& state) {
  auto* versions = app.add_subcommand("versions", "列出已安装的 SketchUp 版本");
  versions->callback([&state] {
    auto list = env::detect_su_versions();
    if (!list) {
      err(list.error() + "\n");
      state.exit_code = 1;
      return;
    }
    if (list->empty()) {
      out("未找到 SketchUp\n");
      return;
    }
    for (const auto& v : *list) out("SketchUp " + v + "\n");
  });

  struct InventoryOptions {
    std::string version;
    bool no_plugins = false, no_shortcuts = false, no_env = false;
  };
  auto opts = std::make_shared<InventoryOptions>();
  auto* inventory = app.add_subcommand("inventory", "统计一个版本的备份内容");
  inventory->add_option("VERSION", opts->version, "SketchUp 版本，例如 2024")->required();
  inventory->add_flag("--no-plugins", opts->no_plugins, "不含插件");
  inventory->add_flag("--no-shortcuts", opts->no_shortcuts, "不含快捷键");
  inventory->add_flag("--no-env", opts->no_env, "不含样式与模板");
  inventory->callback([&state, opts] {
    auto stats = env::calculate_env_size(opts->version, !opts->no_plugins, !opts->no_shortcuts,
                                         !opts->no_env);
    if (!stats) {
      err(stats.error() + "\n");
      state.exit_code = 1;
      return;
    }
    out("SketchUp " + opts->version + "\n");
    out("插件: " + std::to_string(stats->plugins_count) + " 个\n");
    out("快捷键: " + std::to_string(stats->shortcuts_count) + " 个\n");
    out("样式与模板: " + std::to_string(stats->env_count) + " 个\n");
    out("预计大小: " + std::to_string(static_cast<long long>(stats->total_mb)) + " MB\n");
  });
}

}  // namespace vedo::cli
