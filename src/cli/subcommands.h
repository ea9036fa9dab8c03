// Each group of vyr's subcommands registers itself on the application.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace vedo::cli {

struct CliState {
  std::vector<std::string> process_args;
  int exit_code = 0;
};

/// Writes UTF-8 bytes to standard output / standard error unchanged.
void out(std::string_view text);
void err(std::string_view text);

void add_invoke_command(CLI::App& app, CliState& state);
void add_environment_commands(CLI::App& app, CliState& state);
void add_restore_command(CLI::App& app, CliState& state);
void add_backup_commands(CLI::App& app, CliState& state);

}  // namespace vedo::cli
