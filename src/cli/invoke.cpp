// `vyr invoke NAME [ARGS_JSON]`: one command through the dispatcher.
#include <chrono>
#include <cstdio>

#include "cli/messages.h"
#include "cli/subcommands.h"
#include "cli/usage.h"
#include "commands/commands.h"
#include "core/json.h"
#include "core/text.h"
#include "restore/restore.h"

namespace vedo::cli {
namespace {

// Task commands run to completion before invoke returns.
class InlineRunner : public commands::TaskRunner {
 public:
  void spawn(std::function<void()> work) override { work(); }
};

}  // namespace

void out(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void err(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void add_invoke_command(CLI::App& app, CliState& state) {
  auto* cmd = app.add_subcommand("invoke", "按名称调用一个命令，打印 JSON 结果");
  auto name = std::make_shared<std::string>();
  auto args_text = std::make_shared<std::string>("{}");
  auto events = std::make_shared<bool>(false);
  auto interval_ms =
      std::make_shared<unsigned>(static_cast<unsigned>(commands::kProgressInterval.count()));
  cmd->add_option("命令", *name, "命令名称，例如 detect_su_versions")->required();
  cmd->add_option("参数", *args_text, "参数对象 (JSON)，默认 {}");
  cmd->add_flag("--events", *events,
                "把命令发给页面的事件逐行写到标准错误输出: {\"event\": 名称, \"detail\": 内容}");
  cmd->add_option("--event-interval", *interval_ms,
                  "进度事件的最短间隔（毫秒），默认 " + std::to_string(*interval_ms))
      ->option_text("<毫秒>")
      ->check(whole_number_range(0, 60000));
  cmd->callback([&state, cmd, name, args_text, events, interval_ms] {
    auto args = parse_json_strict(*args_text);
    if (!args || !args->is_object()) {
      err(failure_text(kArgumentError, kInvokeArgsNotObject) + "\n" + usage_line(*cmd) + "\n");
      state.exit_code = kExitUsage;
      return;
    }
    commands::CommandContext context;
    context.cli_args = state.process_args;
    // The same throttle as the window's, so that whoever follows the lines
    // sees what the page would.
    if (*events) {
      context.progress = commands::throttled(
          std::chrono::milliseconds(*interval_ms),
          [](std::string_view task, const commands::Progress& progress) {
            const Json line{{"event", std::string(commands::kProgressEvent)},
                            {"detail", commands::progress_json(task, progress)}};
            err(line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n");
          });
    }
    InlineRunner runner;
    // As in the window: a restore answers once the new folders are in place,
    // and the former ones are deleted after the answer, before the process ends.
    restore::delete_former_folders_after_answer();
    Result<Json> outcome = fail("");
    if (!commands::dispatch(*name, *args, context, runner,
                            [&](Result<Json> r) { outcome = std::move(r); })) {
      outcome = fail(commands::not_found_message(*name));
    }
    if (outcome) {
      out(outcome->dump(-1, ' ', false, Json::error_handler_t::replace) + "\n");
      state.exit_code = 0;
    } else {
      out(Json(outcome.error()).dump(-1, ' ', false, Json::error_handler_t::replace) + "\n");
      state.exit_code = 1;
    }
    restore::wait_for_former_folder_deletions();
  });
}

}  // namespace vedo::cli
