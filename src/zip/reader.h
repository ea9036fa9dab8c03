// Reads ZIP archives (ZIP64 included) from untrusted files: the central
// directory, entries by index or exact name, and entry data as a stream through
// one table of codecs by method id.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/file.h"

namespace vedo::zip {

/// The most a whole-entry read takes into memory unless the caller asks for
/// less: far above any preference payload SketchUp writes, far below what a
/// tiny hostile entry could expand to.
inline constexpr std::uint64_t kWholeEntryLimit = std::uint64_t{32} << 20;

/// The message for an entry refused by a whole-entry read with `limit`.
std::string entry_too_large_message(std::uint64_t limit);

struct EntryInfo {
  /// The stored name, raw bytes as in the central directory.
  std::string name;
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t local_header_offset = 0;
  bool encrypted() const { return (flags & 1) != 0; }
};

/// An entry's decompressed data. read() gives 0 at the end; the CRC-32 is
/// checked when the end is reached and a mismatch is an error.
class EntryStream {
 public:
  virtual ~EntryStream() = default;
  virtual Result<std::size_t> read(std::span<std::byte> out) = 0;
};

class EntryCursor;

/// Streams read the reader's file by position: the Reader must outlive them,
/// and different entries may be opened and read on different threads at once.
class Reader {
 public:
  /// Reads the central directory of the archive in `file`.
  /// Failure: the reader's description of what is wrong with the archive.
  static Result<Reader> open(platform::File file);

  Reader(Reader&&) noexcept;
  Reader& operator=(Reader&&) noexcept;
  ~Reader();

  /// Entries in central-directory order.
  const std::vector<EntryInfo>& entries() const;
  /// Index of the entry whose stored name equals `name` byte for byte.
  std::optional<std::size_t> find(std::string_view name) const;
  /// Opens an entry's data. Fails for encrypted entries, unknown methods and
  /// local headers that disagree with the central directory.
  Result<std::unique_ptr<EntryStream>> open_entry(std::size_t index) const;
  /// Reads a whole entry into memory (for small entries such as descriptions).
  /// An entry that claims, or turns out, to hold more than `limit` bytes is
  /// refused; decoding stops as soon as the output passes the limit.
  Result<std::string> read_entry(std::size_t index, std::uint64_t limit = kWholeEntryLimit) const;

 private:
  friend class EntryCursor;
  struct Impl;
  explicit Reader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

/// Opens entries one after another on one thread for a fraction of what
/// open_entry costs each: the archive is read in large pieces ahead of the
/// entries, and one entry's decoder and buffers serve the next. Each thread
/// has its own cursor; the Reader must outlive it.
class EntryCursor {
 public:
  explicit EntryCursor(const Reader& reader);
  EntryCursor(const EntryCursor&) = delete;
  EntryCursor& operator=(const EntryCursor&) = delete;
  ~EntryCursor();

  /// Reads the archive's bytes of the entries `indices` (local headers and
  /// data) with one read when together they span at most kReadAheadLimit,
  /// for the opens that follow; otherwise each open reads for itself.
  void read_ahead(std::span<const std::size_t> indices);
  /// Opens an entry's data, with the checks and failures of open_entry. The
  /// stream belongs to the cursor and lasts until its next open.
  Result<EntryStream*> open(std::size_t index);

  static constexpr std::size_t kReadAheadLimit = std::size_t{4} << 20;

 private:
  struct State;
  const Reader& reader_;
  std::unique_ptr<State> state_;
};

}  // namespace vedo::zip
