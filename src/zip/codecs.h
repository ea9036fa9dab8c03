// The one table of entry decoders, by ZIP compression method id. Each decoder
// pulls compressed bytes from a source and gives decompressed bytes in pieces,
// so no entry is ever held in memory whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "core/result.h"
#include "zip/messages.h"

namespace vedo::zip {

/// One entry's compressed bytes, handed out in chunks.
class CompressedSource {
 public:
  virtual ~CompressedSource() = default;
  /// The next chunk; empty once the entry's compressed data is used up.
  virtual Result<std::span<const std::byte>> next() = 0;
};

class Decoder {
 public:
  virtual ~Decoder() = default;
  /// Decompressed bytes into `out` (not empty); 0 once the stream has ended.
  virtual Result<std::size_t> read(std::span<std::byte> out) = 0;
  /// Readies the decoder for another entry of the same method from the same
  /// source, which now gives that entry's bytes; false when it can't, and a
  /// new decoder is needed. Saves the setup of a decoder for each small entry.
  virtual bool restart(std::uint64_t uncompressed_size) {
    (void)uncompressed_size;
    return false;
  }
};

struct Codec {
  std::uint16_t method;
  std::string_view name;
  /// A decoder over `source`; `uncompressed_size` is the size the directory
  /// claims (only formats without an end marker rely on it).
  std::unique_ptr<Decoder> (*make)(CompressedSource& source, std::uint64_t uncompressed_size);
};

/// The codec for `method`; nullptr when the method is not supported.
const Codec* find_codec(std::uint16_t method);

/// Every supported codec.
std::span<const Codec> codecs();

/// Deflate64 (method 9), our own inflater; with `deflate64` false it reads
/// plain Deflate, which the tests use to check it against zlib.
std::unique_ptr<Decoder> make_own_inflater(CompressedSource& source, bool deflate64);

}  // namespace vedo::zip
