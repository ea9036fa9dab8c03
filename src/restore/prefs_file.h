// SketchUp's preference files as the restore reads, edits and writes them:
// leniently on the way in, in the system's JSON text form on the way out.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace vedo::restore {

/// `text` without its leading byte-order marks and without every "," outside
/// string literals whose next non-whitespace character is "}" or "]". A final
/// "," followed only by whitespace is kept; a string's text is never changed.
std::string clean_json_text(std::string_view text);

/// The file at `path` as a JSON object: empty when nothing is there, empty when
/// its top-level value is not an object. Failures are `read_failed` or
/// `parse_failed`, one space, then the underlying error.
Result<Json> load_preference_file(const std::filesystem::path& path, std::string_view read_failed,
                                  std::string_view parse_failed);

/// A text taken from an archive, cleaned and parsed; nothing when it is empty
/// or not JSON.
std::optional<Json> parse_payload_text(std::string_view text);

/// The object stored under `name` in `object`, created (or put in place of a
/// value that is not an object) so that the caller can edit it.
Json& section_object(Json& object, std::string_view name);

/// Writes `object` in the system's text form over `path`. A failure is
/// `write_failed`, one space, the system's error, and leaves the old file.
Status save_preference_file(const std::filesystem::path& path, const Json& object,
                            std::string_view write_failed);

}  // namespace vedo::restore
