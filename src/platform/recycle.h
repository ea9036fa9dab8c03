// Deleting a file the way the user can take back where the system allows it.
#pragma once

#include <filesystem>

#include "core/result.h"

namespace vedo::platform {

/// Whether discard_file keeps the file in a recycle bin.
#ifdef _WIN32
inline constexpr bool kDiscardKeepsFiles = true;
#else
inline constexpr bool kDiscardKeepsFiles = false;
#endif

/// Moves the file at `file` to the recycle bin on Windows (without asking
/// and without showing anything); deletes it elsewhere. Never touches a
/// folder. Failure: the system's error text.
Status discard_file(const std::filesystem::path& file);

}  // namespace vedo::platform
