// Archives for the tests: written with the project's own writer, built byte by
// byte the way other tools (or damage) make them, and read back raw, apart from
// the zip reader, to check what the writer put on disk. CRCs come from zip's own
// checksum, so a test and the code never disagree about the polynomial.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "platform/file.h"
#include "platform/process.h"
#include "temp_tree.h"
#include "zip/checksum.h"
#include "zip/format.h"
#include "zip/reader.h"
#include "zip/writer.h"

namespace vedo::test {

namespace fs = std::filesystem;

/// Entry names and contents, in archive order.
using Files = std::vector<std::pair<std::string, std::string>>;

/// The manifest of a backup of SketchUp `version` described as `description`,
/// made by `creator` on 2026-03-14 at 09:26:53 (+08:00).
inline std::string described_manifest(std::string_view version, std::string_view description,
                                      std::string_view creator = "Tidewell Sync") {
  Json m = Json::object();
  m["created_at"] = "2026-03-14T09:26:53+08:00";
  m["creator"] = creator;
  m["creator_version"] = "0.5.2";
  m["description"] = description;
  m["payload"] = Json::object();
  m["su_version"] = version;
  m["version"] = "1.0";
  return write_json(m);
}

inline std::vector<std::byte> as_bytes(std::string_view s) {
  const auto* p = reinterpret_cast<const std::byte*>(s.data());
  return {p, p + s.size()};
}

inline std::string as_string(std::span<const std::byte> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

inline std::uint32_t crc_of(std::string_view s) {
  return zip::crc32_update(0, std::span(reinterpret_cast<const std::byte*>(s.data()), s.size()));
}

/// Text-like data that compresses the way source files do.
inline std::string text_data(std::size_t n, unsigned seed = 1) {
  static const char* words[] = {"def ",
                                "end\n",
                                "module ",
                                "Sketchup",
                                ".active_model",
                                "  ",
                                "entities",
                                "(",
                                ")",
                                "# comment about geometry\n",
                                "layer",
                                "=",
                                "1234",
                                "face.pushpull",
                                "\n",
                                "return nil"};
  std::string out;
  out.reserve(n);
  std::uint32_t x = seed * 2654435761u + 1;
  while (out.size() < n) {
    x = x * 1103515245u + 12345u;
    out += words[(x >> 16) % 16];
  }
  out.resize(n);
  return out;
}

/// Bytes that do not compress.
inline std::string random_data(std::size_t n, unsigned seed = 7) {
  std::string out(n, '\0');
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (auto& c : out) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

/// Writes `bytes` to `path`.
inline void put_file(const fs::path& path, std::string_view bytes) {
  auto f = platform::File::create(path);
  ASSERT_TRUE(f) << f.error();
  ASSERT_TRUE(
      f->write_at(0, std::span(reinterpret_cast<const std::byte*>(bytes.data()), bytes.size())));
  ASSERT_TRUE(f->close());
}

// --- Writing with the project's writer --------------------------------------

/// Writes an archive with `body` and finishes it.
inline void write_archive(const fs::path& path, const std::function<void(zip::Writer&)>& body,
                          const zip::WriterSettings& settings = {}) {
  auto file = platform::File::create(path);
  ASSERT_TRUE(file) << file.error();
  zip::Writer w(std::move(*file), settings);
  body(w);
  auto st = w.finish();
  ASSERT_TRUE(st) << st.error();
}

/// An archive holding `entries`, stored or Deflate.
inline void write_zip(const fs::path& path, const Files& entries, bool compress = false) {
  zip::EntryOptions options;
  options.method = compress ? zip::Method::deflate : zip::Method::stored;
  write_archive(path, [&](zip::Writer& writer) {
    for (const auto& [name, data] : entries) {
      auto added = writer.add_entry(name, as_bytes(data), options);
      ASSERT_TRUE(added) << name << ": " << added.error();
    }
  });
}

// --- Building raw bytes ------------------------------------------------------

/// One entry of a hand-built archive: already compressed bytes and the
/// directory's claims about them, with ways to make the local header disagree.
struct HandMadeEntry {
  std::string name;
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::string data;  // as stored in the archive
  std::uint32_t crc = 0;
  std::uint64_t usize = 0;
  std::optional<std::string> local_name;
  std::optional<std::uint16_t> local_method;
  bool descriptor = false;   // sizes after the data, zeros in the local header
  bool zip64_sizes = false;  // directory sizes in a ZIP64 extra field
  std::uint32_t external = 0;
};

/// Builds an archive from `specs` byte by byte, the way other tools may.
inline std::string build_zip(const std::vector<HandMadeEntry>& specs) {
  using namespace zip::format;
  std::vector<std::byte> out;
  std::vector<std::byte> cd;
  for (const auto& s : specs) {
    const auto offset = static_cast<std::uint32_t>(out.size());
    const std::string& lname = s.local_name ? *s.local_name : s.name;
    const std::uint16_t flags = s.flags | (s.descriptor ? kFlagDataDescriptor : 0);
    const auto csize = static_cast<std::uint32_t>(s.data.size());
    const auto usize = static_cast<std::uint32_t>(s.usize);
    Out(out)
        .u32(kLocalHeaderSig)
        .u16(20)
        .u16(flags)
        .u16(s.local_method ? *s.local_method : s.method)
        .u16(0)
        .u16(0x21)
        .u32(s.descriptor ? 0 : s.crc)
        .u32(s.descriptor ? 0 : csize)
        .u32(s.descriptor ? 0 : usize)
        .u16(static_cast<std::uint16_t>(lname.size()))
        .u16(0)
        .bytes(lname.data(), lname.size())
        .bytes(s.data.data(), s.data.size());
    if (s.descriptor) Out(out).u32(0x08074b50).u32(s.crc).u32(csize).u32(usize);
    Out(cd)
        .u32(kCentralHeaderSig)
        .u16(0x031E)
        .u16(s.zip64_sizes ? 45 : 20)
        .u16(flags)
        .u16(s.method)
        .u16(0)
        .u16(0x21)
        .u32(s.crc)
        .u32(s.zip64_sizes ? kMax32 : csize)
        .u32(s.zip64_sizes ? kMax32 : usize)
        .u16(static_cast<std::uint16_t>(s.name.size()))
        .u16(s.zip64_sizes ? 20 : 0)
        .u16(0)
        .u16(0)
        .u16(0)
        .u32(s.external)
        .u32(offset)
        .bytes(s.name.data(), s.name.size());
    if (s.zip64_sizes) Out(cd).u16(kZip64ExtraId).u16(16).u64(s.usize).u64(s.data.size());
  }
  const auto cd_offset = static_cast<std::uint32_t>(out.size());
  out.insert(out.end(), cd.begin(), cd.end());
  Out(out)
      .u32(kEndSig)
      .u16(0)
      .u16(0)
      .u16(static_cast<std::uint16_t>(specs.size()))
      .u16(static_cast<std::uint16_t>(specs.size()))
      .u32(static_cast<std::uint32_t>(cd.size()))
      .u32(cd_offset)
      .u16(0);
  return as_string(out);
}

/// The short form of a hand-made entry: data as stored (the same size claimed
/// uncompressed), any method, any CRC, any flags; a regular file's attributes.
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

/// Writes `entries` byte by byte to `path`.
inline void write_raw_zip(const fs::path& path, const std::vector<RawEntry>& entries) {
  std::vector<HandMadeEntry> specs;
  for (const auto& e : entries) {
    HandMadeEntry& s = specs.emplace_back();
    s.name = e.name;
    s.method = e.method;
    s.flags = e.flags;
    s.data = e.data;
    s.crc = e.crc.value_or(crc_of(e.data));
    s.usize = e.data.size();
    s.external = 0x81A40000u;  // -rw-r--r--
  }
  put_file(path, build_zip(specs));
}

// --- Parsing raw bytes -------------------------------------------------------

/// One central-directory record with its local header, read raw.
struct ParsedEntry {
  std::string name;
  std::uint16_t made_by = 0, needed = 0, flags = 0, method = 0, time = 0, date = 0;
  std::uint32_t crc = 0, csize = 0, usize = 0, external = 0, offset = 0;
  std::uint16_t extra_len = 0, comment_len = 0;
  std::vector<std::byte> extra;
  // Local header fields.
  std::uint16_t l_needed = 0, l_flags = 0, l_method = 0, l_time = 0, l_date = 0, l_extra_len = 0;
  std::uint32_t l_crc = 0, l_csize = 0, l_usize = 0;
  std::string l_name;
};

struct ParsedZip {
  std::vector<ParsedEntry> entries;  // in central-directory order
  std::uint16_t end_count = 0;
  std::uint32_t end_cd_size = 0, end_cd_offset = 0;
  std::uint16_t end_comment_len = 0;
  bool zip64 = false;
  std::uint64_t zip64_count = 0, zip64_cd_offset = 0;
};

/// Reads an archive's records from its end record (classic, and ZIP64 when
/// present) without the zip reader; a failed expectation for anything that is
/// not where the records say.
inline ParsedZip parse_zip(const std::string& bytes) {
  using namespace zip::format;
  ParsedZip a;
  if (bytes.size() < kEndSize) {
    ADD_FAILURE() << "too short for an end record: " << bytes.size() << " bytes";
    return a;
  }
  const auto* b = reinterpret_cast<const std::byte*>(bytes.data());
  const auto in_range = [&](std::uint64_t at, std::uint64_t n) {
    return at <= bytes.size() && n <= bytes.size() - at;
  };
  const std::size_t end = bytes.size() - kEndSize;
  EXPECT_EQ(get32(b + end), kEndSig);
  a.end_count = get16(b + end + 10);
  a.end_cd_size = get32(b + end + 12);
  a.end_cd_offset = get32(b + end + 16);
  a.end_comment_len = get16(b + end + 20);
  std::uint64_t count = a.end_count, cd = a.end_cd_offset;
  if (end >= kZip64LocatorSize && get32(b + end - kZip64LocatorSize) == kZip64LocatorSig) {
    a.zip64 = true;
    const std::uint64_t rec = get64(b + end - kZip64LocatorSize + 8);
    if (!in_range(rec, 56)) {
      ADD_FAILURE() << "ZIP64 end record out of the file";
      return a;
    }
    EXPECT_EQ(get32(b + rec), kZip64EndSig);
    a.zip64_count = get64(b + rec + 32);
    a.zip64_cd_offset = get64(b + rec + 48);
    count = a.zip64_count;
    cd = a.zip64_cd_offset;
  }
  std::uint64_t p = cd;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (!in_range(p, 46) || get32(b + p) != kCentralHeaderSig) {
      ADD_FAILURE() << "no central header " << i << " at " << p;
      return a;
    }
    ParsedEntry e;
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
    if (!in_range(p + 46, std::uint64_t{n} + e.extra_len + e.comment_len)) {
      ADD_FAILURE() << "central header " << i << " runs past the file";
      return a;
    }
    e.name.assign(bytes, p + 46, n);
    e.extra.assign(b + p + 46 + n, b + p + 46 + n + e.extra_len);
    p += 46 + n + e.extra_len + e.comment_len;
    if (e.offset != 0xFFFFFFFF) {
      if (!in_range(e.offset, 30) || get32(b + e.offset) != kLocalHeaderSig) {
        ADD_FAILURE() << "no local header for " << e.name << " at " << e.offset;
        return a;
      }
      const std::byte* l = b + e.offset;
      e.l_needed = get16(l + 4);
      e.l_flags = get16(l + 6);
      e.l_method = get16(l + 8);
      e.l_time = get16(l + 10);
      e.l_date = get16(l + 12);
      e.l_crc = get32(l + 14);
      e.l_csize = get32(l + 18);
      e.l_usize = get32(l + 22);
      e.l_extra_len = get16(l + 28);
      e.l_name.assign(bytes, e.offset + 30,
                      std::min<std::size_t>(get16(l + 26), bytes.size() - e.offset - 30));
    }
    a.entries.push_back(std::move(e));
  }
  return a;
}

// --- Reading with the project's reader ---------------------------------------

/// Opens an archive file with our reader.
inline Result<zip::Reader> open_archive(const fs::path& path) {
  auto f = platform::File::open_read(path);
  if (!f) return fail(f.error());
  return zip::Reader::open(std::move(*f));
}

/// Reads an opened entry (open_entry's or a cursor's) to its end in pieces of
/// `piece` bytes; the opening's or the stream's error when either fails.
template <class Opened>
inline Result<std::string> drain_entry(Opened s, std::size_t piece) {
  if (!s) return fail(s.error());
  std::string out;
  std::vector<std::byte> buf(piece);
  for (;;) {
    auto n = (*s)->read(buf);
    if (!n) return fail(n.error());
    if (*n == 0) return out;
    out.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
}

/// Streams an entry out in uneven pieces; the stream's error when it fails.
inline Result<std::string> stream_entry(const zip::Reader& reader, std::size_t index,
                                        std::size_t piece = 10007) {
  return drain_entry(reader.open_entry(index), piece);
}

/// Entry names and decompressed contents, in central-directory order.
inline Files read_entries(const fs::path& path) {
  Files out;
  auto reader = open_archive(path);
  if (!reader) {
    ADD_FAILURE() << reader.error();
    return out;
  }
  for (std::size_t i = 0; i < reader->entries().size(); ++i) {
    auto data = reader->read_entry(i);
    EXPECT_TRUE(data) << reader->entries()[i].name << ": " << (data ? "" : data.error());
    out.emplace_back(reader->entries()[i].name, data ? *data : std::string());
  }
  return out;
}

inline std::vector<std::string> names_of(const Files& entries) {
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.first);
  return names;
}

/// Every regular file below `root`, or an empty map when `root` is missing.
inline std::map<std::string, std::string> tree_of(const fs::path& root) {
  std::error_code ec;
  if (!fs::exists(root, ec)) return {};
  return snapshot(root);
}

// --- Outside checkers ---------------------------------------------------------

inline bool have_program(const std::string& name) {
  const std::vector<std::string> args = {"-c", "command -v " + name};
  auto r = platform::run_captured("sh", args);
  return r && r->exit_code == 0;
}

/// Runs a checker; the exit code, or nullopt when the program is missing.
inline std::optional<int> run_checker(const std::string& program,
                                      const std::vector<std::string>& args) {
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

#define VEDO_SKIP_WITHOUT(...)                                                   \
  do {                                                                           \
    if (auto missing = ::vedo::test::missing_program({__VA_ARGS__}))             \
      GTEST_SKIP() << *missing << " is not installed (scripts/install-deps.sh)"; \
  } while (0)

/// The three outside checkers of an archive: Info-ZIP unzip, 7-Zip, python zipfile.
inline void expect_outside_tools_accept(const fs::path& archive) {
  const std::string p = archive.string();
  const struct {
    std::string program;
    std::vector<std::string> args;
  } checks[] = {
      {"unzip", {"-tqq", p}},
      {"7z", {"t", "-bso0", "-bsp0", p}},
      {"python3",
       {"-c",
        "import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); sys.exit(1 if z.testzip() else 0)",
        p}},
  };
  for (const auto& c : checks) {
    SCOPED_TRACE(c.program);
    auto r = platform::run_captured(c.program, c.args);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->exit_code, 0) << r->output;
  }
}

}  // namespace vedo::test
