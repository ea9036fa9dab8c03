// Advisory locks on a file that the system releases when their holder ends,
// however it ends (a crash or a kill included): LockFileEx on Windows, flock
// elsewhere. Two holders in one process exclude each other as two processes do.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/result.h"

namespace vedo::platform {

class FileLock {
 public:
  enum class Mode { shared, exclusive };

  /// Takes the lock on `path` (the file and its missing parent folders are
  /// created) without waiting: nothing when another holder's lock excludes
  /// it. Failure: the system's error text.
  static Result<std::optional<FileLock>> try_lock(const std::filesystem::path& path, Mode mode);

  FileLock(FileLock&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  /// Releases the lock.
  ~FileLock();

 private:
  explicit FileLock(std::intptr_t handle) : handle_(handle) {}
  void release();
  std::intptr_t handle_ = -1;
};

/// The tool's own per-user folder, where it keeps its locks and the journals
/// of running restores: LOCALAPPDATA/VedoZerud when LOCALAPPDATA is set (on
/// every system, so that a profile set up by LOCALAPPDATA carries its own),
/// else the user's state folder (XDG_STATE_HOME or ~/.local/state)/vedozerud.
/// Absent when none of these is known.
std::optional<std::filesystem::path> tool_data_folder();

}  // namespace vedo::platform
