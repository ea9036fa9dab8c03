// Writes a ZIP archive in place on a seekable file (records.h says what the
// records hold). Entries are compressed on worker threads and land in the
// order of the calls; memory stays bounded whatever the number and size of the
// files. An archive is complete only once finish() succeeds: after any
// failure the file is left as it is, for the caller to delete.
#pragma once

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
#include "zip/records.h"

namespace vedo::zip {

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

/// The first failure of any call ends the archive: every later call answers
/// it, and finish() too.
class Writer {
 public:
  /// Takes over `file`, freshly created and empty, and writes from its start.
  explicit Writer(platform::File file);
  Writer(platform::File file, const WriterSettings& settings);
  /// Stops the workers and closes the file; without a successful finish()
  /// the archive has no central directory.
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
  /// order of the calls. When the source fails, its error is returned.
  Status add_entry(std::string_view name, EntrySource& source, const EntryOptions& options);
  /// Completes the last entry, writes the central directory and closes the file.
  Status finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vedo::zip
