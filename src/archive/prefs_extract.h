// The parts of SketchUp's two preference files that travel in a backup: the
// default template's name and the private and shared preference payloads.
// Nothing here fails: what can't be read or doesn't fit contributes nothing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/json.h"

namespace vedo::archive {

/// The file at `path` parsed as strict JSON (valid UTF-8, no byte-order mark,
/// no trailing comma or comment); absent on any read or parse failure.
std::optional<Json> read_json_document(const std::filesystem::path& path);

/// The file name of the version's default template: among the string members of
/// "/This Computer Only/Preferences" whose names begin with "DefaultTemplate",
/// the greatest name whose value's last Windows path component is a regular file
/// directly in `roaming`/Templates. Absent when none qualifies.
std::optional<std::string> find_default_template(const std::optional<Json>& private_doc,
                                                 const std::filesystem::path& roaming);

/// {"This Computer Only": {...}} with "Extensions" copied whole and, of every
/// other object section that may travel, only its language settings.
Json extract_private_payload(const Json& private_doc);

/// Copies of "/Windows Only/Settings" (with `shortcuts`) and of
/// "/Shared for All Computers/Preferences" (with `env`), each under its own
/// path; may be an empty object.
Json extract_shared_payload(const Json& shared_doc, bool shortcuts, bool env);

}  // namespace vedo::archive
