// Helpers for the zip tests: sample data, archives written with our writer,
// a raw walk over an archive's records, and the external checkers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file.h"
#include "platform/process.h"
#include "zip/format.h"
#include "zip/checksum.h"
#include "zip/reader.h"
#include "zip/writer.h"

namespace vedo::zip::test {

namespace fs = std::filesystem;

// The bytes are copied, so the result stays valid after the viewed string is gone. Zero bytes
// inside it are kept, and an empty view gives an empty vector.
inline std::vector<std::byte> as_bytes(std::string_view s) {
  const auto* p = reinterpret_cast<const std::byte*>(s.data());
  return {p, p + s.size()};
}

// The length goes along with the pointer, so a zero byte does not end the string early.
inline std::string as_string(std::span<const std::byte> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

/// Text-like data that compresses the way source files do.
inline std::string text_data(std::size_t n, unsigned seed = 1) {
  // Sixteen words, to match the % 16 below; the table and that number must change together.
  static const char* words[] = {"def ",  "end\n", "module ", "Sketchup", ".active_model", "  ",
                                "entities", "(", ")", "# comment about geometry\n", "layer", "=",
                                "1234", "face.pushpull", "\n", "return nil"};
  std::string out;
  out.reserve(n);
  // Unsigned arithmetic wraps, so a given seed yields the same text on each run.
  std::uint32_t x = seed * 2654435761u + 1;
  while (out.size() < n) {
    // The low bits of such a congruential sequence repeat after a few steps, which is why the
    // index below is taken from bit 16 upwards.
    x = x * 1103515245u + 12345u;
    out += words[(x >> 16) % 16];
  }
  // The last word may run past n and is cut: if "module " comes first and n is 5, the result is
  // "modul".
  out.resize(n);
  return out;
}

/// Bytes that do not compress.
inline std::string random_data(std::size_t n, unsigned seed = 7) {
  std::string out(n, '\0');
  // The + 1 lets seed 0 start from 1. From a zero state the shifts below would give zero forever,
  // and the data would compress.
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (auto& c : out) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

/// Writes an archive with `body` and finishes it.
inline void write_archive(const fs::path& path, const std::function<void(Writer&)>& body,
                          const WriterSettings& settings = {}) {
  // ASSERT_TRUE returns from this helper alone, so the calling test goes on after a failure here.
  auto file = platform::File::create(path);
  ASSERT_TRUE(file) << file.error();
  Writer w(std::move(*file), settings);
  // A failed assertion inside the body leaves just the body; finish below still runs.
  body(w);
  auto st = w.finish();
  ASSERT_TRUE(st) << st.error();
}

/// One central-directory record with its local header, read raw.
struct RawEntry {
  std::string name;
  std::uint16_t made_by = 0, needed = 0, flags = 0, method = 0, time = 0, date = 0;
  // Kept exactly as read: a value of 0xFFFFFFFF is not replaced by the one in the ZIP64 extra
  // field.
  std::uint32_t crc = 0, csize = 0, usize = 0, external = 0, offset = 0;
  std::uint16_t extra_len = 0, comment_len = 0;
  std::vector<std::byte> extra;
  // Local header fields.
  std::uint16_t l_needed = 0, l_flags = 0, l_method = 0, l_time = 0, l_date = 0, l_extra_len = 0;
  // These stay zero, and l_name empty, when raw_walk does not visit the local header.
  std::uint32_t l_crc = 0, l_csize = 0, l_usize = 0;
  std::string l_name;
};

// Classic and ZIP64 end values are held side by side, so a test can check the one against the
// other.
struct RawArchive {
  std::vector<RawEntry> entries;
  std::uint16_t end_count = 0;
  std::uint32_t end_cd_size = 0, end_cd_offset = 0;
  std::uint16_t end_comment_len = 0;
  bool zip64 = false;
  std::uint64_t zip64_count = 0, zip64_cd_offset = 0;
};

/// Walks an archive with only classic end records (and ZIP64 when present).
inline RawArchive raw_walk(const std::string& bytes) {
  using namespace format;
  RawArchive a;
  const auto* b = reinterpret_cast<const std::byte*>(bytes.data());
  // The end record is taken to be the last kEndSize bytes, so the archive must be at least that
  // long and carry no comment after it.
  const std::size_t end = bytes.size() - kEndSize;
  EXPECT_EQ(get32(b + end), kEndSig);
  a.end_count = get16(b + end + 10);
  a.end_cd_size = get32(b + end + 12);
  a.end_cd_offset = get32(b + end + 16);
  a.end_comment_len = get16(b + end + 20);
  // Widened to 64 bits because the ZIP64 record may replace both.
  std::uint64_t count = a.end_count, cd = a.end_cd_offset;
  // The ZIP64 locator stands directly before the end record. The size test comes first, so that a
  // short archive is not read before its start.
  if (end >= kZip64LocatorSize && get32(b + end - kZip64LocatorSize) == kZip64LocatorSig) {
    a.zip64 = true;
    const std::uint64_t rec = get64(b + end - kZip64LocatorSize + 8);
    EXPECT_EQ(get32(b + rec), kZip64EndSig);
    a.zip64_count = get64(b + rec + 32);
    a.zip64_cd_offset = get64(b + rec + 48);
    // When a ZIP64 record exists its values win, whether or not the classic fields are at their
    // maximum.
    count = a.zip64_count;
    cd = a.zip64_cd_offset;
  }
  std::size_t p = cd;
  for (std::uint64_t i = 0; i < count; ++i) {
    RawEntry e;
    EXPECT_EQ(get32(b + p), kCentralHeaderSig);
    e.made_by = get16(b + p + 4);
    e.needed = get16(b + p + 6);
    e.flags = get16(b + p + 8);
    e.method = get16(b + p + 10);
    e.time = get16(b + p + 12);
    e.date = get16(b + p + 14);
    e.crc = get32(b + p + 16);
    e.csize = get32(b + p + 20);
    e.usize = get32(b + p + 24);
    const std::uint16_t n = get16(b + p + 28);
    e.extra_len = get16(b + p + 30);
    e.comment_len = get16(b + p + 32);
    e.external = get32(b + p + 38);
    e.offset = get32(b + p + 42);
    // The name follows the 46 fixed bytes of a central header, and the extra field follows the
    // name.
    e.name.assign(bytes, p + 46, n);
    e.extra.assign(b + p + 46 + n, b + p + 46 + n + e.extra_len);
    // Steps over the variable parts too: a name of 8 bytes, an extra field of 20 and no comment
    // put the next header 46 + 8 + 20 = 74 bytes further on.
    p += 46 + n + e.extra_len + e.comment_len;
    // This value means the real offset is in the ZIP64 extra field, which is not decoded here, so
    // the local header is left unread.
    if (e.offset != 0xFFFFFFFF) {
      const std::byte* l = b + e.offset;
      EXPECT_EQ(get32(l), kLocalHeaderSig);
      e.l_needed = get16(l + 4);
      e.l_flags = get16(l + 6);
      e.l_method = get16(l + 8);
      e.l_time = get16(l + 10);
      e.l_date = get16(l + 12);
      e.l_crc = get32(l + 14);
      e.l_csize = get32(l + 18);
      e.l_usize = get32(l + 22);
      // The name is read with the local header's own length, since it may differ from the
      // directory's name.
      e.l_name.assign(bytes, e.offset + 30, get16(l + 26));
      e.l_extra_len = get16(l + 28);
    }
    a.entries.push_back(std::move(e));
  }
  return a;
}

/// One entry of a hand-built archive: already compressed bytes and the
/// directory's claims about them, with ways to make the local header disagree.
struct HandMadeEntry {
  std::string name;
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::string data;  // as stored in the archive
  // Written as given and not computed, so a test can claim a wrong checksum; the same holds for
  // usize. The compressed size comes from data.
  std::uint32_t crc = 0;
  std::uint64_t usize = 0;
  // When unset, the local header repeats the directory's name; the same goes for local_method.
  std::optional<std::string> local_name;
  std::optional<std::uint16_t> local_method;
  bool descriptor = false;  // sizes after the data, zeros in the local header
  bool zip64_sizes = false;  // directory sizes in a ZIP64 extra field
};

/// Builds an archive from `specs` byte by byte, the way other tools may.
inline std::string build_zip(const std::vector<HandMadeEntry>& specs) {
  using namespace format;
  std::vector<std::byte> out;
  // The directory is collected apart, because it must follow the entries yet needs their offsets.
  std::vector<std::byte> cd;
  for (const auto& s : specs) {
    // Taken before the header is written. If the first entry is named "a" and holds 3 bytes
    // without a descriptor, the second starts at 30 + 1 + 3 = 34.
    const auto offset = static_cast<std::uint32_t>(out.size());
    const std::string& lname = s.local_name ? *s.local_name : s.name;
    const std::uint16_t flags = s.flags | (s.descriptor ? kFlagDataDescriptor : 0);
    // 0x21 is the DOS date for 1 January 1980; a plain zero would have no valid month or day.
    Out(out).u32(kLocalHeaderSig).u16(20).u16(flags).u16(s.local_method ? *s.local_method : s.method).u16(0).u16(0x21)
        .u32(s.descriptor ? 0 : s.crc).u32(s.descriptor ? 0 : static_cast<std::uint32_t>(s.data.size()))
        .u32(s.descriptor ? 0 : static_cast<std::uint32_t>(s.usize)).u16(static_cast<std::uint16_t>(lname.size())).u16(0)
        .bytes(lname.data(), lname.size()).bytes(s.data.data(), s.data.size());
    if (s.descriptor) Out(out).u32(0x08074b50).u32(s.crc).u32(static_cast<std::uint32_t>(s.data.size())).u32(static_cast<std::uint32_t>(s.usize));
    // The maximum value tells a reader to take the size from the ZIP64 extra field.
    const std::uint32_t cd_csize = s.zip64_sizes ? kMax32 : static_cast<std::uint32_t>(s.data.size());
    const std::uint32_t cd_usize = s.zip64_sizes ? kMax32 : static_cast<std::uint32_t>(s.usize);
    // An entry with ZIP64 sizes asks for version 4.5 (45) instead of 2.0. Its extra field takes 20
    // bytes: 4 for the id and length, 16 for two sizes.
    Out(cd).u32(kCentralHeaderSig).u16(0x031E).u16(s.zip64_sizes ? 45 : 20).u16(flags).u16(s.method).u16(0).u16(0x21)
        .u32(s.crc).u32(cd_csize).u32(cd_usize)
        .u16(static_cast<std::uint16_t>(s.name.size())).u16(s.zip64_sizes ? 20 : 0).u16(0).u16(0).u16(0).u32(0).u32(offset)
        .bytes(s.name.data(), s.name.size());
    // The format fixes this order: uncompressed size first, then compressed.
    if (s.zip64_sizes) Out(cd).u16(kZip64ExtraId).u16(16).u64(s.usize).u64(s.data.size());
  }
  // Must be taken before the directory is appended, since it marks where that begins.
  const auto cd_offset = static_cast<std::uint32_t>(out.size());
  out.insert(out.end(), cd.begin(), cd.end());
  Out(out).u32(kEndSig).u16(0).u16(0).u16(static_cast<std::uint16_t>(specs.size()))
      .u16(static_cast<std::uint16_t>(specs.size())).u32(static_cast<std::uint32_t>(cd.size())).u32(cd_offset).u16(0);
  return as_string(out);
}

// For HandMadeEntry::crc, pass the uncompressed content, even when data holds compressed bytes.
inline std::uint32_t crc_of(std::string_view s) {
  return crc32_update(0, std::span(reinterpret_cast<const std::byte*>(s.data()), s.size()));
}

/// Writes `bytes` to `path`.
inline void put_file(const fs::path& path, std::string_view bytes) {
  auto f = platform::File::create(path);
  ASSERT_TRUE(f) << f.error();
  ASSERT_TRUE(f->write_at(0, std::span(reinterpret_cast<const std::byte*>(bytes.data()), bytes.size())));
  // The explicit close lets a failure at that point fail the test.
  ASSERT_TRUE(f->close());
}

/// Opens an archive file with our reader.
inline Result<Reader> open_archive(const fs::path& path) {
  // Failures come back as a Result instead of failing the test, so callers can examine the error
  // of a broken archive.
  auto f = platform::File::open_read(path);
  if (!f) return fail(f.error());
  return Reader::open(std::move(*f));
}

/// Streams an entry out in uneven pieces; the stream's error when it fails.
inline Result<std::string> stream_entry(const Reader& reader, std::size_t index, std::size_t piece = 10007) {
  auto s = reader.open_entry(index);
  if (!s) return fail(s.error());
  std::string out;
  // The piece must not be zero, or read would have no room to deliver anything.
  std::vector<std::byte> buf(piece);
  for (;;) {
    auto n = (*s)->read(buf);
    if (!n) return fail(n.error());
    // A read of zero bytes is the end of the entry. An error before that discards what was
    // collected.
    if (*n == 0) return out;
    out.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
}

inline bool have_program(const std::string& name) {
  // The name is pasted into a shell command, so it must be a plain program name.
  const std::vector<std::string> args = {"-c", "command -v " + name};
  auto r = platform::run_captured("sh", args);
  return r && r->exit_code == 0;
}

/// Runs a checker; the exit code, or nullopt when the program is missing.
inline std::optional<int> run_checker(const std::string& program, const std::vector<std::string>& args) {
  if (!have_program(program)) return std::nullopt;
  auto r = platform::run_captured(program, args);
  if (!r) return std::nullopt;
  return r->exit_code;
}

/// The first of `programs` that is not installed, if any.
inline std::optional<std::string> missing_program(const std::vector<std::string>& programs) {
  for (const auto& p : programs) {
    if (!have_program(p)) return p;
  }
  return std::nullopt;
}

// GTEST_SKIP returns from the function it stands in, so this must be a macro used in the test body
// itself.
#define VEDO_SKIP_WITHOUT(...)                                                              \
  do {                                                                                     \
    if (auto missing = ::vedo::zip::test::missing_program({__VA_ARGS__}))                  \
      GTEST_SKIP() << *missing << " is not installed (scripts/install-deps.sh)";            \
  } while (0)

/// The three outside checkers of an archive: Info-ZIP unzip, 7-Zip, python zipfile.
inline void expect_outside_tools_accept(const fs::path& archive) {
  const std::string p = archive.string();
  // The python one-liner gets the path as sys.argv[1]; testzip returns the first bad entry's name,
  // or None when all can be read.
  const struct {
    std::string program;
    std::vector<std::string> args;
  } checks[] = {
      {"unzip", {"-tqq", p}},
      {"7z", {"t", "-bso0", "-bsp0", p}},
      {"python3", {"-c", "import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); sys.exit(1 if z.testzip() else 0)", p}},
  };
  for (const auto& c : checks) {
    SCOPED_TRACE(c.program);
    auto r = platform::run_captured(c.program, c.args);
    // A checker that cannot be started fails the test and ends the loop, so use VEDO_SKIP_WITHOUT
    // beforehand where one may be missing.
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->exit_code, 0) << r->output;
  }
}

}  // namespace vedo::zip::test
