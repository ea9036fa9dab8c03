#include "zip/deflate_encoder.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include <zlib.h>

#if defined(VEDO_ZIP_HAVE_ISAL)
#include <isa-l/igzip_lib.h>
#endif
#if defined(VEDO_ZIP_HAVE_LIBDEFLATE)
#include <libdeflate.h>
#endif

namespace vedo::zip {
namespace {

constexpr std::size_t kStoredBlockMax = 0xFFFF;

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
int isal_level(int level) {
  // The 1-to-9 scale folded onto ISA-L's 1..3: level 2 lands on ISA-L 3, the
  // one whose output stays within zlib level 2's size.
  if (level <= 1) return 2;
  return 3;
}

// Returns false when the output would not fit in `capacity`.
bool isal_piece(std::span<const std::byte> in, int level, bool final, std::vector<std::byte>& out,
                std::size_t capacity) {
  thread_local std::vector<std::uint8_t> level_buffer(ISAL_DEF_LVL3_DEFAULT);
  isal_zstream s{};
  isal_deflate_stateless_init(&s);
  s.level = static_cast<std::uint32_t>(isal_level(level));
  s.level_buf = level_buffer.data();
  s.level_buf_size = static_cast<std::uint32_t>(level_buffer.size());
  s.end_of_stream = final ? 1 : 0;
  s.flush = final ? NO_FLUSH : FULL_FLUSH;
  s.gzip_flag = IGZIP_DEFLATE;
  const std::size_t start = out.size();
  out.resize(start + capacity);
  s.next_in = const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(in.data()));
  s.avail_in = static_cast<std::uint32_t>(in.size());
  s.next_out = reinterpret_cast<std::uint8_t*>(out.data() + start);
  s.avail_out = static_cast<std::uint32_t>(capacity);
  if (isal_deflate_stateless(&s) != COMP_OK) {
    out.resize(start);
    return false;
  }
  out.resize(start + s.total_out);
  return true;
}
#endif

// zlib: a raw stream, full flush between pieces.
[[maybe_unused]] bool zlib_piece(std::span<const std::byte> in, int level, bool final, std::vector<std::byte>& out,
                std::size_t capacity) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  const std::size_t start = out.size();
  out.resize(start + capacity);
  z.next_in = const_cast<Bytef*>(reinterpret_cast<const Bytef*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data() + start);
  z.avail_out = static_cast<uInt>(capacity);
  const int rc = deflate(&z, final ? Z_FINISH : Z_FULL_FLUSH);
  const bool ok = final ? rc == Z_STREAM_END : (rc == Z_OK && z.avail_in == 0 && z.avail_out > 0);
  const std::size_t produced = z.total_out;
  deflateEnd(&z);
  out.resize(ok ? start + produced : start);
  return ok;
}

#if defined(VEDO_ZIP_HAVE_LIBDEFLATE)
// libdeflate's level 1 already compresses smaller than zlib's level 2, at
// about three times its speed; the scale's low levels all map onto it.
bool libdeflate_whole(std::span<const std::byte> in, int level, std::vector<std::byte>& out,
                      std::size_t capacity) {
  const int own_level = level <= 2 ? 1 : level;
  thread_local libdeflate_compressor* compressor = nullptr;
  thread_local int compressor_level = 0;
  if (compressor == nullptr || compressor_level != own_level) {
    if (compressor != nullptr) libdeflate_free_compressor(compressor);
    compressor = libdeflate_alloc_compressor(own_level);
    compressor_level = own_level;
  }
  if (compressor == nullptr) return false;
  const std::size_t start = out.size();
  out.resize(start + capacity);
  const std::size_t n = libdeflate_deflate_compress(compressor, in.data(), in.size(), out.data() + start, capacity);
  out.resize(start + n);
  return n != 0;
}
#endif

bool ends_with_ci(std::string_view name, std::string_view suffix) {
  if (name.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char c = name[name.size() - suffix.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

}  // namespace

std::string_view deflate_encoder_name() {
#if defined(VEDO_ZIP_HAVE_LIBDEFLATE) && defined(VEDO_ZIP_HAVE_ISAL)
  return "libdeflate (whole entries) + isa-l (pieces of large entries)";
#elif defined(VEDO_ZIP_HAVE_LIBDEFLATE)
  return "libdeflate (whole entries) + zlib (pieces of large entries)";
#elif defined(VEDO_ZIP_HAVE_ISAL)
  return "isa-l";
#else
  return "zlib";
#endif
}

void stored_piece(std::span<const std::byte> in, bool final, std::vector<std::byte>& out) {
  std::size_t pos = 0;
  do {
    const std::size_t n = std::min(kStoredBlockMax, in.size() - pos);
    const bool last = final && pos + n == in.size();
    const auto len = static_cast<std::uint16_t>(n);
    const auto nlen = static_cast<std::uint16_t>(~len);
    const std::byte header[5] = {std::byte(last ? 1 : 0), std::byte(len & 0xFF), std::byte(len >> 8),
                                 std::byte(nlen & 0xFF), std::byte(nlen >> 8)};
    out.insert(out.end(), header, header + 5);
    out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(pos),
               in.begin() + static_cast<std::ptrdiff_t>(pos + n));
    pos += n;
  } while (pos < in.size());
  // A non-final piece that ended exactly on a block boundary is already aligned.
}

void deflate_piece(std::span<const std::byte> in, int level, [[maybe_unused]] bool first, bool final,
                   std::vector<std::byte>& out) {
  level = std::clamp(level, 1, 9);
  // Only worth keeping when smaller than the stored form.
  const std::size_t capacity = in.size() + 5 * (in.size() / kStoredBlockMax + 1);
  bool ok = false;
#if defined(VEDO_ZIP_HAVE_LIBDEFLATE)
  if (first && final) {
    ok = libdeflate_whole(in, level, out, capacity);
    if (!ok) stored_piece(in, final, out);
    return;
  }
#endif
#if defined(VEDO_ZIP_HAVE_ISAL)
  ok = isal_piece(in, level, final, out, capacity);
#else
  ok = zlib_piece(in, level, final, out, capacity);
#endif
  if (!ok) stored_piece(in, final, out);
}

bool probably_incompressible(std::string_view name, std::span<const std::byte> data) {
  for (const auto ext : kCompressedExtensions) {
    if (ends_with_ci(name, ext)) return true;
  }
  if (data.size() < kSampleMinSize) return false;
  // One sample from the middle, at the fastest setting: if even that does
  // not reach 97 %, the whole file will not either.
  const std::size_t n = std::min(kSampleMax, data.size() / 16);
  const auto sample = data.subspan(data.size() / 2 - n / 2, n);
  std::vector<std::byte> out;
  out.reserve(n + 64);
  deflate_piece(sample, 1, true, true, out);
  return out.size() * 100 > sample.size() * 97;
}

}  // namespace vedo::zip
