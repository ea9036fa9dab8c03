// Telling whether a version's environment changed since its last automatic
// backup, so that a schedule that runs every day does not fill the library
// with copies of the same files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace vedo::archive {

/// A digest of what an automatic backup of `version` takes (both preference
/// files, and Plugins without the built-in extensions, Templates and
/// Styles): every file's path, size and modification time, not its bytes.
/// Any file added, removed, renamed, resized or touched changes it. Fails
/// only when the version has no data folder.
Result<std::string> environment_digest(std::string_view version);

/// What is remembered of the last automatic backup of a version.
struct AutoBackupRecord {
  std::string digest;
  std::filesystem::path archive;
};

/// The record of `version` in `state_file`; nothing when there is none or the
/// file is not one this build wrote.
std::optional<AutoBackupRecord> remembered_auto_backup(const std::filesystem::path& state_file,
                                                       std::string_view version);

/// Stores the record of `version` in `state_file`, keeping the other
/// versions' records; the file is replaced in one step.
/// Failure: the system's error text.
Status remember_auto_backup(const std::filesystem::path& state_file, std::string_view version,
                            const AutoBackupRecord& record);

/// True when the remembered backup of `version` was taken of an environment
/// with `digest` and its archive still lies in `library` (a backup that was
/// deleted or left behind in a former library folder is no backup).
bool unchanged_since_auto_backup(const std::filesystem::path& state_file, std::string_view version,
                                 std::string_view digest, const std::filesystem::path& library);

/// The state file in the tool's per-user folder (platform::tool_data_folder).
Result<std::filesystem::path> default_auto_backup_state_file();

}  // namespace vedo::archive
