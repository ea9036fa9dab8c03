// Files opened by path, with positioned reads and in-place writes. Paths are
// std::filesystem::path so that non-ASCII user folders work on Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

#include "core/result.h"
#include "platform/tree_walk.h"  // remove_tree, create_folders, long_path

namespace vedo::platform {

class OpenFolder;

class File {
 public:
  /// Opens an existing file for reading. Failure: the system's error text.
  static Result<File> open_read(const std::filesystem::path& path);
  /// Opens an existing file for reading it whole, one of many: one open and
  /// no query of its metadata (a folder may open; reading it then fails),
  /// Windows reads ahead in sequence, and a read that comes back short is
  /// taken as the file's end, without a second call that finds nothing.
  /// Failure: the system's error text.
  static Result<File> open_scan(const std::filesystem::path& path);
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
  /// Reads until `out` is full or the file ends; fewer bytes only at its end.
  Result<std::size_t> read_at(std::uint64_t offset, std::span<std::byte> out) const;
  /// Writes all of `data` at `offset`.
  Status write_at(std::uint64_t offset, std::span<const std::byte> data);
  /// Pushes what was written through to the disk, so that it survives a
  /// power cut once a later rename makes it visible.
  Status flush();
  /// Flushes and closes; the file is closed even when this fails.
  Status close();

 private:
  friend class OpenFolder;
  explicit File(std::intptr_t handle, bool scan = false) : handle_(handle), scan_(scan) {}
#ifdef _WIN32
  // Both reading opens.
  static Result<File> open_shared_read(const std::filesystem::path& path, bool scan);
#endif
  std::intptr_t handle_ = -1;
  // Opened by open_scan: a short read ends the file. Otherwise reads go on
  // until the system says the file ended (a network share may read short).
  bool scan_ = false;
};

/// A folder held open for creating or reading many files in it: each file is
/// then found by its name alone, not by a walk of the whole path (POSIX: openat).
class OpenFolder {
 public:
  /// Failure: the system's error text.
  static Result<OpenFolder> open(const std::filesystem::path& folder);

  OpenFolder() = default;
  OpenFolder(OpenFolder&& other) noexcept;
  OpenFolder& operator=(OpenFolder&& other) noexcept;
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  ~OpenFolder();

  /// As File::create for the file `name` (one name, no folders) in this
  /// folder.
  Result<File> create_file(const std::filesystem::path& name) const;
  /// As File::open_scan for the file `name` (one name, no folders) in this
  /// folder.
  Result<File> open_file(const std::filesystem::path& name) const;

 private:
#ifdef _WIN32
  std::filesystem::path path_;  // in its long form
#else
  int fd_ = -1;
#endif
};

/// Reads a whole file into memory. Failure: the system's error text.
Result<std::string> read_whole_file(const std::filesystem::path& path);

/// Renames `from` onto `to`, replacing an existing file there in one step.
/// Failure: the system's error text.
Status rename_over(const std::filesystem::path& from, const std::filesystem::path& to);

/// Replaces `target` with `bytes`: writes a sibling temporary file, flushes it
/// to disk, then renames it over the target, so a failure or a power cut
/// leaves the former content in place. Temporary siblings that an earlier,
/// interrupted write left behind are deleted first.
Status replace_file_contents(const std::filesystem::path& target, std::span<const std::byte> bytes);

/// What temporary_sibling puts between the target's name and its number.
inline constexpr std::string_view kTemporarySuffix = ".vyrtmp-";

/// A fresh name beside `target` for writing its next content: the target's
/// name, ".vyrtmp-" and a random number.
std::filesystem::path temporary_sibling(const std::filesystem::path& target);

/// Deletes the temporary siblings of `target` (see temporary_sibling) that an
/// interrupted write left behind. Problems are ignored.
void remove_stale_temporaries(const std::filesystem::path& target);

/// Flushes the file at `path` to disk. Failure: the system's error text.
Status flush_file(const std::filesystem::path& path);

/// Makes the files of one run durable in the way the system does best, so
/// that no caller branches on the system. Linux: the files are written
/// without a flush each and the whole file system is flushed once at the end
/// (syncfs), from a descriptor opened before the first file, so that a
/// write-back error of any of them is reported. Windows, where flushing a
/// volume takes an administrator: each file is flushed before it is closed,
/// on a few threads of the run's own, so that the flushes overlap each other
/// and the writing of the next files.
class Durability {
 public:
  /// For files written below `folder`. Failure: the system's error text.
  static Result<Durability> start(const std::filesystem::path& folder);

  Durability(Durability&& other) noexcept;
  Durability& operator=(Durability&&) = delete;
  Durability(const Durability&) = delete;
  /// As cancel().
  ~Durability();

  /// Takes `file`, one of the run's, written in full, and closes it (on
  /// Windows once it is flushed). Safe to call from several threads; waits
  /// while many files are still being flushed. Failure: the system's error
  /// text; a flush that fails later is reported by finish().
  Status file_written(File file) const;
  /// Returns once every file of the run is on disk and closed. Failure: the
  /// system's error text.
  Status finish();
  /// The run is given up: files not yet flushed are closed as they are.
  /// Returns once every file taken is closed, so that they can be deleted.
  void cancel();

 private:
  struct Flushes;
  Durability(std::intptr_t handle, std::filesystem::path folder,
             std::unique_ptr<Flushes> flushes);
  std::intptr_t handle_ = -1;
  std::filesystem::path folder_;
  std::unique_ptr<Flushes> flushes_;
};

/// Makes the names in `folder` (after a rename) durable where the system
/// needs that asked for. Problems are ignored.
void flush_folder(const std::filesystem::path& folder);

/// Renames a file or folder; nothing may stand at `to`. Failure: the system's
/// error text.
Status rename_path(const std::filesystem::path& from, const std::filesystem::path& to);

/// Creates `path` and its missing parents. Failure: the system's error text.
Status make_directories(const std::filesystem::path& path);

}  // namespace vedo::platform
