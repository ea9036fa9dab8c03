// What a Ruby file directly in Plugins says about the extension it registers,
// read from its string literals alone: the file is never run or evaluated.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vedo::env {

/// The registration found in a root Ruby file. Each text is present only
/// when the file gives it as one plain string literal.
struct ExtensionSource {
  /// The file calls SketchupExtension.new.
  bool registers = false;
  /// The first argument of SketchupExtension.new.
  std::optional<std::string> name;
  /// The second argument: the loader's path below Plugins, "/" or "\" separated.
  std::optional<std::string> loader;
  /// Set on the variable or constant that holds the new object, wherever in
  /// the file (the last assignment counts; one that is no literal leaves the
  /// field unknown).
  std::optional<std::string> version;
  std::optional<std::string> creator;
  std::optional<std::string> description;
  std::optional<std::string> copyright;
};

/// A root file's bytes as UTF-8 text: UTF-8 with or without a byte-order mark,
/// else GB18030 by the system's converter. Bytes that are neither are read as
/// far as the reading that goes further decodes.
std::string decode_ruby_source(std::string_view bytes);

/// Reads the first SketchupExtension.new of the Ruby text `source` (UTF-8) and
/// the fields set on the object it makes. Texts come out as valid UTF-8
/// without control characters other than tab and line feed.
ExtensionSource read_extension_source(std::string_view source);

}  // namespace vedo::env
