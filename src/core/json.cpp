#include "core/json.h"

#include <charconv>
#include <cmath>

namespace vedo {
namespace {

struct TooDeep {};

// The fewest significant digits that read back to `v` (std::to_chars), laid
// out as JavaScript does: plain decimals from 1e-6 up to below 1e21, an
// exponent outside, written without "+" or leading zeros. A whole number
// keeps ".0" so that it is read back as a fraction again, as it was written.
void append_double(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";  // JSON has no form for these
    return;
  }
  char buf[64];
  const auto result = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view text(buf, static_cast<std::size_t>(result.ptr - buf));  // -d.ddde+XX
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  std::string digits(1, text[0]);
  if (e > 1) digits += text.substr(2, e - 2);
  std::string_view exp_text = text.substr(e + 1);
  const bool negative_exp = exp_text.front() == '-';
  if (exp_text.front() == '-' || exp_text.front() == '+') exp_text.remove_prefix(1);
  int exp = 0;
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp);
  if (negative_exp) exp = -exp;

  const auto k = static_cast<int>(digits.size());
  const int point = exp + 1;  // digits before the decimal point
  if (point > -6 && point <= 21) {
    if (point >= k) {
      out += digits;
      out.append(static_cast<std::size_t>(point - k), '0');
      out += ".0";
    } else if (point > 0) {
      out.append(digits, 0, static_cast<std::size_t>(point));
      out += '.';
      out.append(digits, static_cast<std::size_t>(point));
    } else {
      out += "0.";
      out.append(static_cast<std::size_t>(-point), '0');
      out += digits;
    }
    return;
  }
  out += digits[0];
  if (k > 1) {
    out += '.';
    out.append(digits, 1);
  }
  out += 'e';
  out += std::to_string(exp);
}

void append_string(std::string& out, const std::string& s) {
  out += Json(s).dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

// Depth is bounded by the reader; values built in code are shallow.
void append_value(std::string& out, const Json& v, std::size_t indent) {
  switch (v.type()) {
    case Json::value_t::object: {
      if (v.empty()) {
        out += "{}";
        return;
      }
      out += "{\n";
      bool first = true;
      for (const auto& [key, member] : v.items()) {
        if (!first) out += ",\n";
        first = false;
        out.append(indent + 2, ' ');
        append_string(out, key);
        out += ": ";
        append_value(out, member, indent + 2);
      }
      out += '\n';
      out.append(indent, ' ');
      out += '}';
      return;
    }
    case Json::value_t::array: {
      if (v.empty()) {
        out += "[]";
        return;
      }
      out += "[\n";
      bool first = true;
      for (const auto& element : v) {
        if (!first) out += ",\n";
        first = false;
        out.append(indent + 2, ' ');
        append_value(out, element, indent + 2);
      }
      out += '\n';
      out.append(indent, ' ');
      out += ']';
      return;
    }
    case Json::value_t::string:
      append_string(out, v.get_ref<const std::string&>());
      return;
    case Json::value_t::number_float:
      append_double(out, v.get<double>());
      return;
    default:
      out += v.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
      return;
  }
}

}  // namespace

std::string json_too_deep_message() {
  return "JSON 嵌套超过 " + std::to_string(kMaxJsonDepth) + " 层的上限";
}

Result<Json> parse_json_strict(std::string_view text) {
  // nlohmann skips a byte-order mark on its own; the text form forbids one.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return fail("syntax error at line 1, column 1: unexpected byte-order mark");
  }
  // Deeper documents are refused before they are built: everything that
  // walks a value recurses, and the text written back grows with the square
  // of the depth.
  const Json::parser_callback_t limit_depth = [](int depth, Json::parse_event_t event, Json&) {
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        depth >= kMaxJsonDepth) {
      throw TooDeep{};
    }
    return true;
  };
  try {
    return Json::parse(text, limit_depth, /*allow_exceptions=*/true, /*ignore_comments=*/false);
  } catch (const TooDeep&) {
    return fail(json_too_deep_message());
  } catch (const Json::parse_error& e) {
    return fail(e.what());
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

std::string write_json(const Json& value) {
  std::string out;
  append_value(out, value, 0);
  return out;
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

bool json_true_at(const Json& value, std::string_view pointer) {
  const Json* found = json_at(value, pointer);
  return found != nullptr && found->is_boolean() && found->get<bool>();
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
