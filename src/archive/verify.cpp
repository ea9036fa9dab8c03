#include "archive/verify.h"

#include <array>
#include <cstdio>
#include <memory>
#include <optional>

#include "archive/messages.h"
#include "core/text.h"
#include "platform/file.h"
#include "zip/checksum.h"
#include "zip/reader.h"

namespace vedo::archive {
namespace {

std::string size_mismatch(std::uint64_t recorded, std::uint64_t actual) {
  return "大小不符: 目录记载 " + std::to_string(recorded) + " 字节，实际读出 " +
         std::to_string(actual) + " 字节";
}

std::string crc_mismatch(std::uint32_t recorded, std::uint32_t actual) {
  char text[96];
  std::snprintf(text, sizeof text, "校验和不符: 目录记载 %08x，实际 %08x", recorded, actual);
  return text;
}

// The reader checks the CRC-32 and the length itself; both are checked here
// again against the central directory so that the verdict does not rest on one
// code path alone.
std::optional<std::string> check_entry(const zip::Reader& reader, std::size_t index,
                                       std::uint64_t& bytes) {
  const zip::EntryInfo& info = reader.entries()[index];
  auto stream = reader.open_entry(index);
  if (!stream) return failure_text(kCannotOpenEntry, stream.error());
  std::array<std::byte, 64 * 1024> chunk;
  std::uint64_t length = 0;
  std::uint32_t crc = 0;
  for (;;) {
    auto n = (*stream)->read(chunk);
    if (!n) return failure_text(kEntryDamaged, n.error());
    if (*n == 0) break;
    length += *n;
    crc = zip::crc32_update(crc, std::span<const std::byte>(chunk.data(), *n));
    // A stream that gives more than the directory says is damaged (or hostile):
    // there is no need to read it to its end.
    if (length > info.uncompressed_size) return size_mismatch(info.uncompressed_size, length);
  }
  if (length != info.uncompressed_size) return size_mismatch(info.uncompressed_size, length);
  if (crc != info.crc32) return crc_mismatch(info.crc32, crc);
  bytes += length;
  return std::nullopt;
}

}  // namespace

Result<VerifyReport> verify_archive(const std::filesystem::path& file) {
  auto opened = platform::File::open_read(file);
  if (!opened) return fail(failure_text(kCannotOpenFile, opened.error()));
  auto reader = zip::Reader::open(std::move(*opened));
  if (!reader) return fail(failure_text(kNotZip, reader.error()));
  VerifyReport report;
  report.entries = reader->entries().size();
  for (std::size_t i = 0; i < reader->entries().size(); ++i) {
    if (auto reason = check_entry(*reader, i, report.bytes)) {
      report.bad.push_back({sanitize_utf8(reader->entries()[i].name), std::move(*reason)});
    }
  }
  return report;
}

}  // namespace vedo::archive
