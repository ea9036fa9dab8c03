// The installed SketchUp versions and their per-user data folders.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace vedo::env {

/// The two data folders of one version; either may be absent.
struct SuVersionDirs {
  std::optional<std::filesystem::path> roaming;
  std::optional<std::filesystem::path> local;
};

/// APPDATA joined with "SketchUp/SketchUp <version>/SketchUp"; absent when the
/// variable is unset or not Unicode, or the version holds "/", "\" or "..".
std::optional<std::filesystem::path> su_roaming_dir(std::string_view version);
/// The same below LOCALAPPDATA.
std::optional<std::filesystem::path> su_local_dir(std::string_view version);
SuVersionDirs su_version_dirs(std::string_view version);

/// Versions with a usable environment, ascending by plain string comparison.
Result<std::vector<std::string>> detect_su_versions();

/// Succeeds when detect_su_versions lists `version`. Failure: "未找到已安装的
/// SketchUp <version>", or, when no version is installed at all, that
/// SketchUp must be installed and started once.
Status require_installed(std::string_view version);

}  // namespace vedo::env
