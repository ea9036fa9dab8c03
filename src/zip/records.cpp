/*
 * Encodes ZIP headers and end records by appending fields in file order to a byte vector through
 * Out. For an entry cut into pieces, the writer appends a local header with zero CRC-32 and sizes,
 * then overwrites them with local_sizes once the data is out. The central header repeats the final
 * values and adds the local header's offset, and end_records closes the archive. No state is kept
 * between calls, so the caller tracks offsets and counts.
 */
#include "zip/records.h"

#include <algorithm>
#include <string_view>

#include "zip/format.h"

namespace vedo::zip {
namespace {

using namespace format;

constexpr std::uint16_t kVersionDeflate = 20;
constexpr std::uint16_t kVersionStored = 10;
constexpr std::uint16_t kVersionZip64 = 45;
// Sits in the high byte, leaving the low byte free for the version that is OR-ed in.
constexpr std::uint16_t kMadeByUnix = 3 << 8;
constexpr std::uint32_t kRegularFile0644 = 0x81A40000;
// Two bytes of id, two of length and the eight-byte offset.
constexpr std::uint16_t kZip64OffsetExtra = 12;

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::uint16_t flags_for(std::string_view name) { return is_ascii(name) ? 0 : kFlagUtf8; }

std::uint16_t version_for(const EntryOptions& options) {
  return options.method == Method::deflate ? kVersionDeflate : kVersionStored;
}

}  // namespace

DosDateTime dos_date_time(std::chrono::system_clock::time_point utc) {
  using namespace std::chrono;
  const auto day = floor<days>(utc);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> hms{floor<seconds>(utc - day)};
  const int y = static_cast<int>(ymd.year());
  // The year has seven bits: 2107 - 1980 = 127 is the largest that fits.
  if (y < 1980 || y > 2107) return DosDateTime{};
  DosDateTime out;
  // 2024-03-15 gives 44 << 9 | 3 << 5 | 15 = 0x586F.
  out.date =
      static_cast<std::uint16_t>(((y - 1980) << 9) | (static_cast<unsigned>(ymd.month()) << 5) |
                                 static_cast<unsigned>(ymd.day()));
  // Halving lets seconds fit five bits: 59 becomes 29.
  out.time = static_cast<std::uint16_t>((hms.hours().count() << 11) | (hms.minutes().count() << 5) |
                                        (hms.seconds().count() / 2));
  return out;
}

namespace records {

void local_header(std::vector<std::byte>& out, std::string_view name, const EntryOptions& options,
                  std::uint32_t crc, std::uint64_t csize, std::uint64_t usize) {
  // The fields before the CRC-32 take 4 + 5 * 2 = 14 bytes, which kLocalSizesOffset must match.
  Out(out)
      .u32(kLocalHeaderSig)
      .u16(version_for(options))
      .u16(flags_for(name))
      .u16(static_cast<std::uint16_t>(options.method))
      .u16(options.modified.time)
      .u16(options.modified.date)
      .u32(crc)
      .u32(static_cast<std::uint32_t>(csize))
      .u32(static_cast<std::uint32_t>(usize))
      .u16(static_cast<std::uint16_t>(name.size()))
      .u16(0)
      .bytes(name.data(), name.size());
}

std::vector<std::byte> local_sizes(std::uint32_t crc, std::uint64_t csize, std::uint64_t usize) {
  std::vector<std::byte> fields;
  Out(fields)
      .u32(crc)
      .u32(static_cast<std::uint32_t>(csize))
      .u32(static_cast<std::uint32_t>(usize));
  return fields;
}

std::size_t central_header_size(std::string_view name, std::uint64_t offset) {
  // 46 is the sum of central_header's fixed fields; the writer reserves block room by this result,
  // so both must change together.
  return 46 + name.size() + (offset >= kMax32 ? kZip64OffsetExtra : 0);
}

void central_header(std::vector<std::byte>& out, std::string_view name,
                    const EntryOptions& options, std::uint32_t crc, std::uint64_t csize,
                    std::uint64_t usize, std::uint64_t offset) {
  // kMax32 itself counts as far, because that value in the 32-bit field marks an offset held in
  // the extra field.
  const bool far = offset >= kMax32;
  const std::uint16_t needed = far ? kVersionZip64 : version_for(options);
  Out o(out);
  o.u32(kCentralHeaderSig)
      .u16(static_cast<std::uint16_t>(kMadeByUnix | needed))
      .u16(needed)
      .u16(flags_for(name))
      .u16(static_cast<std::uint16_t>(options.method))
      .u16(options.modified.time)
      .u16(options.modified.date)
      .u32(crc)
      .u32(static_cast<std::uint32_t>(csize))
      .u32(static_cast<std::uint32_t>(usize))
      .u16(static_cast<std::uint16_t>(name.size()))
      .u16(far ? kZip64OffsetExtra : 0)
      .u16(0)
      .u16(0)
      .u16(0)
      .u32(kRegularFile0644)
      .u32(far ? kMax32 : static_cast<std::uint32_t>(offset))
      .bytes(name.data(), name.size());
  if (far) o.u16(kZip64ExtraId).u16(8).u64(offset);
}

void end_records(std::vector<std::byte>& out, std::uint64_t count, std::uint64_t offset,
                 std::uint64_t size) {
  Out o(out);
  if (count > kMax16 || offset >= kMax32 || size >= kMax32) {
    o.u32(kZip64EndSig)
        .u64(kZip64EndSize - 12)
        .u16(kMadeByUnix | kVersionZip64)
        .u16(kVersionZip64)
        .u32(0)
        .u32(0)
        .u64(count)
        .u64(count)
        .u64(size)
        .u64(offset);
    // The ZIP64 end record starts at offset + size, so these bytes must directly follow the
    // central directory.
    o.u32(kZip64LocatorSig).u32(0).u64(offset + size).u32(1);
  }
  // Clamped, since a plain cast would wrap 65536 to 0.
  const auto count16 = static_cast<std::uint16_t>(std::min<std::uint64_t>(count, kMax16));
  o.u32(kEndSig)
      .u16(0)
      .u16(0)
      .u16(count16)
      .u16(count16)
      .u32(static_cast<std::uint32_t>(std::min<std::uint64_t>(size, kMax32)))
      .u32(static_cast<std::uint32_t>(std::min<std::uint64_t>(offset, kMax32)))
      .u16(0);
}

}  // namespace records
}  // namespace vedo::zip
