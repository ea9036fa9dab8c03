// What a backup of one version would hold: counts and an estimated size.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace vedo::env {

struct EnvStats {
  std::uint64_t plugins_count = 0;
  std::uint64_t shortcuts_count = 0;
  std::uint64_t env_count = 0;
  /// Whole mebibytes, written as a floating-point JSON number.
  double total_mb = 0.0;
};

Json to_json(const EnvStats& stats);

/// True when the path's last component names an extension SketchUp installs
/// itself ("su_sandbox", "su_sandbox.rb", "SU_Sandbox.RBE"; not "su_sandbox2.rb").
bool is_builtin_extension(const std::filesystem::path& path);

/// True when any component of the path names a built-in extension, so that the
/// path is inside one (or is one).
bool any_component_builtin(const std::filesystem::path& path);

Result<EnvStats> calculate_env_size(std::string_view version, bool plugins, bool shortcuts,
                                    bool env);

/// The counts of calculate_env_size (what a backup's manifest records) without
/// the walk through every file of Plugins for its size: total_mb is 0.
Result<EnvStats> count_env_items(std::string_view version, bool plugins, bool shortcuts, bool env);

}  // namespace vedo::env
