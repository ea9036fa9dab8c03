// Checks that every entry of an archive can be read back whole, without writing
// anything: the check an administrator runs on an old archive before trusting it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/result.h"

namespace vedo::archive {

struct BadEntry {
  /// The stored name, as text (invalid UTF-8 shown as U+FFFD).
  std::string name;
  /// Why it is bad, in Chinese: the step and the reader's own error text.
  std::string reason;
};

struct VerifyReport {
  std::size_t entries = 0;
  /// Decompressed bytes read from the entries that read back whole.
  std::uint64_t bytes = 0;
  std::vector<BadEntry> bad;
  bool ok() const { return bad.empty(); }
};

/// Reads every entry of the archive at `file` to its end: data that can't be
/// decompressed, a CRC-32 or a length that disagrees with the central directory
/// makes the entry bad, and the check goes on with the next one. Fails only when
/// the file can't be opened or isn't a ZIP archive.
Result<VerifyReport> verify_archive(const std::filesystem::path& file);

}  // namespace vedo::archive
