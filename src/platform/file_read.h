// A file opened for nothing but reading its bytes: one open, reads at given
// offsets, one close, and no query of its metadata unless asked. For reading
// many small files whole, where every system call per file counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "core/result.h"

namespace vedo::platform {

class ReadOnlyFile {
 public:
  /// Opens an existing file. Failure: the system's error text. A folder may
  /// open; reading it then fails.
  static Result<ReadOnlyFile> open(const std::filesystem::path& path);

  ReadOnlyFile() = default;
  ReadOnlyFile(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  ~ReadOnlyFile();

  /// Reads until `out` is full or the file ends; fewer bytes only at its end.
  Result<std::size_t> read_at(std::uint64_t offset, std::span<std::byte> out) const;
  /// Size of the file in bytes now.
  Result<std::uint64_t> size() const;

 private:
  friend class OpenFolder;
  explicit ReadOnlyFile(std::intptr_t handle) : handle_(handle) {}
  void close();
  std::intptr_t handle_ = -1;
};

}  // namespace vedo::platform
