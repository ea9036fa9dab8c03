// The three flags that leave a kind of content out, worded per command.
#include <string>

#include "cli/subcommands.h"

namespace vedo::cli {

LeaveOutFlags add_leave_out_flags(CLI::App& command, LeftOut& into, LeaveOutVerb verb) {
  const std::string leave = verb == LeaveOutVerb::gather ? "不含" : "不恢复";
  return LeaveOutFlags{
      .plugins = command.add_flag("--no-plugins", into.no_plugins, leave + "插件"),
      .shortcuts = command.add_flag("--no-shortcuts", into.no_shortcuts, leave + "快捷键"),
      .env = command.add_flag("--no-env", into.no_env, leave + "样式、模板与偏好设置"),
  };
}

}  // namespace vedo::cli
