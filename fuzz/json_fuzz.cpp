// The strict reader on any text; whatever it accepts must come back equal
// after a round through the writer.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = vedo::parse_json_strict(text);
  if (!value) return 0;
  const std::string written = vedo::write_json(*value);
  auto again = vedo::parse_json_strict(written);
  if (!again) __builtin_trap();
  // The reader refuses bad UTF-8, so nothing is repaired on the way out.
  if (*again != *value) __builtin_trap();
  if (vedo::write_json(*again) != written) __builtin_trap();
  return 0;
}
