#include "zip/checksum.h"

#include <zlib.h>

#if defined(VEDO_ZIP_HAVE_ISAL)
#include <isa-l/crc.h>
#endif

namespace vedo::zip {

std::uint32_t crc32_update(std::uint32_t crc, std::span<const std::byte> data) {
#if defined(VEDO_ZIP_HAVE_ISAL)
  // ISA-L's folding CRC runs several times faster than zlib's on x86.
  return crc32_gzip_refl(crc, reinterpret_cast<const unsigned char*>(data.data()), data.size());
#else
  return static_cast<std::uint32_t>(
      ::crc32_z(crc, reinterpret_cast<const Bytef*>(data.data()), data.size()));
#endif
}

std::uint32_t crc32_join(std::uint32_t crc_a, std::uint32_t crc_b, std::uint64_t length_b) {
#if defined(_WIN32)
  // mingw's zlib declares no crc32_combine64 and its z_off_t has 32 bits; the
  // pieces joined here are far below 2 GiB.
  return static_cast<std::uint32_t>(::crc32_combine(crc_a, crc_b, static_cast<z_off_t>(length_b)));
#else
  return static_cast<std::uint32_t>(
      ::crc32_combine64(crc_a, crc_b, static_cast<z_off64_t>(length_b)));
#endif
}

}  // namespace vedo::zip
