// SHA-256 of a file, for checking a download against the digest it must have.
#pragma once

#include <filesystem>
#include <span>
#include <string>

#include "core/result.h"

namespace vedo::platform {

/// The file's SHA-256 digest as 64 lower-case hexadecimal digits, read in
/// pieces. Failure: the system's error text.
Result<std::string> sha256_file_hex(const std::filesystem::path& path);

/// `bytes` as lower-case hexadecimal digits, two per byte: the digest's text form.
std::string hex_digits(std::span<const unsigned char> bytes);

}  // namespace vedo::platform
