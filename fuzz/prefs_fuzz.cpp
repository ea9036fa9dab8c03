// The lenient reader of preference texts: clean-up, parse, and writing back
// what it accepted; the sections a restore creates must never fail.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json.h"
#include "restore/prefs_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string cleaned = vedo::restore::clean_json_text(text);
  if (cleaned.size() > text.size()) __builtin_trap();
  auto value = vedo::restore::parse_payload_text(text);
  if (!value) return 0;
  vedo::Json& section = vedo::restore::section_object(
      vedo::restore::section_object(*value, "This Computer Only"), "Preferences");
  if (!section.is_object()) __builtin_trap();
  section["DefaultTemplate24"] = "C:/x.skp";
  if (!vedo::parse_json_strict(vedo::write_json(*value))) __builtin_trap();
  return 0;
}
