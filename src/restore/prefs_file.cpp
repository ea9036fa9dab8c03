#include "restore/prefs_file.h"

#include <span>

#include "core/text.h"
#include "platform/file.h"
#include "restore/messages.h"

namespace vedo::restore {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Byte length of the Unicode White_Space character at the start of `s`, or 0.
std::size_t whitespace_length(std::string_view s) {
  if (s.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(s[0]);
  if ((b0 >= 0x09 && b0 <= 0x0D) || b0 == 0x20) return 1;
  if (s.size() >= 2 && b0 == 0xC2) {
    const auto b1 = static_cast<unsigned char>(s[1]);
    if (b1 == 0x85 || b1 == 0xA0) return 2;  // U+0085, U+00A0
  }
  if (s.size() >= 3) {
    const auto b1 = static_cast<unsigned char>(s[1]);
    const auto b2 = static_cast<unsigned char>(s[2]);
    if (b0 == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3;  // U+1680
    if (b0 == 0xE2 && b1 == 0x80 &&
        ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) {
      return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
    }
    if (b0 == 0xE2 && b1 == 0x81 && b2 == 0x9F) return 3;  // U+205F
    if (b0 == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3;  // U+3000
  }
  return 0;
}

// True when the first character after the whitespace at `rest` closes an
// object or an array.
bool closes_next(std::string_view rest) {
  while (const std::size_t n = whitespace_length(rest)) rest.remove_prefix(n);
  return !rest.empty() && (rest.front() == '}' || rest.front() == ']');
}

}  // namespace

std::string clean_json_text(std::string_view text) {
  while (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // A string's own bytes are data: copied as they are, escapes and all.
      out.push_back(c);
      if (c == '\\' && i + 1 < text.size()) {
        out.push_back(text[++i]);
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') in_string = true;
    if (c == ',' && closes_next(text.substr(i + 1))) continue;
    out.push_back(c);
  }
  return out;
}

Result<Json> load_preference_file(const std::filesystem::path& path, std::string_view read_failed,
                                  std::string_view parse_failed) {
  std::error_code ec;
  const bool present = std::filesystem::exists(path, ec);
  if (ec || !present) return Json::object();
  auto bytes = platform::read_whole_file(path);
  if (!bytes) return fail(failure_text(read_failed, bytes.error()));
  if (!is_valid_utf8(*bytes)) return fail(failure_text(read_failed, kPrefsNotUtf8));
  auto value = parse_json_strict(clean_json_text(*bytes));
  if (!value) return fail(std::string(parse_failed) + " " + value.error());
  if (!value->is_object()) return Json::object();
  return std::move(*value);
}

std::optional<Json> parse_payload_text(std::string_view text) {
  if (text.empty()) return std::nullopt;
  auto value = parse_json_strict(clean_json_text(text));
  if (!value) return std::nullopt;
  return std::move(*value);
}

Json& section_object(Json& object, std::string_view name) {
  // Only objects can take restored members; anything else standing in the way
  // is treated like a missing section, as a non-object document is.
  if (!object.is_object()) object = Json::object();
  Json& member = object[std::string(name)];
  if (!member.is_object()) member = Json::object();
  return member;
}

Status save_preference_file(const std::filesystem::path& path, const Json& object,
                            std::string_view write_failed) {
  const std::string text = write_json(object);
  auto written = platform::replace_file_contents(path, std::as_bytes(std::span(text)));
  if (!written) return fail(std::string(write_failed) + " " + written.error());
  return {};
}

}  // namespace vedo::restore
