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

/// The deepest nesting of arrays and objects the reader accepts; SketchUp's
/// own files stay below ten.
inline constexpr int kMaxJsonDepth = 512;

/// "JSON 嵌套超过 512 层的上限"
std::string json_too_deep_message();

/// Parses `text` as exactly one RFC 8259 value. A leading byte-order mark, a
/// trailing comma, a comment, anything after the value or nesting deeper than
/// kMaxJsonDepth fails with the reader's description of the problem.
Result<Json> parse_json_strict(std::string_view text);

/// Writes `value` in the system's text form: two-space indentation, ": " after
/// names, members in byte order, non-ASCII unescaped, `{}`/`[]` when empty,
/// no line break at the end. Invalid UTF-8 inside strings becomes U+FFFD.
/// Numbers: integers in decimal, others with the fewest digits that read back
/// to the same double, plain from 1e-6 to below 1e21 ("0.5", "12.0"), else
/// with an exponent without "+" or leading zeros ("1e21", "1e-7").
std::string write_json(const Json& value);

/// The value at an RFC 6901 pointer, or null when any step is missing or the
/// pointer is malformed.
const Json* json_at(const Json& value, std::string_view pointer);

/// True when the value at `pointer` is the boolean true; anything else
/// (missing, another type) is false.
bool json_true_at(const Json& value, std::string_view pointer);

/// A non-negative integer held exactly by `value` (not a fraction, not a string).
std::optional<std::uint64_t> json_unsigned(const Json& value);

}  // namespace vedo
