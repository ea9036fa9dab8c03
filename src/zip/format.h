// Record layouts and little-endian field access shared by the reader and the
// writer. Internal to the zip library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace vedo::zip::format {

// Read as little-endian numbers: 0x04034b50 is the bytes 50 4B 03 04, "PK" and two more, in the
// file.
inline constexpr std::uint32_t kLocalHeaderSig = 0x04034b50;
inline constexpr std::uint32_t kCentralHeaderSig = 0x02014b50;
inline constexpr std::uint32_t kEndSig = 0x06054b50;
inline constexpr std::uint32_t kZip64EndSig = 0x06064b50;
inline constexpr std::uint32_t kZip64LocatorSig = 0x07064b50;
inline constexpr std::uint16_t kZip64ExtraId = 0x0001;

// Sizes of the fixed parts. Names, extra fields and comments come on top: a central record for
// "a.txt" takes 46 + 5 bytes.
inline constexpr std::size_t kLocalHeaderSize = 30;
inline constexpr std::size_t kCentralHeaderSize = 46;
inline constexpr std::size_t kEndSize = 22;
inline constexpr std::size_t kZip64EndSize = 56;
inline constexpr std::size_t kZip64LocatorSize = 20;
inline constexpr std::size_t kMaxComment = 0xFFFF;

// In a size, offset or count field these mean that the real value stands in the ZIP64 records.
inline constexpr std::uint32_t kMax32 = 0xFFFFFFFF;
inline constexpr std::uint16_t kMax16 = 0xFFFF;

inline constexpr std::uint16_t kFlagEncrypted = 1 << 0;
inline constexpr std::uint16_t kFlagDataDescriptor = 1 << 3;
inline constexpr std::uint16_t kFlagUtf8 = 1 << 11;

// Built byte by byte, so `p` needs no alignment and the host's byte order doesn't matter. The
// caller makes sure that the bytes are there.
inline std::uint16_t get16(const std::byte* p) {
  return static_cast<std::uint16_t>(std::to_integer<unsigned>(p[0]) |
                                    (std::to_integer<unsigned>(p[1]) << 8));
}
inline std::uint32_t get32(const std::byte* p) {
  return static_cast<std::uint32_t>(get16(p)) | (static_cast<std::uint32_t>(get16(p + 2)) << 16);
}
inline std::uint64_t get64(const std::byte* p) {
  return static_cast<std::uint64_t>(get32(p)) | (static_cast<std::uint64_t>(get32(p + 4)) << 32);
}

/// Appends little-endian fields to a byte buffer.
class Out {
 public:
  explicit Out(std::vector<std::byte>& buffer) : b_(buffer) {}
  Out& u16(std::uint16_t v) { return raw(v, 2); }
  Out& u32(std::uint32_t v) { return raw(v, 4); }
  Out& u64(std::uint64_t v) { return raw(v, 8); }
  // `data` must not point into the buffer itself, since insert may move it.
  Out& bytes(const void* data, std::size_t n) {
    const auto* p = static_cast<const std::byte*>(data);
    b_.insert(b_.end(), p, p + n);
    return *this;
  }

 private:
  // Lowest byte first: 0x0102 with n = 2 appends 02, then 01.
  Out& raw(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b_.push_back(static_cast<std::byte>((v >> (8 * i)) & 0xFF));
    return *this;
  }
  std::vector<std::byte>& b_;
};

}  // namespace vedo::zip::format
