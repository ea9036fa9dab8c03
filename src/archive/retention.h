// Keeping the library from filling up: the newest automatic backups of each
// version stay, older ones go to the recycle bin. Nothing the user wrote and
// nothing another program or another computer wrote is ever touched.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/library.h"
#include "core/result.h"

namespace vedo::archive {

/// How many automatic backups of one version a computer keeps unless told.
inline constexpr std::size_t kDefaultRetention = 10;

/// The automatic backups (LibraryEntry::automatic) that lie in the listed
/// folder itself and were written by `computer` (as safe_computer_name makes
/// it), beyond the newest `keep` of each SketchUp version; newest by the
/// time in the name, then by modification time. `keep` is at least 1, so
/// the backup just written always stays.
std::vector<LibraryEntry> retention_excess(std::span<const LibraryEntry> entries,
                                           std::string_view computer, std::size_t keep);

struct RetentionOutcome {
  /// Moved to the recycle bin (Windows) or deleted.
  std::vector<std::filesystem::path> removed;
  /// Left in place, each with the reason: it changed since it was listed, or
  /// the system refused.
  std::vector<std::pair<std::filesystem::path, std::string>> kept;
};

/// Lists `folder` and discards retention_excess of it. A file whose size or
/// modification time changed after it was listed is left alone.
/// Failure: the folder cannot be listed.
Result<RetentionOutcome> apply_retention(const std::filesystem::path& folder,
                                         std::string_view computer, std::size_t keep,
                                         LibraryCache* cache = nullptr);

}  // namespace vedo::archive
