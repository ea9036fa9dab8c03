// Where this user's things live and what this computer is called, as the
// system tells it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace vedo::platform {

/// The computer's own name (Windows: its DNS host name, else its NetBIOS
/// name; elsewhere the host name), as UTF-8 and unfiltered. Failure: the
/// system's error text.
Result<std::string> computer_name();

/// The user's documents folder (Windows: the known folder, wherever the user
/// moved it; elsewhere ~/Documents). Failure: the system's error text.
Result<std::filesystem::path> documents_folder();

/// The folder where the tool keeps what it remembers between runs for this
/// user (Windows: below LOCALAPPDATA; elsewhere below XDG_STATE_HOME or
/// ~/.local/state). It may not exist yet. Failure: the system's error text.
Result<std::filesystem::path> user_state_folder();

/// The program `name` in the running program's own folder, with the
/// system's ending for programs (".exe" on Windows): a program installed
/// beside this one. It may not exist. Failure: the system's error text.
Result<std::filesystem::path> program_beside_this_one(std::string_view name);

}  // namespace vedo::platform
