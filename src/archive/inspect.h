// What an archive says about itself, read without touching its payload.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/json.h"
#include "core/result.h"

namespace vedo::archive {

struct BackupInfo {
  /// "v2" for a "manifest.json" description, "v1" for a legacy "metadata.json".
  std::string engine;
  /// The description entry's parsed content, unvalidated.
  Json data;
};

/// The largest description read: a manifest is well under a kilobyte, and
/// this runs on the window's thread.
inline constexpr std::uint64_t kDescriptionLimit = std::uint64_t{4} << 20;

/// {"engine": ..., "data": ...}
Json to_json(const BackupInfo& info);

/// Reads the description entry of the archive at `file`: "manifest.json" when
/// present and openable, else "metadata.json". Only the central directory and
/// that one entry are read.
Result<BackupInfo> read_backup_info(const std::filesystem::path& file);

}  // namespace vedo::archive
