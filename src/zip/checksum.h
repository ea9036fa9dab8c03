// CRC-32 as ZIP headers carry it (the gzip polynomial, reflected).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vedo::zip {

/// Continues `crc` (0 to start) over `data`.
std::uint32_t crc32_update(std::uint32_t crc, std::span<const std::byte> data);
/// The CRC-32 of A followed by B from the CRC-32s of A and B and B's length.
std::uint32_t crc32_join(std::uint32_t crc_a, std::uint32_t crc_b, std::uint64_t length_b);

}  // namespace vedo::zip
