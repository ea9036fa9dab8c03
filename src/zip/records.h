// The records a ZIP archive is made of, as this writer encodes them: local
// headers with sizes and CRC-32 in place (no data descriptors), central
// directory headers with a ZIP64 offset only where it is needed, and the end
// records. No extra fields beyond ZIP64, no comments.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vedo::zip {

enum class Method : std::uint16_t { stored = 0, deflate = 8 };

/// MS-DOS date and time fields of a header.
struct DosDateTime {
  std::uint16_t time = 0;
  std::uint16_t date = (0 << 9) | (1 << 5) | 1;  // 1980-01-01
};

/// The fields for a UTC instant, at two-second resolution; 1980-01-01 00:00:00
/// when the instant lies outside 1980..2107.
DosDateTime dos_date_time(std::chrono::system_clock::time_point utc);

/// One set of settings for every entry of an archive.
struct EntryOptions {
  Method method = Method::stored;
  /// Deflate level on the usual 1-to-9 scale.
  int level = 2;
  DosDateTime modified;
};

namespace records {

/// Where a local header's CRC-32, compressed and uncompressed sizes (three
/// 32-bit fields) start, for completing it once the entry is written.
inline constexpr std::uint64_t kLocalSizesOffset = 14;

/// Appends a local header; sizes of 4 GiB and more don't fit it (the caller
/// refuses such entries).
void local_header(std::vector<std::byte>& out, std::string_view name, const EntryOptions& options,
                  std::uint32_t crc, std::uint64_t csize, std::uint64_t usize);

/// The three fields at kLocalSizesOffset.
std::vector<std::byte> local_sizes(std::uint32_t crc, std::uint64_t csize, std::uint64_t usize);

/// The bytes central_header appends.
std::size_t central_header_size(std::string_view name, std::uint64_t offset);

/// Appends a central directory header for the entry whose local header is at
/// `offset`; an offset past 4 GiB goes into a ZIP64 extra field.
void central_header(std::vector<std::byte>& out, std::string_view name,
                    const EntryOptions& options, std::uint32_t crc, std::uint64_t csize,
                    std::uint64_t usize, std::uint64_t offset);

/// Appends the end records of a central directory of `count` headers, `size`
/// bytes long at `offset`: ZIP64 ones first when a classic field would
/// overflow.
void end_records(std::vector<std::byte>& out, std::uint64_t count, std::uint64_t offset,
                 std::uint64_t size);

}  // namespace records
}  // namespace vedo::zip
