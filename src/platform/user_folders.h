// Where this user's things live and what this computer is called, as the
// system tells it.
#pragma once

#include <filesystem>
#include <string>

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

}  // namespace vedo::platform
