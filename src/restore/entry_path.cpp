/*
 * Turns names stored in an archive into relative paths and judges whether Windows could hold them
 * as files. entry_relative_path cuts a name into components, drops its prefix and resolves "." and
 * "..". It does not refuse reserved names: a caller asks has_unsafe_component about the result.
 * plain_file_name does both jobs for a name that should have no folder.
 */
#include "restore/entry_path.h"

#include <algorithm>
#include <array>

#include "core/text.h"
#include "restore/messages.h"

namespace vedo::restore {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Runs of separators and those at either end give no empty parts: "a//b/" yields "a" and "b". The
// parts are views into `name`, which must outlive them.
std::vector<std::string_view> split(std::string_view name) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Runs one step past the end so that the last part is pushed too.
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || is_separator(name[i])) {
      if (i > start) parts.push_back(name.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

bool is_drive(std::string_view s) {
  return s.size() == 2 && s[1] == ':' &&
         ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
}

// How many leading components form a Windows path prefix: a drive ("C:"),
// a UNC share (\\server\share), or the device forms \\?\..., \\.\NAME.
std::size_t prefix_components(std::string_view name, const std::vector<std::string_view>& parts) {
  const bool double_separator = name.size() >= 2 && is_separator(name[0]) && is_separator(name[1]);
  if (!double_separator) {
    // "C:" or "C:rest": the drive is the start of the first component.
    return 0;
  }
  if (parts.empty()) return 0;
  if (parts[0] == "?" || parts[0] == ".") {
    // In "\\?\UNC\server\share\Plugins\a.rb" the first four parts are the prefix; in
    // "\\?\C:\Plugins\a.rb" only two are. The minimum keeps the count within a name that ends
    // early.
    if (parts.size() >= 2 && ascii_equals_ignoring_case(parts[1], "UNC")) {
      return std::min<std::size_t>(parts.size(), 4);
    }
    return std::min<std::size_t>(parts.size(), 2);
  }
  return std::min<std::size_t>(parts.size(), 2);
}

// COM and LPT take a digit 0-9 or a superscript one, two or three (U+00B9,
// U+00B2, U+00B3), which Windows also maps to ports.
bool is_port_number(std::string_view s) {
  if (s.size() == 1) return s[0] >= '0' && s[0] <= '9';
  // Each superscript is two bytes in UTF-8, so the one-byte test above can't see it.
  return s == "\xC2\xB9" || s == "\xC2\xB2" || s == "\xC2\xB3";
}

// Windows maps these names to devices whatever extension follows them, and it
// ignores spaces before the extension ("CON .txt").
bool is_device_name(std::string_view component) {
  // Cuts at the first dot, not the last: "Aux.tar.gz" gives "Aux". Without a dot the whole
  // component is the stem.
  std::string_view stem = component.substr(0, component.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  static constexpr std::array<std::string_view, 6> kDevices = {"CON", "PRN",    "AUX",
                                                               "NUL", "CONIN$", "CONOUT$"};
  for (const auto device : kDevices) {
    if (ascii_equals_ignoring_case(stem, device)) return true;
  }
  // "COM10" leaves "10", which is no port number, so it stays an ordinary name; "LPT" alone is too
  // short.
  return stem.size() >= 4 &&
         (ascii_equals_ignoring_case(stem.substr(0, 3), "COM") ||
          ascii_equals_ignoring_case(stem.substr(0, 3), "LPT")) &&
         is_port_number(stem.substr(3));
}

}  // namespace

std::filesystem::path EntryPath::relative() const {
  std::filesystem::path out;
  // Converted explicitly because Windows would read a plain std::string in its own code page, not
  // as UTF-8.
  for (const auto& c : components) out /= utf8_to_path(c);
  return out;
}

std::string EntryPath::comparison_form() const {
  std::string out;
  for (const auto& c : components) {
    // An empty `out` marks the first component, which works because no component is empty.
    if (!out.empty()) out.push_back('/');
    out += c;
  }
  return out;
}

std::optional<EntryPath> entry_relative_path(std::string_view stored_name) {
  const std::string name = sanitize_utf8(stored_name);
  // Refused whole, since system calls that take C strings would stop at the NUL and use a shorter
  // name.
  if (name.find('\0') != std::string::npos) return std::nullopt;

  EntryPath result;
  result.directory = name.ends_with('/');
  std::vector<std::string_view> parts = split(name);
  std::size_t first = prefix_components(name, parts);
  if (first == 0 && !parts.empty() && !is_separator(name[0]) && parts[0].size() >= 2 &&
      is_drive(parts[0].substr(0, 2))) {
    // A drive letter, possibly drive-relative ("C:a.rb"): keep what follows it.
    parts[0].remove_prefix(2);
    // "C:/Plugins/a.rb" leaves an empty first part, which is skipped; "C:a.rb" leaves "a.rb",
    // which is kept.
    if (parts[0].empty()) first = 1;
  }
  for (std::size_t i = first; i < parts.size(); ++i) {
    const std::string_view part = parts[i];
    if (part == ".") continue;
    if (part == "..") {
      // At the top there is nothing to remove and the ".." is simply dropped, so "../../x" becomes
      // "x" and cannot climb out.
      if (!result.components.empty()) result.components.pop_back();
      continue;
    }
    result.components.emplace_back(part);
  }
  if (result.components.empty()) return std::nullopt;
  return result;
}

// Expects a single component that has already been split, because separators are not looked for
// here.
bool is_unsafe_component(std::string_view component) {
  if (component.empty()) return true;
  // Windows drops trailing dots and spaces, so the file would get a different name from the one
  // asked for.
  if (component.back() == '.' || component.back() == ' ') return true;
  for (const char ch : component) {
    // Where char is signed, the bytes of non-ASCII UTF-8 are negative and would pass for control
    // characters.
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || ch == ':' || ch == '<' || ch == '>' || ch == '"' || ch == '|' || ch == '?' ||
        ch == '*') {
      return true;
    }
  }
  return is_device_name(component);
}

bool has_unsafe_component(const EntryPath& path) {
  return std::any_of(path.components.begin(), path.components.end(),
                     [](const std::string& c) { return is_unsafe_component(c); });
}

std::optional<std::string> plain_file_name(std::string_view name) {
  const std::string text = sanitize_utf8(name);
  if (text.find('\0') != std::string::npos) return std::nullopt;
  std::string_view last = text;
  if (const std::size_t sep = last.find_last_of("/\\"); sep != std::string_view::npos) {
    last.remove_prefix(sep + 1);
  }
  if (last.size() >= 2 && is_drive(last.substr(0, 2))) last.remove_prefix(2);  // "D:evil.skp"
  // A name ending in a separator, or only a drive such as "C:", is empty by now and refused as
  // unsafe.
  if (last == "." || last == ".." || is_unsafe_component(last)) return std::nullopt;
  return std::string(last);
}

std::string unsafe_entry_message(std::string_view stored_name) {
  return failure_text(kUnsafeEntryName, sanitize_utf8(stored_name));
}

}  // namespace vedo::restore
