// Writes a ZIP archive in place on a seekable file: local headers carry sizes
// and CRC-32 (completed by seeking back), no data descriptors, no extra fields
// beyond ZIP64 where the format needs it, no comment.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/file.h"
#include "zip/messages.h"

namespace vedo::zip {

enum class Method : std::uint16_t { stored = 0, deflate = 8 };

/// MS-DOS date and time fields of a header.
struct DosDateTime {
  std::uint16_t time = 0;
  std::uint16_t date = (0 << 9) | (1 << 5) | 1;  // 1980-01-01
};

/// The fields for a UTC instant, at two-second resolution; 1980-01-01 00:00:00
/// when the instant lies outside 1980..2107.
DosDateTime dos_date_time(std::chrono::system_clock::time_point utc);

/// One set of settings for every entry of an archive.
struct EntryOptions {
  Method method = Method::stored;
  /// Deflate level on the usual 1-to-9 scale.
  int level = 2;
  DosDateTime modified;
};

/// Where add_entry reads a whole entry from (a file the caller opened).
class EntrySource {
 public:
  virtual ~EntrySource() = default;
  /// Reads until `out` is full or the source ends; fewer bytes only at its end.
  virtual Result<std::size_t> read_at(std::uint64_t offset, std::span<std::byte> out) = 0;
  /// The size as it is now; asked only when the bytes did not fit a first read.
  virtual Result<std::uint64_t> size() = 0;
};

/// Tuning of a Writer; the defaults suit a backup.
struct WriterSettings {
  /// An entry fails with kLargeFileError when its uncompressed data reaches
  /// this many bytes (lowered only by tests).
  std::uint64_t max_entry_size = 0xFFFFFFFF;
  /// Threads compressing entries; 0 compresses on the calling thread.
  unsigned worker_threads = 2;
  /// Buffer bytes (entries' bytes and their compressed copies) handed to the
  /// workers and not yet written to the file. One batch or piece larger than
  /// this is still taken, alone.
  std::size_t max_bytes_in_flight = std::size_t{16} << 20;
  /// File offset of the archive's first byte; what lies before it is left
  /// alone (tests put an archive past 4 GiB into a sparse file).
  std::uint64_t start_offset = 0;
};

class Writer {
 public:
  /// Takes over `file`, freshly created and empty, and writes from its start.
  explicit Writer(platform::File file);
  Writer(platform::File file, const WriterSettings& settings);
  /// Completes the archive with what it has (closes the open entry, writes the
  /// central directory) unless finish() ran; problems are ignored then.
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  /// Starts an entry; the previous one is completed first.
  Status start_entry(std::string_view name, const EntryOptions& options);
  /// Appends bytes to the current entry.
  Status write(std::span<const std::byte> data);
  /// Adds one whole entry from bytes already in memory. Compression may run on
  /// worker threads; entries still land in the order of the calls.
  Status add_entry(std::string name, std::vector<std::byte> data, const EntryOptions& options);
  /// Adds one whole entry read from `source`. Small entries are read straight
  /// into shared buffers and handed to the workers many at a time; a larger
  /// one is read and handed out a piece at a time. Entries still land in the
  /// order of the calls. When the source fails, its error is returned and the
  /// entry stays as the archive's last one with the bytes read before the
  /// failure (none when its first read failed).
  Status add_entry(std::string_view name, EntrySource& source, const EntryOptions& options);
  /// Completes the last entry, writes the central directory and closes the file.
  Status finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vedo::zip
