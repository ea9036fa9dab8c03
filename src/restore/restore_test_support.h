// Archives for the restore tests: well-formed ones through the project's own
// writer, hostile ones (bad CRC, unknown method, odd names) byte by byte.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "temp_tree.h"
#include "zip/writer.h"

namespace vedo::restore::test {

namespace fs = std::filesystem;
using Files = std::vector<std::pair<std::string, std::string>>;

/// Writes an archive with the project's writer, stored or Deflate.
inline void write_zip(const fs::path& path, const Files& entries, bool compress = false) {
  auto file = platform::File::create(path);
  ASSERT_TRUE(file) << file.error();
  zip::Writer writer(std::move(*file));
  zip::EntryOptions options;
  options.method = compress ? zip::Method::deflate : zip::Method::stored;
  for (const auto& [name, data] : entries) {
    const auto* p = reinterpret_cast<const std::byte*>(data.data());
    auto added = writer.add_entry(name, std::vector<std::byte>(p, p + data.size()), options);
    ASSERT_TRUE(added) << added.error();
  }
  auto done = writer.finish();
  ASSERT_TRUE(done) << done.error();
}

inline std::uint32_t crc32_of(const std::string& data) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char ch : data) {
    crc ^= static_cast<unsigned char>(ch);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

/// One entry of a hand-made archive: data as stored, any method, any CRC.
struct RawEntry {
  RawEntry(std::string n, std::string d, std::uint16_t m = 0, std::optional<std::uint32_t> c = {},
           std::uint16_t f = 0)
      : name(std::move(n)), data(std::move(d)), method(m), crc(c), flags(f) {}
  std::string name;
  std::string data;
  std::uint16_t method = 0;
  std::optional<std::uint32_t> crc;  // the data's own CRC when absent
  std::uint16_t flags = 0;
};

/// Writes local headers, data, central directory and end record by hand.
inline void write_raw_zip(const fs::path& path, const std::vector<RawEntry>& entries) {
  std::string out, central;
  auto put16 = [](std::string& s, std::uint32_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
  };
  auto put32 = [&](std::string& s, std::uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
  };
  for (const auto& e : entries) {
    const std::uint32_t crc = e.crc.value_or(crc32_of(e.data));
    const auto offset = static_cast<std::uint32_t>(out.size());
    const auto size = static_cast<std::uint32_t>(e.data.size());
    const auto name_len = static_cast<std::uint32_t>(e.name.size());
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, e.flags);
    put16(out, e.method);
    put16(out, 0);     // time
    put16(out, 0x21);  // 1980-01-01
    put32(out, crc);
    put32(out, size);  // compressed
    put32(out, size);  // uncompressed
    put16(out, name_len);
    put16(out, 0);
    out += e.name;
    out += e.data;

    put32(central, 0x02014b50);
    put16(central, 0x031E);
    put16(central, 20);
    put16(central, e.flags);
    put16(central, e.method);
    put16(central, 0);
    put16(central, 0x21);
    put32(central, crc);
    put32(central, size);
    put32(central, size);
    put16(central, name_len);
    put16(central, 0);  // extra
    put16(central, 0);  // comment
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    put32(central, 0x81A40000u);
    put32(central, offset);
    central += e.name;
  }
  const auto central_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, central_offset);
  put16(out, 0);
  auto file = platform::File::create(path);
  ASSERT_TRUE(file) << file.error();
  ASSERT_TRUE(file->write_at(0, std::as_bytes(std::span(out))));
  ASSERT_TRUE(file->close());
}

/// Every regular file below `root`, or an empty map when `root` is missing.
inline std::map<std::string, std::string> tree_of(const fs::path& root) {
  std::error_code ec;
  if (!fs::exists(root, ec)) return {};
  return vedo::test::snapshot(root);
}

}  // namespace vedo::restore::test
