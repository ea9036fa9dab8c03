#include "core/json.h"

namespace vedo {

Result<Json> parse_json_strict(std::string_view text) {
  // nlohmann skips a byte-order mark on its own; the text form forbids one.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return fail("syntax error at line 1, column 1: unexpected byte-order mark");
  }
  try {
    return Json::parse(text, nullptr, /*allow_exceptions=*/true, /*ignore_comments=*/false);
  } catch (const Json::parse_error& e) {
    return fail(e.what());
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

std::string write_json(const Json& value) {
  return value.dump(2, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

const Json* json_at(const Json& value, std::string_view pointer) {
  try {
    const Json::json_pointer ptr{std::string(pointer)};
    if (!value.contains(ptr)) return nullptr;
    return &value.at(ptr);
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::optional<std::uint64_t> json_unsigned(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (v >= 0) return static_cast<std::uint64_t>(v);
  }
  return std::nullopt;
}

}  // namespace vedo
