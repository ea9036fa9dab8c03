/*
 * Implements the lock with flock on a descriptor that the FileLock keeps as its handle. Each
 * try_lock opens the file anew, and since flock ties a lock to the open file description, two
 * holders in one process exclude each other.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/file.h"
#include "platform/lock.h"
#include "platform/process.h"

namespace vedo::platform {

Result<std::optional<FileLock>> FileLock::try_lock(const std::filesystem::path& path, Mode mode) {
  // Not counted as a change of the restore: the lock comes before any.
  if (auto made = create_folders(path.parent_path()); !made) return fail(made.error());
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail(system_error_text(std::error_code(errno, std::generic_category())));
  const int operation = (mode == Mode::exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  int result;
  // A signal can interrupt flock before it decides, so only that error is tried again.
  do {
    result = ::flock(fd, operation);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    // Saved first, because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return std::optional<FileLock>();
    return fail(system_error_text(std::error_code(error, std::generic_category())));
  }
  return std::optional<FileLock>(FileLock(fd));
}

void FileLock::release() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));  // closing drops the flock
  handle_ = -1;
}

}  // namespace vedo::platform
