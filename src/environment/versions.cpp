/*
 * Finds installed SketchUp versions from the folders and preference files under APPDATA and
 * LOCALAPPDATA. The su_ functions only build paths and don't check that they exist;
 * detect_su_versions does the checking, and require_installed looks one version up in its result.
 * Nothing is cached, so each call reads the environment again.
 */
#include "environment/versions.h"

#include <algorithm>

#include "core/text.h"
#include "environment/messages.h"
#include "platform/process.h"

namespace vedo::env {
namespace fs = std::filesystem;
namespace {

std::optional<fs::path> data_dir(const char* variable, std::string_view version) {
  // A version names exactly one folder; anything that could climb out is refused.
  if (version.find('/') != std::string_view::npos || version.find('\\') != std::string_view::npos ||
      version.find("..") != std::string_view::npos) {
    return std::nullopt;
  }
  auto base = platform::env_utf8(variable);
  if (!base) return std::nullopt;
  // Version "2024" gives "SketchUp/SketchUp 2024/SketchUp" below the variable's folder.
  return utf8_to_path(*base) /
         utf8_to_path("SketchUp/SketchUp " + std::string(version) + "/SketchUp");
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  const auto st = fs::status(p, ec);
  return !ec && fs::exists(st) && !fs::is_directory(st);
}

std::string strip_all(std::string name, std::string_view what) {
  // The search resumes at the same position, because the erase moves the following text there.
  // `what` must not be empty: it would match without end.
  for (auto pos = name.find(what); pos != std::string::npos; pos = name.find(what, pos)) {
    name.erase(pos, what.size());
  }
  return name;
}

}  // namespace

std::optional<fs::path> su_roaming_dir(std::string_view version) {
  return data_dir("APPDATA", version);
}

std::optional<fs::path> su_local_dir(std::string_view version) {
  return data_dir("LOCALAPPDATA", version);
}

SuVersionDirs su_version_dirs(std::string_view version) {
  return {su_roaming_dir(version), su_local_dir(version)};
}

Result<std::vector<std::string>> detect_su_versions() {
  auto appdata = platform::env_utf8("APPDATA");
  if (!appdata) return fail(std::string(kNoAppData));
  const fs::path root = utf8_to_path(*appdata) / "SketchUp";
  std::vector<std::string> versions;
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  // A folder that can't be opened, or isn't there, means no versions rather than an error; only a
  // missing APPDATA fails.
  if (ec) return versions;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = path_to_utf8(it->path().filename());
    if (!name.starts_with("SketchUp 20")) continue;
    std::string version = strip_all(name, "SketchUp ");
    // A version counts only with its Plugins folder and both preference files, the second of them
    // under LOCALAPPDATA; a leftover folder with less is passed over.
    if (!is_dir(it->path() / "SketchUp" / "Plugins")) continue;
    if (!is_file(it->path() / "SketchUp" / "SharedPreferences.json")) continue;
    const auto local = su_local_dir(version);
    if (!local || !is_file(*local / "PrivatePreferences.json")) continue;
    versions.push_back(std::move(version));
  }
  // Sorted as text, so "2021.1" comes after "2021" and before "2022".
  std::stable_sort(versions.begin(), versions.end());
  return versions;
}

Status require_installed(std::string_view version) {
  auto versions = detect_su_versions();
  if (!versions) return fail(versions.error());
  if (versions->empty()) return fail(std::string(kNoVersionInstalled));
  // The text must match exactly: "2024" is found, "SketchUp 2024" is not.
  if (std::find(versions->begin(), versions->end(), version) == versions->end()) {
    return fail(std::string(kVersionNotInstalled) + sanitize_utf8(version));
  }
  return {};
}

}  // namespace vedo::env
