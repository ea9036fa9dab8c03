// Small files read ahead, on a thread of their own, of the thread that archives
// them. With many small files, opening and reading them is most of a backup's
// time; read ahead, it runs beside the writing and compressing instead of
// before each of them.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "core/result.h"
#include "platform/file.h"

namespace vedo::archive {

/// One file to read ahead: where it is and the size it was listed with.
struct FileToRead {
  std::filesystem::path path;
  std::uint64_t listed_size = 0;
};

class ReadAhead {
 public:
  /// Files listed under this many bytes are read ahead; larger ones are left
  /// to the caller.
  static constexpr std::size_t kSmallFile = std::size_t{128} << 10;

  /// Starts reading files 0 to count - 1 in order. `file_at` is called on
  /// the read-ahead thread, once per file, in that order.
  ReadAhead(std::size_t count, std::function<FileToRead(std::size_t)> file_at);
  /// Stops reading ahead; files not taken are dropped.
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  /// The whole bytes of file `index` when they were read ahead, waiting for
  /// them if need be; nothing when the file was not read ahead (too large, a
  /// failure, or longer than listed): the caller reads it itself, and meets
  /// any failure then. Indexes must not decrease from call to call; the bytes
  /// stay valid until a call with an index of a later block.
  std::optional<std::span<const std::byte>> take(std::size_t index);

 private:
  struct Slot {
    std::size_t offset = 0;
    std::size_t size = 0;
    bool read = false;
  };
  struct Block {
    std::size_t first = 0;
    std::vector<Slot> slots;
    std::vector<std::byte> bytes;  // sized once, never shrunk: no fresh pages per block
  };

  void run();
  Block fill(std::size_t first, std::vector<std::byte> buffer);
  Result<platform::File> open_file(const std::filesystem::path& path);

  const std::size_t count_;
  const std::function<FileToRead(std::size_t)> file_at_;
  // The reader thread's own.
  std::optional<FileToRead> carried_;
  std::optional<platform::OpenFolder> folder_;
  std::filesystem::path::string_type folder_name_;
  std::mutex mutex_;
  std::condition_variable produced_;
  std::condition_variable consumed_;
  std::deque<Block> blocks_;
  std::vector<std::vector<std::byte>> spare_;
  std::size_t produced_until_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace vedo::archive
