// vyr: the command-line tool over the same commands the window uses.
#include <CLI/CLI.hpp>

#include "cli/subcommands.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  const auto args = vedo::platform::process_arguments(argc, argv);
  CLI::App app{"vyr — 澄岚 SketchUp 环境同步工具的命令行版本"};
  app.require_subcommand(1);
  vedo::cli::CliState state{args};
  vedo::cli::add_invoke_command(app, state);
  vedo::cli::add_environment_commands(app, state);
  vedo::cli::add_backup_commands(app, state);
  vedo::cli::add_restore_command(app, state);
  vedo::cli::add_archive_commands(app, state);
  std::vector<std::string> rest(args.rbegin(), args.rend() - 1);
  try {
    app.parse(std::move(rest));
  } catch (const CLI::ParseError& e) {
    // --help and --version end well; every other parse error is a usage error,
    // whatever CLI11's own numbering says.
    return app.exit(e) == 0 ? vedo::cli::kExitOk : vedo::cli::kExitUsage;
  }
  return state.exit_code;
}
