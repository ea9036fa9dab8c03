// Files opened by path, with positioned reads and in-place writes. Paths are
// std::filesystem::path so that non-ASCII user folders work on Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "core/result.h"

namespace vedo::platform {

class File {
 public:
  /// Opens an existing file for reading. Failure: the system's error text.
  static Result<File> open_read(const std::filesystem::path& path);
  /// Creates a file for writing, truncating an existing one; missing parent
  /// folders are not created. Failure: the system's error text.
  static Result<File> create(const std::filesystem::path& path);

  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  bool is_open() const;
  /// Size of the file in bytes.
  Result<std::uint64_t> size() const;
  /// Reads up to out.size() bytes at `offset`; fewer only at the end of the file.
  Result<std::size_t> read_at(std::uint64_t offset, std::span<std::byte> out) const;
  /// Writes all of `data` at `offset`.
  Status write_at(std::uint64_t offset, std::span<const std::byte> data);
  /// Flushes and closes; the file is closed even when this fails.
  Status close();

 private:
  explicit File(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = -1;
};

/// Reads a whole file into memory. Failure: the system's error text.
Result<std::string> read_whole_file(const std::filesystem::path& path);

/// Renames `from` onto `to`, replacing an existing file there in one step.
/// Failure: the system's error text.
Status rename_over(const std::filesystem::path& from, const std::filesystem::path& to);

/// Replaces `target` with `bytes`: writes a sibling temporary file, then renames
/// it over the target, so a failure leaves the former content in place.
Status replace_file_contents(const std::filesystem::path& target, std::span<const std::byte> bytes);

}  // namespace vedo::platform
