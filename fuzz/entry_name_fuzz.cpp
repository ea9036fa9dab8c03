// The entry-name check: whatever the stored name, what it gives stays below
// the destination and holds only names Windows keeps as plain files.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "restore/entry_path.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  if (auto path = vedo::restore::entry_relative_path(name)) {
    if (path->components.empty()) __builtin_trap();
    for (const auto& c : path->components) {
      if (c.empty() || c == "." || c == ".." || c.find_first_of("/\\") != std::string::npos)
        __builtin_trap();
      if (c.find('\0') != std::string::npos) __builtin_trap();
    }
    const std::string form = path->comparison_form();
    if (form.starts_with('/') || form.ends_with('/')) __builtin_trap();
    (void)vedo::restore::has_unsafe_component(*path);
    (void)path->relative();
  }
  if (auto file = vedo::restore::plain_file_name(name)) {
    if (file->empty() || file->find_first_of("/\\:") != std::string::npos) __builtin_trap();
    if (vedo::restore::is_unsafe_component(*file) || *file == "." || *file == "..")
      __builtin_trap();
  }
  (void)vedo::restore::unsafe_entry_message(name);
  return 0;
}
