// Raw Deflate compression of whole buffers, in pieces that can be compressed
// apart (on different threads) and joined into one stream. The encoder is
// chosen at build time: ISA-L, else libdeflate, else zlib.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace vedo::zip {

/// Which encoder the build uses: "isa-l", "libdeflate" or "zlib".
std::string_view deflate_encoder_name();

/// Whether the encoder can end a piece on a byte boundary without ending the
/// stream, so that a large entry can be split into pieces.
bool deflate_pieces_supported();

/// Appends the Deflate form of `in` at `level` (1 to 9). A `final` piece ends
/// the stream; any other piece ends on a byte boundary with an empty history
/// so that the next piece can follow it. Data that does not shrink is written
/// as stored blocks instead.
void deflate_piece(std::span<const std::byte> in, int level, bool final,
                   std::vector<std::byte>& out);

/// Appends `in` as Deflate stored blocks (no encoder time at all).
void stored_piece(std::span<const std::byte> in, bool final, std::vector<std::byte>& out);

/// A cheap guess that compressing `data` would not pay: an already compressed
/// file type by name, or a small sample of a large file that does not shrink.
bool probably_incompressible(std::string_view name, std::span<const std::byte> data);

}  // namespace vedo::zip
