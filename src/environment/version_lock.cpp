/*
 * Turns a data folder's path into a lock file's name and tries that lock without waiting.
 * lock_version_folder hashes the path, passes the key to lock_version_key and turns an empty
 * answer into a message that names the version.
 */
#include "environment/version_lock.h"

#include <cstdint>
#include <cstdio>

#include "core/text.h"
#include "environment/messages.h"

namespace vedo::env {

namespace fs = std::filesystem;

std::string data_folder_key(const fs::path& roaming) {
  // FNV-1a over the folder's UTF-8 text; the text itself may hold anything a
  // file name can't.
  std::uint64_t hash = 0xcbf29ce484222325ull;
  // Normalizing makes a/./b and a/b give one key, but a trailing slash stays and changes it.
  for (const unsigned char c : path_to_utf8(roaming.lexically_normal())) {
    hash = (hash ^ c) * 0x100000001b3ull;
  }
  // Sixteen hex digits and the terminator; the zero padding keeps every key the same length.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

std::string version_label(const fs::path& roaming) {
  // A path ending in "SketchUp 2024/SketchUp" gives "SketchUp 2024". With a trailing slash the
  // result would be "SketchUp", so pass the path without one.
  return path_to_utf8(roaming.lexically_normal().parent_path().filename());
}

std::optional<fs::path> restore_journal_folder() {
  const auto tool = platform::tool_data_folder();
  if (!tool) return std::nullopt;
  return *tool / "restores";
}

Result<std::optional<platform::FileLock>> lock_version_key(const std::string& key,
                                                          platform::FileLock::Mode mode) {
  const auto tool = platform::tool_data_folder();
  if (!tool) return fail(std::string(kNoToolFolder));
  auto lock = platform::FileLock::try_lock(*tool / "locks" / utf8_to_path(key + ".lock"), mode);
  if (!lock) return fail(failure_text(kLockFailed, lock.error()));
  return std::move(*lock);
}

Result<platform::FileLock> lock_version_folder(const fs::path& roaming,
                                               platform::FileLock::Mode mode) {
  auto lock = lock_version_key(data_folder_key(roaming), mode);
  if (!lock) return fail(lock.error());
  // The call worked, but another holder excludes this mode.
  if (!*lock) {
    const std::string version = version_label(roaming);
    return fail(mode == platform::FileLock::Mode::exclusive
                    ? version + std::string(kVersionBusy)
                    : version + std::string(kVersionBusyForBackup));
  }
  return std::move(**lock);
}

}  // namespace vedo::env
