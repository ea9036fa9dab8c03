/*
 * Holds the lock code that needs no system calls of its own: move assignment and destruction,
 * which both go through the platform's release(), and the choice of the data folder from the
 * environment.
 */
#include "platform/lock.h"

#include "core/text.h"
#include "platform/process.h"

namespace vedo::platform {

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    // Gives up the lock held so far; without this its handle would leak and the lock would stay
    // taken.
    release();
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

FileLock::~FileLock() { release(); }

std::optional<std::filesystem::path> tool_data_folder() {
  // A variable set to an empty string counts as unset, here and below.
  if (const auto local = env_utf8("LOCALAPPDATA"); local && !local->empty()) {
    return utf8_to_path(*local) / "VedoZerud";
  }
  if (const auto state = env_utf8("XDG_STATE_HOME"); state && !state->empty()) {
    return utf8_to_path(*state) / "vedozerud";
  }
  if (const auto home = env_utf8("HOME"); home && !home->empty()) {
    return utf8_to_path(*home) / ".local" / "state" / "vedozerud";
  }
  return std::nullopt;
}

}  // namespace vedo::platform
