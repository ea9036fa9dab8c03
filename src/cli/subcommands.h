// Each group of vyr's subcommands registers itself on the application.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "core/result.h"

namespace vedo::cli {

// Exit codes, the same for every subcommand, so that a deployment script can
// tell a refused restore from a failed one.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitSketchUpRunning = 3;

struct CliState {
  std::vector<std::string> process_args;
  int exit_code = 0;
};

/// Writes UTF-8 bytes to standard output / standard error unchanged.
void out(std::string_view text);
void err(std::string_view text);

/// Fails, naming the folder, when the folder an archive is to be written into
/// is missing or is a file; other trouble is left to the writer to tell.
Status check_output_folder(const std::string& output);

/// What a backup, an inventory, a plan or a restore leaves out, as the three
/// flags --no-plugins, --no-shortcuts and --no-env set it.
struct LeftOut {
  bool no_plugins = false, no_shortcuts = false, no_env = false;
};

/// How the flags' help reads: "不含插件" where content is gathered (backup,
/// inventory), "不恢复插件" where it is written back (plan, restore).
enum class LeaveOutVerb { gather, restore };

struct LeaveOutFlags {
  CLI::Option* plugins;
  CLI::Option* shortcuts;
  CLI::Option* env;
};

/// Adds --no-plugins, --no-shortcuts and --no-env to `command`, in that order,
/// setting `into`.
LeaveOutFlags add_leave_out_flags(CLI::App& command, LeftOut& into, LeaveOutVerb verb);

void add_invoke_command(CLI::App& app, CliState& state);
void add_environment_commands(CLI::App& app, CliState& state);
void add_restore_command(CLI::App& app, CliState& state);
void add_backup_commands(CLI::App& app, CliState& state);
void add_archive_commands(CLI::App& app, CliState& state);
void add_library_commands(CLI::App& app, CliState& state);

/// `vyr backup --auto [VERSION ...]`: each version (every installed one when
/// none is given) into the library, then the library's retention. Gives the
/// exit code.
int run_auto_backup(const std::vector<std::string>& versions);

}  // namespace vedo::cli
