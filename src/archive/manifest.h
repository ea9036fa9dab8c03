// The description entry of a current archive: built from one backup's values,
// written in the system's JSON text form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"

namespace vedo::archive {

/// What the archive holds. The flags record the user's selection, the counts
/// what the caller reported; neither is checked against the entries.
struct ManifestPayload {
  bool has_plugins = false;
  bool has_shortcuts = false;
  bool has_env = false;
  std::uint64_t plugins_count = 0;
  std::uint64_t shortcuts_count = 0;
  std::uint64_t env_count = 0;
  /// File name directly in the version's "Templates" folder, when one was found.
  std::optional<std::string> default_template;
};

struct BackupManifest {
  /// Local time with UTC offset (platform::local_iso_time).
  std::string created_at;
  std::string creator_version;
  std::string description;
  std::string su_version;
  ManifestPayload payload;
};

/// The manifest as a JSON object, with the fixed "creator" and "version" values.
Json to_json(const BackupManifest& manifest);

/// The text of the "manifest.json" entry.
std::string serialize_manifest(const BackupManifest& manifest);

}  // namespace vedo::archive
