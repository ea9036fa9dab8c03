// How an archive entry's stored name becomes a place below a destination
// folder: never outside it, and never a name Windows cannot hold as a file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vedo::restore {

struct EntryPath {
  /// Plain name components, UTF-8, none empty, ".", ".." or a drive.
  std::vector<std::string> components;
  /// The stored name ended with "/" (a trailing "\" does not count).
  bool directory = false;

  /// The components joined with the platform's separator.
  std::filesystem::path relative() const;
  /// The components joined with "/", no leading or trailing separator.
  std::string comparison_form() const;
};

/// The relative path of an entry named `stored_name` (raw bytes; invalid UTF-8
/// becomes U+FFFD). "/" and "\" both separate; drive and UNC prefixes, the root
/// and "." are dropped; ".." removes the last component kept so far. Nothing
/// when the name holds a NUL or no component is left.
std::optional<EntryPath> entry_relative_path(std::string_view stored_name);

/// True when a component cannot be a plain file name on Windows: a reserved
/// device name (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM and LPT with 0-9 or
/// a superscript 1-3) in any letter case, with any extension and with spaces
/// before it, a trailing dot or space, ':', a control character or <>"|?*.
bool is_unsafe_component(std::string_view component);

/// True when any component of `path` is unsafe.
bool has_unsafe_component(const EntryPath& path);

/// A file name from an archive that is meant to name a file without any
/// folder (a manifest's default template), reduced to its last component with
/// any drive dropped: "C:/Windows/evil.skp", "D:evil.skp" and "../../evil.skp"
/// all give "evil.skp". Nothing when no safe plain name is left.
std::optional<std::string> plain_file_name(std::string_view name);

/// "档案条目名称不安全: " and the entry's name as text.
std::string unsafe_entry_message(std::string_view stored_name);

}  // namespace vedo::restore
