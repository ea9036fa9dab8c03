// Helpers for the archive tests: a raw reading of an archive's headers (kept
// apart from the zip reader on purpose) and entry contents through the reader.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "temp_tree.h"
#include "zip/reader.h"
#include "zip/writer.h"

namespace vedo::archive::test {

namespace fs = std::filesystem;

// Reads a little-endian value, so the bytes 34 12 give 0x1234. The unsigned casts stop bytes from
// 0x80 up being sign-extended, and at() throws on an offset past the end.
inline std::uint16_t le16(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b.at(at)) |
                                    (static_cast<unsigned char>(b.at(at + 1)) << 8));
}
// The low half comes first: the bytes 50 4b 03 04 give 0x4b50 and 0x0403, joined to 0x04034b50,
// the local header signature.
inline std::uint32_t le32(const std::string& b, std::size_t at) {
  return le16(b, at) | (static_cast<std::uint32_t>(le16(b, at + 2)) << 16);
}

struct RawLocal {
  std::uint16_t flags = 0, method = 0, time = 0, date = 0, extra_len = 0;
  std::uint32_t crc = 0, csize = 0, usize = 0;
  std::string name;
};

struct RawCentral {
  std::uint16_t made_by = 0, flags = 0, method = 0, time = 0, date = 0, extra_len = 0,
                comment_len = 0;
  // The offset is where the entry's local header starts, and external holds the external file
  // attributes.
  std::uint32_t crc = 0, csize = 0, usize = 0, external = 0, offset = 0;
  std::string name;
};

struct RawArchive {
  std::vector<RawLocal> locals;  // in file order
  std::vector<RawCentral> centrals;
  std::uint16_t comment_len = 0;
  bool data_descriptor_seen = false;
};

/// Walks local headers from the start and the central directory from the
/// classic end record (the archives in these tests have no comment and need no ZIP64).
inline RawArchive read_raw(const fs::path& path) {
  const std::string b = vedo::test::read_file(path);
  RawArchive raw;
  std::size_t at = 0;
  // A local header has 30 fixed bytes before its name. The walk ends at the first other signature,
  // normally that of the central directory.
  while (at + 30 <= b.size() && le32(b, at) == 0x04034b50) {
    RawLocal l;
    l.flags = le16(b, at + 6);
    l.method = le16(b, at + 8);
    l.time = le16(b, at + 10);
    l.date = le16(b, at + 12);
    l.crc = le32(b, at + 14);
    l.csize = le32(b, at + 18);
    l.usize = le32(b, at + 22);
    const std::uint16_t name_len = le16(b, at + 26);
    l.extra_len = le16(b, at + 28);
    l.name = b.substr(at + 30, name_len);
    // Steps over header, name, extra field and data: a 5-byte name, no extra field and 100 bytes
    // of data advance by 135.
    at += 30 + name_len + l.extra_len + l.csize;
    // Bit 3 (value 8) says that sizes and checksum follow the data. The step above needs the
    // compressed size in the header itself, so the flag is recorded for tests to check.
    if (l.flags & 8) raw.data_descriptor_seen = true;
    raw.locals.push_back(std::move(l));
  }
  // With no comment the end record is exactly the last 22 bytes. The length is tested first
  // because the subtraction would wrap on a shorter file. ASSERT macros can't be used in a
  // function that returns a value, so the failure is recorded and the local headers found so far
  // are returned.
  if (b.size() < 22 || le32(b, b.size() - 22) != 0x06054b50) {
    ADD_FAILURE() << "no end record at the end of " << path;
    return raw;
  }
  const std::size_t end = b.size() - 22;
  raw.comment_len = le16(b, end + 20);
  const std::uint16_t count = le16(b, end + 10);
  at = le32(b, end + 16);
  // The count limits the loop, while the bounds and signature tests end it early. A damaged
  // directory therefore shows up as fewer centrals than expected.
  for (std::uint16_t i = 0; i < count && at + 46 <= b.size() && le32(b, at) == 0x02014b50; ++i) {
    RawCentral c;
    c.made_by = le16(b, at + 4);
    c.flags = le16(b, at + 8);
    c.method = le16(b, at + 10);
    c.time = le16(b, at + 12);
    c.date = le16(b, at + 14);
    c.crc = le32(b, at + 16);
    c.csize = le32(b, at + 20);
    c.usize = le32(b, at + 24);
    const std::uint16_t name_len = le16(b, at + 28);
    c.extra_len = le16(b, at + 30);
    c.comment_len = le16(b, at + 32);
    c.external = le32(b, at + 38);
    c.offset = le32(b, at + 42);
    c.name = b.substr(at + 46, name_len);
    at += 46 + name_len + c.extra_len + c.comment_len;
    raw.centrals.push_back(std::move(c));
  }
  return raw;
}

/// Entry names and decompressed contents, in central-directory order.
inline std::vector<std::pair<std::string, std::string>> read_entries(const fs::path& path) {
  std::vector<std::pair<std::string, std::string>> out;
  auto file = platform::File::open_read(path);
  if (!file) {
    ADD_FAILURE() << file.error();
    return out;
  }
  auto reader = zip::Reader::open(std::move(*file));
  if (!reader) {
    ADD_FAILURE() << reader.error();
    return out;
  }
  for (std::size_t i = 0; i < reader->entries().size(); ++i) {
    auto data = reader->read_entry(i);
    // An entry that fails to read is reported but still added with empty content, so later entries
    // keep their positions.
    EXPECT_TRUE(data) << reader->entries()[i].name << ": " << (data ? "" : data.error());
    out.emplace_back(reader->entries()[i].name, data ? *data : std::string());
  }
  return out;
}

inline std::vector<std::string> names_of(
    const std::vector<std::pair<std::string, std::string>>& entries) {
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.first);
  return names;
}

/// An archive holding `entries` (name, content) as stored, written with our own writer.
inline void write_zip(const fs::path& path,
                      const std::vector<std::pair<std::string, std::string>>& entries) {
  auto file = platform::File::create(path);
  // ASSERT_TRUE leaves only this function. The calling test goes on unless it checks for a fatal
  // failure itself.
  ASSERT_TRUE(file) << file.error();
  zip::Writer writer(std::move(*file));
  for (const auto& [name, content] : entries) {
    ASSERT_TRUE(writer.start_entry(name, {}));
    ASSERT_TRUE(writer.write(std::as_bytes(std::span(content))));
  }
  ASSERT_TRUE(writer.finish());
}

}  // namespace vedo::archive::test
