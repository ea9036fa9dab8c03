// Raw Deflate compression of whole buffers, in pieces that can be compressed
// apart (on different threads) and joined into one stream. The encoder is
// chosen at build time: ISA-L when present (several times faster than zlib
// at about the same size), else zlib.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace vedo::zip {

/// Which encoder the build uses, for figures and reports.
std::string_view deflate_encoder_name();

/// The most bytes deflate_into and stored_into write for `size` input bytes:
/// the stored form plus a little.
std::size_t deflate_bound(std::size_t size);

/// Writes the Deflate form of `in` at `level` (1 to 9) into `out`, which holds
/// at least deflate_bound(in.size()) bytes, and gives the bytes written. A
/// `final` piece ends the stream; any other piece ends on a byte boundary with
/// an empty history so that the next piece can follow it; a piece both
/// `first` and `final` is a whole entry. Data that does not shrink is written
/// as stored blocks.
std::size_t deflate_into(std::span<const std::byte> in, int level, bool first, bool final,
                         std::span<std::byte> out);

/// Writes `in` as Deflate stored blocks into `out` (no encoder time at all).
std::size_t stored_into(std::span<const std::byte> in, bool final, std::span<std::byte> out);

/// Largest payload of one stored block.
inline constexpr std::size_t kStoredBlockMax = 0xFFFF;
/// The 5-byte header of a stored block of `size` (at most kStoredBlockMax)
/// bytes, so that a caller can write header and input without copying the
/// input into an output buffer first.
void stored_block_header(std::size_t size, bool last, std::span<std::byte, 5> out);

/// The level to compress `data` at, given the archive's `level`, or 0 when
/// compressing would not pay (stored blocks then): 0 for an already compressed
/// file type by name or a file whose sample does not shrink; a level higher
/// for a file whose sample shrinks only to about half (binaries, where the
/// fastest levels lose several percent against zlib); `level` otherwise.
/// Files under 64 KiB are not sampled.
int choose_deflate_level(std::string_view name, std::span<const std::byte> data, int level);

}  // namespace vedo::zip
