// vyr: the command-line tool over the same commands the window uses.
#include <CLI/CLI.hpp>
#include <exception>

#include "cli/messages.h"
#include "cli/subcommands.h"
#include "cli/usage.h"
#include "core/text.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  using namespace vedo::cli;
  const auto args = vedo::platform::process_arguments(argc, argv);
  CLI::App app{"vyr — 澄岚 SketchUp 环境同步工具的命令行版本"};
  use_chinese_help(app);
  app.require_subcommand(1);
  CliState state{args};
  add_invoke_command(app, state);
  add_environment_commands(app, state);
  add_backup_commands(app, state);
  add_restore_command(app, state);
  add_archive_commands(app, state);
  add_library_commands(app, state);
  app.footer(std::string(kMainFooter));
  std::vector<std::string> rest(args.rbegin(), args.rend() - 1);
  try {
    app.parse(std::move(rest));
  } catch (const CLI::CallForHelp&) {
    out(app.help());
    return kExitOk;
  } catch (const CLI::ParseError& e) {
    // Every parse error is a usage error, whatever CLI11's own numbering says;
    // its English text is replaced by ours.
    const CLI::App& failing = parsing_app(app);
    // The words echoed back are the user's own and may not be UTF-8.
    err(vedo::failure_text(kArgumentError, vedo::sanitize_utf8(parse_error_reason(failing, e))) +
        "\n" + usage_line(failing) + "\n" + std::string(kSeeHelpBefore) + command_name(failing) +
        std::string(kSeeHelpAfter) + "\n");
    return kExitUsage;
  } catch (const std::exception& e) {
    // A library's failure that no command caught: the system's own text, named.
    err(vedo::failure_text(kUnexpectedError, e.what()) + "\n");
    return kExitFailed;
  }
  return state.exit_code;
}
