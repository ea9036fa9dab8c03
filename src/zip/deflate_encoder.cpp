#include "zip/deflate_encoder.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/text.h"

#if defined(VEDO_ZIP_HAVE_ISAL)
#include <isa-l/igzip_lib.h>
#endif

namespace vedo::zip {
namespace {

// File types that are compressed containers or media already: spending the
// encoder on them only loses time.
constexpr std::array<std::string_view, 17> kCompressedExtensions = {
    ".png", ".jpg", ".jpeg", ".gif", ".webp", ".zip", ".rbz", ".style", ".gz",
    ".7z",  ".xz",  ".bz2",  ".zst", ".mp4",  ".mp3", ".rar", ".jar"};

// The sample is a sixteenth of the file, at most 64 KiB, so that a file that
// does compress pays little for the test.
constexpr std::size_t kSampleMinSize = 64 * 1024;
constexpr std::size_t kSampleMax = 64 * 1024;

#if defined(VEDO_ZIP_HAVE_ISAL)
// The 1-to-9 scale folded onto ISA-L's levels. Level 2 of the scale lands on
// ISA-L 2: measured on a heavy user's folders it gives an archive within
// about 1 % of `zip -2`'s at three times ISA-L 3's speed.
int isal_level(int level) {
  if (level <= 2) return std::max(1, level);
  return 3;
}

std::size_t isal_buffer_size(int isal) {
  switch (isal) {
    case 1:
      return ISAL_DEF_LVL1_DEFAULT;
    case 2:
      return ISAL_DEF_LVL2_DEFAULT;
    default:
      return ISAL_DEF_LVL3_DEFAULT;
  }
}

// Returns 0 when the output would not fit in `out`.
std::size_t isal_piece(std::span<const std::byte> in, int level, bool final,
                       std::span<std::byte> out) {
  // One hash buffer per thread, for the life of the thread.
  thread_local std::vector<std::uint8_t> level_buffer;
  const int own = isal_level(level);
  const std::size_t want = isal_buffer_size(own);
  if (level_buffer.size() < want) level_buffer.resize(want);
  isal_zstream s{};
  isal_deflate_stateless_init(&s);
  s.level = static_cast<std::uint32_t>(own);
  s.level_buf = level_buffer.data();
  s.level_buf_size = static_cast<std::uint32_t>(want);
  s.end_of_stream = final ? 1 : 0;
  s.flush = final ? NO_FLUSH : FULL_FLUSH;
  s.gzip_flag = IGZIP_DEFLATE;
  s.next_in = const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(in.data()));
  s.avail_in = static_cast<std::uint32_t>(in.size());
  s.next_out = reinterpret_cast<std::uint8_t*>(out.data());
  s.avail_out = static_cast<std::uint32_t>(out.size());
  if (isal_deflate_stateless(&s) != COMP_OK) return 0;
  return s.total_out;
}
#endif

// zlib: a raw stream, full flush between pieces. Returns 0 when the output
// would not fit in `out`.
[[maybe_unused]] std::size_t zlib_piece(std::span<const std::byte> in, int level, bool final,
                                        std::span<std::byte> out) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return 0;
  z.next_in = const_cast<Bytef*>(reinterpret_cast<const Bytef*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, final ? Z_FINISH : Z_FULL_FLUSH);
  const bool ok = final ? rc == Z_STREAM_END : (rc == Z_OK && z.avail_in == 0 && z.avail_out > 0);
  const std::size_t produced = z.total_out;
  deflateEnd(&z);
  return ok ? produced : 0;
}

}  // namespace

std::string_view deflate_encoder_name() {
#if defined(VEDO_ZIP_HAVE_ISAL)
  return "isa-l";
#else
  return "zlib";
#endif
}

std::size_t deflate_bound(std::size_t size) { return size + 5 * (size / kStoredBlockMax + 1) + 8; }

void stored_block_header(std::size_t size, bool last, std::span<std::byte, 5> out) {
  const auto len = static_cast<std::uint16_t>(size);
  const auto nlen = static_cast<std::uint16_t>(~len);
  out[0] = std::byte(last ? 1 : 0);
  out[1] = std::byte(len & 0xFF);
  out[2] = std::byte(len >> 8);
  out[3] = std::byte(nlen & 0xFF);
  out[4] = std::byte(nlen >> 8);
}

std::size_t stored_into(std::span<const std::byte> in, bool final, std::span<std::byte> out) {
  std::size_t pos = 0;
  std::size_t written = 0;
  do {
    const std::size_t n = std::min(kStoredBlockMax, in.size() - pos);
    stored_block_header(n, final && pos + n == in.size(), out.subspan(written).first<5>());
    written += 5;
    if (n != 0) std::memcpy(out.data() + written, in.data() + pos, n);
    written += n;
    pos += n;
  } while (pos < in.size());
  // A non-final piece that ended exactly on a block boundary is already aligned.
  return written;
}

std::size_t deflate_into(std::span<const std::byte> in, int level, [[maybe_unused]] bool first,
                         bool final, std::span<std::byte> out) {
  level = std::clamp(level, 1, 9);
  // Only worth keeping when smaller than the stored form.
  const auto room =
      out.first(std::min(out.size(), in.size() + 5 * (in.size() / kStoredBlockMax + 1)));
#if defined(VEDO_ZIP_HAVE_ISAL)
  std::size_t n = isal_piece(in, level, final, room);
#else
  std::size_t n = zlib_piece(in, level, final, room);
#endif
  if (n == 0) n = stored_into(in, final, out);
  return n;
}

int choose_deflate_level(std::string_view name, std::span<const std::byte> data, int level) {
  for (const auto ext : kCompressedExtensions) {
    if (ascii_ends_with_ignoring_case(name, ext)) return 0;
  }
  if (data.size() < kSampleMinSize) return level;
  // One sample from the middle, at the fastest setting: if even that does
  // not reach 97 %, the whole file will not either.
  const std::size_t n = std::min(kSampleMax, data.size() / 16);
  const auto sample = data.subspan(data.size() / 2 - n / 2, n);
  thread_local std::vector<std::byte> out;
  if (out.size() < deflate_bound(n)) out.resize(deflate_bound(n));
  const std::size_t size = deflate_into(sample, 1, true, true, out);
  if (size * 100 > sample.size() * 97) return 0;
  // Text shrinks to a third and loses nothing at the fast levels; binaries
  // that shrink to about half lose about 5 % there, which one level more wins
  // back (measured against zlib level 2 on a heavy user's Plugins).
  if (size * 100 > sample.size() * 40) return std::min(level + 1, 9);
  return level;
}

}  // namespace vedo::zip
