// Telling apart names that one Windows folder can hold side by side.
#pragma once

#include <string>
#include <string_view>

namespace vedo::restore {

/// The upper-case form NTFS compares a UTF-16 unit by (code points beyond
/// the Basic Multilingual Plane stay as they are).
char32_t windows_upper(char32_t c);

/// A UTF-8 name in the form in which Windows compares names: equal keys
/// name the same file on NTFS, whatever their letter case ("Ä.rb", "ä.rb").
std::string windows_name_key(std::string_view utf8);

}  // namespace vedo::restore
