#include <windows.h>

#include <system_error>

#include "platform/file.h"
#include "platform/lock.h"
#include "platform/process.h"

namespace vedo::platform {

Result<std::optional<FileLock>> FileLock::try_lock(const std::filesystem::path& path, Mode mode) {
  // Not counted as a change of the restore: the lock comes before any.
  if (auto made = create_folders(path.parent_path()); !made) return fail(made.error());
  // Shared for reading and writing, so that every holder can open the file;
  // the byte-range lock is what excludes.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return fail(system_error_text(std::error_code(static_cast<int>(GetLastError()),
                                                  std::system_category())));
  }
  OVERLAPPED at{};
  DWORD flags = LOCKFILE_FAIL_IMMEDIATELY;
  if (mode == Mode::exclusive) flags |= LOCKFILE_EXCLUSIVE_LOCK;
  if (!LockFileEx(file, flags, 0, 1, 0, &at)) {
    const DWORD error = GetLastError();
    CloseHandle(file);
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) {
      return std::optional<FileLock>();
    }
    return fail(system_error_text(std::error_code(static_cast<int>(error), std::system_category())));
  }
  return std::optional<FileLock>(FileLock(reinterpret_cast<std::intptr_t>(file)));
}

void FileLock::release() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));  // closing unlocks
  handle_ = -1;
}

}  // namespace vedo::platform
