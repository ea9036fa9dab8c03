// The system's JSON text form: a strict reader and the one writer.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace vedo {

/// Objects keep their members in ascending byte order of the names.
using Json = nlohmann::json;

/// Parses `text` as exactly one RFC 8259 value. A leading byte-order mark, a
/// trailing comma, a comment or anything after the value fails with the
/// reader's description of the problem.
Result<Json> parse_json_strict(std::string_view text);

/// Writes `value` in the system's text form: two-space indentation, ": " after
/// names, members in byte order, non-ASCII unescaped, `{}`/`[]` when empty,
/// no line break at the end. Invalid UTF-8 inside strings becomes U+FFFD.
std::string write_json(const Json& value);

/// The value at an RFC 6901 pointer, or null when any step is missing or the
/// pointer is malformed.
const Json* json_at(const Json& value, std::string_view pointer);

/// A non-negative integer held exactly by `value` (not a fraction, not a string).
std::optional<std::uint64_t> json_unsigned(const Json& value);

}  // namespace vedo
