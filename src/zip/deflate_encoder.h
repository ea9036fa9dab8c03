// Raw Deflate compression of whole buffers, in pieces that can be compressed
// apart (on different threads) and joined into one stream. Encoders are chosen
// at build time: a whole entry goes to libdeflate when present (smaller than
// zlib level 2 and much faster); pieces of a large entry need a byte-aligned
// flush, which libdeflate lacks, and go to ISA-L, else zlib.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace vedo::zip {

/// Which encoders the build uses, for figures and reports.
std::string_view deflate_encoder_name();

/// Appends the Deflate form of `in` at `level` (1 to 9). A `final` piece ends
/// the stream; any other piece ends on a byte boundary with an empty history
/// so that the next piece can follow it; a piece both `first` and `final` is
/// a whole entry. Data that does not shrink is written as stored blocks.
void deflate_piece(std::span<const std::byte> in, int level, bool first, bool final,
                   std::vector<std::byte>& out);

/// Appends `in` as Deflate stored blocks (no encoder time at all).
void stored_piece(std::span<const std::byte> in, bool final, std::vector<std::byte>& out);

/// A cheap guess that compressing `data` would not pay: an already compressed
/// file type by name, or a small sample of a large file that does not shrink.
bool probably_incompressible(std::string_view name, std::span<const std::byte> data);

}  // namespace vedo::zip
