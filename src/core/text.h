// UTF-8 text helpers and the conversion between text and file-system paths.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vedo {

/// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates).
bool is_valid_utf8(std::string_view bytes);

/// `bytes` with every ill-formed sequence replaced by U+FFFD.
std::string sanitize_utf8(std::string_view bytes);

/// UTF-8 to UTF-16; ill-formed input is replaced by U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);

/// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);

/// A path as UTF-8 text; parts that are not valid Unicode become U+FFFD.
std::string path_to_utf8(const std::filesystem::path& path);

/// True when the path converts to Unicode text without loss.
bool path_is_unicode(const std::filesystem::path& path);

/// A path from UTF-8 text.
std::filesystem::path utf8_to_path(std::string_view text);

/// Lower-cases text for comparisons against ASCII names: ASCII letters and the
/// few non-ASCII letters whose lower-case form contains ASCII letters.
std::string to_lower_for_match(std::string_view text);

/// The one way a failed step is told: the step's text, which ends in a colon
/// ("无法打开档案:"), a space, then the reason. Message catalogues keep the
/// step texts without the space, so each text is written once.
std::string failure_text(std::string_view step, std::string_view reason);

/// `c` lower-cased when it is an ASCII capital; every other byte as it is. For the
/// names whose case Windows ignores in ASCII only: drive letters, schemes, suffixes.
constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

/// `text` with its ASCII capitals lower-cased, other bytes unchanged.
std::string ascii_lower(std::string_view text);

/// True when `a` and `b` differ at most in the case of ASCII letters.
bool ascii_equals_ignoring_case(std::string_view a, std::string_view b);

/// True when `text` ends with `suffix`, ignoring the case of ASCII letters.
bool ascii_ends_with_ignoring_case(std::string_view text, std::string_view suffix);

}  // namespace vedo
