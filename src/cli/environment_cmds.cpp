// `vyr versions` and `vyr inventory`: the environment in readable text.
#include "cli/messages.h"
#include "cli/subcommands.h"
#include "core/text.h"
#include "environment/inventory.h"
#include "environment/messages.h"
#include "environment/versions.h"

namespace vedo::cli {

// Only registers the two subcommands. Their work sits in the callbacks, which CLI11 runs after a
// successful parse. A callback sets state.exit_code when it fails and otherwise leaves it as it
// was.
void add_environment_commands(CLI::App& app, CliState& state) {
  auto* versions = app.add_subcommand("versions", "列出已安装的 SketchUp 版本");
  versions->footer("退出码: 0 已列出（一个也没有时说明原因）；1 无法读取用户数据目录；2 参数错误");
  versions->callback([&state] {
    auto list = env::detect_su_versions();
    if (!list) {
      err(failure_text(kVersionsFailed, list.error()) + "\n");
      state.exit_code = kExitFailed;
      return;
    }
    // SketchUp makes its user folders when it first starts: a fresh install
    // that was never started isn't seen yet, and the user is told so.
    if (list->empty()) {
      // Finding no version is an answer, not a failure: it goes to standard output and the exit
      // code stays untouched.
      out(std::string(env::kNoVersionInstalled) + "\n");
      return;
    }
    for (const auto& v : *list) out("SketchUp " + v + "\n");
  });

  // Deriving from LeftOut lets add_leave_out_flags() bind its three flags to the same object that
  // holds the version.
  struct InventoryOptions : LeftOut {
    std::string version;
  };
  // CLI11 writes into these fields during parsing, after this function has returned. The
  // callback's copy of the pointer keeps them alive until then.
  auto opts = std::make_shared<InventoryOptions>();
  auto* inventory = app.add_subcommand("inventory", "统计一个版本的备份内容");
  inventory->add_option("版本", opts->version, "SketchUp 版本，例如 2024")->required();
  add_leave_out_flags(*inventory, *opts, LeaveOutVerb::gather);
  inventory->footer("退出码: 0 已统计；1 版本未安装或无法统计；2 参数错误");
  inventory->callback([&state, opts] {
    if (auto installed = env::require_installed(opts->version); !installed) {
      err(failure_text(kInventoryFailed, installed.error()) + "\n");
      state.exit_code = kExitFailed;
      return;
    }
    // The flags say what to leave out, the parameters what to count, hence the negations:
    // --no-plugins alone passes false, true, true.
    auto stats = env::calculate_env_size(opts->version, !opts->no_plugins, !opts->no_shortcuts,
                                         !opts->no_env);
    if (!stats) {
      err(failure_text(kInventoryFailed, stats.error()) + "\n");
      state.exit_code = kExitFailed;
      return;
    }
    out("SketchUp " + opts->version + "\n");
    out("插件: " + std::to_string(stats->plugins_count) + " 个\n");
    out("快捷键: " + std::to_string(stats->shortcuts_count) + " 个\n");
    out("样式与模板: " + std::to_string(stats->env_count) + " 个\n");
    // The cast cuts off any fraction instead of rounding, so 12.9 would show as 12 and 0.4 as 0.
    out("预计大小: " + std::to_string(static_cast<long long>(stats->total_mb)) + " MB\n");
  });
}

}  // namespace vedo::cli
