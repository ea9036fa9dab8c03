// Starting the system's programs by name, with separate arguments, never through a shell.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "core/result.h"

namespace vedo::platform {

struct RunOptions {
  /// Start without a console window (CREATE_NO_WINDOW on Windows; no effect elsewhere).
  bool no_console = false;
};

struct CapturedRun {
  int exit_code = 0;
  /// Raw bytes the program wrote to its standard output.
  std::string output;
};

/// Starts `program`, looked up on the search path only, with `args` as separate
/// arguments; captures its standard output (standard error is read and dropped),
/// waits for it to end. Fails with the system's error text when it cannot be
/// started or waited for.
Result<CapturedRun> run_captured(const std::string& program, std::span<const std::string> args,
                                 RunOptions options = {});

/// Like run_captured, but the child shares this process's standard streams.
/// Gives the exit code.
Result<int> run_inherited(const std::string& program, std::span<const std::string> args,
                          RunOptions options = {});

/// Starts `program` and does not wait for it; its handles are released at once.
Status start_detached(const std::string& program, std::span<const std::string> args,
                      RunOptions options = {});

/// The value of an environment variable as UTF-8; absent when unset or not
/// valid Unicode.
std::optional<std::string> env_utf8(const std::string& name);

/// Sets (or, with nullopt, removes) an environment variable of this process.
void set_env_utf8(const std::string& name, const std::optional<std::string>& value);

/// This process's command-line arguments as UTF-8, the program first. Parts that
/// are not valid Unicode become U+FFFD.
std::vector<std::string> process_arguments(int argc, char** argv);

/// The system's description of an error, in the user's language where the
/// system has one.
std::string system_error_text(const std::error_code& ec);

}  // namespace vedo::platform
