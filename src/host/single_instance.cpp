/*
 * Both ends of the hand-over share this pair: one writes the arguments as JSON, the other rebuilds
 * them or fails.
 */
#include "host/single_instance.h"

#include "core/json.h"

namespace vedo::host {

std::string later_start_text(const std::vector<std::string>& args) {
  // Bytes that aren't valid UTF-8 become U+FFFD; the strict handler would throw instead.
  return Json(args).dump(-1, ' ', false, Json::error_handler_t::replace);
}

Result<std::vector<std::string>> read_later_start(std::string_view text) {
  if (text.size() > kLaterStartMaxBytes) return fail("the command line is too long");
  Json value;
  try {
    value = Json::parse(text);
  } catch (const Json::exception&) {
    return fail("not a command line");
  }
  if (!value.is_array()) return fail("not a command line");
  std::vector<std::string> args;
  for (const Json& item : value) {
    if (!item.is_string()) return fail("not a command line");
    args.push_back(item.get<std::string>());
  }
  return args;
}

}  // namespace vedo::host
