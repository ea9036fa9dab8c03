// One lock per SketchUp version's data folder, shared by every process of the
// tool: a restore holds it alone from before its first change to after its
// last deletion; backups share it while they read. The locks and the journals
// of running restores live in the tool's own per-user folder, never in
// SketchUp's.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"
#include "platform/lock.h"

namespace vedo::env {

/// Takes the lock of the version whose Roaming data folder is `roaming`
/// without waiting. Failure when another restore holds it (or, for an
/// exclusive lock, any backup or restore does): "SketchUp X 正在被另一个恢复
/// 使用…"-style text naming the version; or the system's error.
Result<platform::FileLock> lock_version_folder(const std::filesystem::path& roaming,
                                               platform::FileLock::Mode mode);

/// The same lock by the data folder's key (data_folder_key): nothing when
/// another holder's lock excludes it.
Result<std::optional<platform::FileLock>> lock_version_key(const std::string& key,
                                                          platform::FileLock::Mode mode);

/// Where restores keep their journals: the tool's folder / "restores".
/// Absent when the tool has no per-user folder.
std::optional<std::filesystem::path> restore_journal_folder();

/// A file-name-safe key for the data folder `roaming`, the same in every
/// process.
std::string data_folder_key(const std::filesystem::path& roaming);

/// "SketchUp 2024" for the data folder of version 2024 (its parent's name).
std::string version_label(const std::filesystem::path& roaming);

}  // namespace vedo::env
