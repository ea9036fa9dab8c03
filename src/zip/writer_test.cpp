/*
 * Checks the ZIP writer by building archives in temporary directories and examining the bytes that
 * reach the disk. Content goes in as in-memory entries, streamed writes or a MemorySource. The
 * finished file is then judged by a separate parser, by zlib, by the project's own reader or by
 * outside programs. Several tests run with no worker threads and with two, since the result has to
 * hold either way. The failure tests drive a Writer directly, because they need the status of each
 * call and expect the first error to come back from all later ones.
 */
#include "zip/writer.h"

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <functional>

#include "archive_kit.h"
#include "temp_tree.h"
#include "zip/reader.h"

namespace vedo::zip {
namespace {

using namespace test;
using vedo::test::read_file;
using vedo::test::TempTree;

// Starts from 0, the initial value of a CRC-32. crc32_z takes a size_t length, so no narrowing
// cast is needed for large contents.
std::uint32_t zlib_crc(std::string_view s) {
  return static_cast<std::uint32_t>(
      ::crc32_z(0, reinterpret_cast<const Bytef*>(s.data()), s.size()));
}

// Inflates a raw Deflate stream with zlib, independent of our reader.
std::string zlib_inflate(std::string_view in, std::size_t expected) {
  z_stream z{};
  // Negative window bits select raw Deflate, with no zlib header or checksum around it, which is
  // how a ZIP entry holds its data. Nothing here verifies a checksum, so callers compare the bytes
  // themselves.
  EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
  // The spare byte lets a stream that is one byte too long finish and come back longer than
  // expected. Anything longer still fills the buffer, and inflate then does not report
  // Z_STREAM_END.
  std::string out(expected + 1, '\0');
  z.next_in = const_cast<Bytef*>(reinterpret_cast<const Bytef*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  // All the input and output space is present at once, so one call with Z_FINISH must reach the
  // end of the stream; a truncated stream fails here.
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

EntryOptions opts(Method method) {
  EntryOptions o;
  o.method = method;
  return o;
}

struct Content {
  std::string name;
  std::string data;
  // Chooses the route into the writer: start_entry with write when true, add_entry when false.
  bool streamed;
};

// The order matters: the header test looks at entries 1, 4 and 6 by index when it checks
// compressed sizes. The set also covers an empty entry, a name outside ASCII and one entry of many
// megabytes.
std::vector<Content> sample_contents() {
  return {
      {"manifest.json", "{\n  \"version\": \"1.0\"\n}", true},
      {"Plugins/loader.rb", text_data(200'000), false},
      {"Plugins/张三/图.rb", text_data(5'000, 3), false},
      {"Templates/empty.skp", "", false},
      {"Styles/big.style", random_data(300'000), false},
      {"Plugins/big.rb", text_data(17'500'000, 9), true},  // several pieces
      {"Plugins/noise.bin", random_data(700'000), false},
  };
}

TEST(ZipWriter, WritesTheFixedHeaderFieldsForEveryEntry) {
  for (const Method method : {Method::stored, Method::deflate}) {
    SCOPED_TRACE(static_cast<int>(method));
    TempTree tree;
    const auto path = tree.path("a.zip");
    EntryOptions options;
    options.method = method;
    // The time comes first, then the date. The two values differ, so swapping the fields would
    // show in the checks below.
    options.modified = DosDateTime{0x6C2D, 0x5865};
    const auto contents = sample_contents();
    write_archive(path, [&](Writer& w) {
      for (const auto& c : contents) {
        if (c.streamed) {
          ASSERT_TRUE(w.start_entry(c.name, options));
          // Several writes of uneven size.
          for (std::size_t pos = 0; pos < c.data.size(); pos += 777'777) {
            // substr shortens the last part by itself: the entry of 17,500,000 bytes takes 22 full
            // parts and a final one of 388,906.
            const auto part = as_bytes(std::string_view(c.data).substr(pos, 777'777));
            ASSERT_TRUE(w.write(part));
          }
        } else {
          ASSERT_TRUE(w.add_entry(c.name, as_bytes(c.data), options));
        }
      }
    });
    const std::string bytes = read_file(path);
    const ParsedZip a = parse_zip(bytes);
    EXPECT_FALSE(a.zip64);
    EXPECT_EQ(a.end_comment_len, 0);
    EXPECT_EQ(a.end_count, contents.size());
    // Stops the test on a wrong count, because the loop below indexes both lists together.
    ASSERT_EQ(a.entries.size(), contents.size());
    std::uint32_t expected_offset = 0;
    for (std::size_t i = 0; i < contents.size(); ++i) {
      const auto& e = a.entries[i];
      const auto& c = contents[i];
      SCOPED_TRACE(c.name);
      EXPECT_EQ(e.name, c.name);
      EXPECT_EQ(e.l_name, c.name);
      EXPECT_EQ(e.offset, expected_offset);  // entries follow each other in call order
      EXPECT_EQ(e.method, static_cast<std::uint16_t>(method));
      EXPECT_EQ(e.l_method, e.method);
      // The high byte names the host system, and 3 is Unix. That is what gives the upper half of
      // the external attributes its meaning as a file mode, here a regular file with permissions
      // 0644.
      EXPECT_EQ(e.made_by >> 8, 3);
      EXPECT_EQ(e.external, 0x81A40000u);
      const bool ascii =
          std::all_of(c.name.begin(), c.name.end(), [](char ch) { return (ch & 0x80) == 0; });
      // Bit 11 (0x800) marks a name as UTF-8. It is expected only when some byte has its high bit
      // set, as in the third entry.
      EXPECT_EQ(e.flags, ascii ? 0 : 0x800);
      EXPECT_EQ(e.l_flags, e.flags);  // never a data descriptor, never encrypted
      EXPECT_EQ(e.time, 0x6C2D);
      EXPECT_EQ(e.date, 0x5865);
      EXPECT_EQ(e.l_time, e.time);
      EXPECT_EQ(e.l_date, e.date);
      EXPECT_EQ(e.extra_len, 0);
      EXPECT_EQ(e.l_extra_len, 0);
      EXPECT_EQ(e.comment_len, 0);
      EXPECT_EQ(e.usize, c.data.size());
      EXPECT_EQ(e.crc, zlib_crc(c.data));
      EXPECT_EQ(e.l_crc, e.crc);
      // With no data descriptor after the data, the local header itself has to hold the final
      // sizes, even for a streamed entry whose length is known only after its last write.
      EXPECT_EQ(e.l_csize, e.csize);
      EXPECT_EQ(e.l_usize, e.usize);
      // A local header is 30 fixed bytes plus the name. The data follows at once because the extra
      // field is empty, as checked above.
      const std::string_view stored(bytes.data() + e.offset + 30 + e.name.size(), e.csize);
      if (method == Method::stored) {
        EXPECT_EQ(e.csize, e.usize);
        EXPECT_TRUE(stored == c.data);
      } else {
        EXPECT_TRUE(zlib_inflate(stored, c.data.size()) == c.data);
      }
      // For the stored run the first entry takes 30 + 13 (name) + 22 (data) bytes, so the second
      // must start at 65. Any gap or overlap makes the next offset check fail.
      expected_offset = e.offset + 30 + static_cast<std::uint32_t>(e.name.size()) + e.csize;
    }
    // After the loop this is the end of the last entry, where the central directory has to begin.
    EXPECT_EQ(a.end_cd_offset, expected_offset);
    if (method == Method::deflate) {
      // Text shrinks; a known compressed type and noise go into stored blocks
      // (5 bytes per block of up to 65,535) without trying the encoder.
      EXPECT_LT(a.entries[1].csize, a.entries[1].usize / 2);
      // The division rounds up to whole blocks. 300,000 bytes need 5 blocks and so 25 extra bytes;
      // 700,000 need 11 and so 55.
      for (const std::size_t i : {4, 6}) {
        SCOPED_TRACE(a.entries[i].name);
        EXPECT_EQ(a.entries[i].csize,
                  a.entries[i].usize + 5 * ((a.entries[i].usize + 65534) / 65535));
      }
    }
  }
}

TEST(ZipWriter, OutsideToolsAcceptOurArchives) {
  VEDO_SKIP_WITHOUT("unzip", "7z", "python3");
  for (const Method method : {Method::stored, Method::deflate}) {
    for (const unsigned threads : {0u, 2u}) {
      SCOPED_TRACE(testing::Message()
                   << "method " << static_cast<int>(method) << " threads " << threads);
      TempTree tree;
      const auto path = tree.path("a.zip");
      EntryOptions options;
      options.method = method;
      WriterSettings settings;
      settings.worker_threads = threads;
      settings.max_bytes_in_flight = 1 << 20;  // forces waiting on the workers
      write_archive(
          path,
          [&](Writer& w) {
            for (const auto& c : sample_contents()) {
              if (c.streamed) {
                ASSERT_TRUE(w.start_entry(c.name, options));
                // The whole content goes in as one write, so the largest entry offers 17,500,000
                // bytes against a bound of 1 MiB.
                ASSERT_TRUE(w.write(as_bytes(c.data)));
              } else {
                ASSERT_TRUE(w.add_entry(c.name, as_bytes(c.data), options));
              }
            }
          },
          settings);
      expect_outside_tools_accept(path);
    }
  }
}

// A DOS date packs years since 1980 from bit 9, the month from bit 5 and the day below; a time
// packs hours from bit 11, minutes from bit 5 and seconds halved. So 27 seconds become 13, and the
// odd second is lost. Seven bits of year end at 2107, and moments outside 1980 to 2107 are
// expected to give midnight on 1 January 1980.
TEST(ZipWriter, DosDateTimeFromUtc) {
  using namespace std::chrono;
  const struct {
    sys_seconds at;
    std::uint16_t date, time;
  } cases[] = {
      {sys_days{2024y / 3 / 5} + 13h + 45min + 27s, ((2024 - 1980) << 9) | (3 << 5) | 5,
       (13 << 11) | (45 << 5) | 13},
      {sys_days{1980y / 1 / 1}, (0 << 9) | (1 << 5) | 1, 0},
      {sys_days{2107y / 12 / 31} + 23h + 59min + 59s, (127 << 9) | (12 << 5) | 31,
       (23 << 11) | (59 << 5) | 29},
      {sys_days{1979y / 12 / 31} + 23h + 59min + 59s, (0 << 9) | (1 << 5) | 1, 0},
      {sys_days{2108y / 1 / 1}, (0 << 9) | (1 << 5) | 1, 0},
      {sys_days{1970y / 1 / 1}, (0 << 9) | (1 << 5) | 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at.time_since_epoch().count());
    const DosDateTime d = dos_date_time(c.at);
    EXPECT_EQ(d.date, c.date);
    EXPECT_EQ(d.time, c.time);
  }
}

TEST(ZipWriter, UsesZip64EndRecordsOnlyPastTheClassicEntryCount) {
  for (const std::size_t count : {std::size_t{65535}, std::size_t{65536}}) {
    SCOPED_TRACE(count);
    TempTree tree;
    const auto path = tree.path("many.zip");
    write_archive(path, [&](Writer& w) {
      for (std::size_t i = 0; i < count; ++i) {
        // An entry that gets no write is still a valid, empty one; the next start_entry or
        // finish() completes it.
        ASSERT_TRUE(w.start_entry("f" + std::to_string(i), EntryOptions{}));
      }
    });
    const ParsedZip a = parse_zip(read_file(path));
    ASSERT_EQ(a.entries.size(), count);
    EXPECT_EQ(a.entries.back().name, "f" + std::to_string(count - 1));
    EXPECT_EQ(a.zip64, count > 65535);
    // The classic field reads 0xFFFF for both counts, so it cannot tell them apart. Only the
    // presence of the ZIP64 records does: 65,535 is still a real count, while 65,536 no longer
    // fits.
    EXPECT_EQ(a.end_count, std::min<std::size_t>(count, 0xFFFF));
    if (a.zip64) {
      EXPECT_EQ(a.zip64_count, count);
      EXPECT_EQ(a.zip64_cd_offset, a.end_cd_offset);  // still fits, so both agree
    }
    if (count > 65535 && !missing_program({"unzip", "7z", "python3"}))
      expect_outside_tools_accept(path);
  }
}

TEST(ZipWriter, UsesZip64FieldsForHeadersPast4GiB) {
  TempTree tree;
  const auto path = tree.path("far.zip");  // sparse: nothing is written below the start
  WriterSettings settings;
  // Starts 256 bytes below 4 GiB. Entry "a" takes 30 + 1 + 300 = 331 bytes, so "b" begins 75 bytes
  // past the boundary, and only its offset needs 64 bits.
  settings.start_offset = 0xFFFFFF00;
  const std::string a = text_data(300), b = text_data(5000, 2);
  write_archive(
      path,
      [&](Writer& w) {
        ASSERT_TRUE(w.add_entry("a", as_bytes(a), EntryOptions{}));
        ASSERT_TRUE(w.add_entry("b", as_bytes(b), opts(Method::deflate)));
      },
      settings);
  auto file = platform::File::open_read(path);
  ASSERT_TRUE(file);
  const std::uint64_t size = *file->size();
  // Large enough for both central records and all the end records, which together take about 200
  // bytes. The file is longer than 4 GiB, so the subtraction below cannot wrap.
  std::string tail(4096, '\0');
  ASSERT_TRUE(file->read_at(size - tail.size(),
                            std::span(reinterpret_cast<std::byte*>(tail.data()), tail.size())));
  const auto* t = reinterpret_cast<const std::byte*>(tail.data());
  // Classic end record with placeholders, preceded by the ZIP64 locator.
  const std::size_t end = tail.size() - 22;
  EXPECT_EQ(format::get32(t + end), format::kEndSig);
  // Offset 16 holds the start of the central directory; all ones sends a reader to the ZIP64
  // record. The locator checked next is 20 bytes long and sits directly before this record.
  EXPECT_EQ(format::get32(t + end + 16), 0xFFFFFFFFu);
  EXPECT_EQ(format::get32(t + end - 20), format::kZip64LocatorSig);
  // "a" starts below 4 GiB and needs no extra field; "b" carries its offset in one.
  const std::size_t cd_b = tail.rfind(std::string("\x50\x4b\x01\x02", 4));
  // Searching from one byte earlier keeps rfind from returning the record of "b" again.
  const std::size_t cd_a = tail.rfind(std::string("\x50\x4b\x01\x02", 4), cd_b - 1);
  EXPECT_EQ(format::get16(t + cd_a + 30), 0);
  EXPECT_EQ(format::get32(t + cd_a + 42), 0xFFFFFF00u);
  // The extra field is a 4-byte header (id and length) followed by the 8-byte offset alone; the
  // sizes still fit their classic fields.
  EXPECT_EQ(format::get16(t + cd_b + 30), 12);
  EXPECT_EQ(format::get32(t + cd_b + 42), 0xFFFFFFFFu);
  // Skips the 46 fixed bytes, the one-byte name and the extra field's 4-byte header. The sum stays
  // below 4 GiB until a.size() widens it to 64 bits, so it does not wrap. Using a.size() as the
  // length in the file relies on default options storing data uncompressed.
  EXPECT_EQ(format::get64(t + cd_b + 46 + 1 + 4), 0xFFFFFF00u + 30 + 1 + a.size());

  auto reader = Reader::open(std::move(*file));
  ASSERT_TRUE(reader) << reader.error();
  ASSERT_EQ(reader->entries().size(), 2u);
  EXPECT_EQ(reader->entries()[1].local_header_offset, 0xFFFFFF00u + 30 + 1 + a.size());
  EXPECT_EQ(reader->read_entry(0).value_or(""), a);
  EXPECT_EQ(reader->read_entry(1).value_or(""), b);
  if (!missing_program({"unzip", "python3"})) {
    auto r = platform::run_captured("unzip", std::vector<std::string>{"-tqq", path.string()});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->exit_code, 0);
  }
}

TEST(ZipWriter, FailsAnEntryThatReachesTheSizeLimit) {
  WriterSettings settings;
  settings.max_entry_size = 1000;
  const struct {
    const char* name;
    std::function<Status(Writer&)> add;
  } cases[] = {
      {"bytes in memory",
       [](Writer& w) { return w.add_entry("whole2", as_bytes(text_data(1000)), EntryOptions{}); }},
      {"streamed",
       [](Writer& w) {
         if (auto st = w.start_entry("streamed", opts(Method::deflate)); !st) return st;
         if (auto st = w.write(as_bytes(text_data(600))); !st) return st;
         // 600 bytes pass and 400 more make exactly 1000, so the limit has to apply to the entry's
         // running total, and the write that reaches it must report the error.
         return w.write(as_bytes(text_data(400)));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    auto file = platform::File::create(tree.path("big.zip"));
    ASSERT_TRUE(file);
    Writer w(std::move(*file), settings);
    // One byte below the limit is accepted, which together with the cases of 1000 fixes the
    // boundary.
    ASSERT_TRUE(w.add_entry("whole", as_bytes(text_data(999)), EntryOptions{}));
    auto st = c.add(w);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), kLargeFileError);
    // The failure ends the archive.
    auto later = w.add_entry("later", as_bytes("x"), EntryOptions{});
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error(), kLargeFileError);
    auto finished = w.finish();
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error(), kLargeFileError);
  }
}

// Bytes in memory read as a file would be: short only at the end, and, when
// asked, failing on the first read that reaches `fail_at`. `grow_to` makes it
// longer than its size said once its size has been asked.
class MemorySource final : public EntrySource {
 public:
  explicit MemorySource(std::string bytes, std::size_t fail_at = SIZE_MAX)
      : bytes_(std::move(bytes)), fail_at_(fail_at) {}

  Result<std::size_t> read_at(std::uint64_t offset, std::span<std::byte> out) override {
    // Compares the end of the requested range, not the bytes available, so with `fail_at` 0 any
    // non-empty read of a non-empty source fails. Reads at or past the end return 0 instead of
    // failing.
    if (offset + out.size() > fail_at_ && offset < bytes_.size()) {
      return fail(std::string("read failed"));
    }
    // Keeps the subtraction below from wrapping, and makes an empty source answer 0 to its first
    // read.
    if (offset >= bytes_.size()) return 0;
    const std::size_t n = std::min<std::size_t>(out.size(), bytes_.size() - offset);
    std::memcpy(out.data(), bytes_.data() + offset, n);
    return n;
  }
  Result<std::uint64_t> size() override { return bytes_.size(); }

 private:
  std::string bytes_;
  std::size_t fail_at_;
};

TEST(ZipWriter, ReadsSourcesOfEverySizeWhole) {
  // Around the sizes where the writer changes how it reads: a batch's room,
  // whole pieces, and a piece boundary exactly at the end.
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  const std::size_t sizes[] = {
      0, 1, 4'000, 900 * 1024, kMiB, 2 * kMiB, 2 * kMiB + 1, 4 * kMiB, 6 * kMiB - 1, 9 * kMiB + 7};
  for (const Method method : {Method::stored, Method::deflate}) {
    for (const unsigned threads : {0u, 2u}) {
      SCOPED_TRACE(testing::Message()
                   << "method " << static_cast<int>(method) << " threads " << threads);
      TempTree tree;
      const auto path = tree.path("a.zip");
      std::vector<std::pair<std::string, std::string>> want;
      for (std::size_t i = 0; i < std::size(sizes); ++i) {
        // Text and noise take the encoder's two paths.
        want.emplace_back("f" + std::to_string(i) + ".bin",
                          i % 2 ? random_data(sizes[i], static_cast<unsigned>(i))
                                : text_data(sizes[i], static_cast<unsigned>(i)));
      }
      WriterSettings settings;
      settings.worker_threads = threads;
      write_archive(
          path,
          [&](Writer& w) {
            for (const auto& [name, bytes] : want) {
              // Lives for one iteration only, so the writer must have finished with the source by
              // the time add_entry returns, even if workers are still compressing its bytes.
              MemorySource source(bytes);
              ASSERT_TRUE(w.add_entry(name, source, opts(method)));
            }
          },
          settings);
      const Files got = read_entries(path);
      ASSERT_EQ(got.size(), want.size());
      for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].first, want[i].first);
        // Compares inside EXPECT_TRUE so that a mismatch prints the two lengths and not megabytes
        // of content.
        EXPECT_TRUE(got[i].second == want[i].second)
            << want[i].first << ": " << got[i].second.size() << " bytes of "
            << want[i].second.size();
      }
    }
  }
}

TEST(ZipWriter, ASourceThatFailsEndsTheArchiveWithItsError) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  const struct {
    const char* name;
    std::size_t size, fail_at;
  } cases[] = {
      {"first read of a small file", 3'000, 0},
      {"first read of a large file", 7 * kMiB, 0},
      {"a later piece of a large file", 7 * kMiB, 5 * kMiB},
  };
  for (const auto& c : cases) {
    for (const Method method : {Method::stored, Method::deflate}) {
      SCOPED_TRACE(testing::Message() << c.name << ", method " << static_cast<int>(method));
      TempTree tree;
      auto file = platform::File::create(tree.path("a.zip"));
      ASSERT_TRUE(file);
      Writer w(std::move(*file));
      MemorySource good(text_data(10'000));
      // A sound entry goes first, so the failure strikes an archive that already has work under
      // way.
      ASSERT_TRUE(w.add_entry("before.rb", good, opts(method)));
      MemorySource bad(text_data(c.size, 5), c.fail_at);
      auto st = w.add_entry("bad.rb", bad, opts(method));
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error(), "read failed");
      // This source would read without trouble, so the error below can only be the one the writer
      // kept from "bad.rb".
      MemorySource after(text_data(100));
      auto later = w.add_entry("after.rb", after, opts(method));
      ASSERT_FALSE(later);
      EXPECT_EQ(later.error(), "read failed");
      auto finished = w.finish();
      ASSERT_FALSE(finished);
      EXPECT_EQ(finished.error(), "read failed");
      // Dropped here with pieces of the failed entry still with the workers.
    }
  }
}

TEST(ZipWriter, RefusesEntriesAfterFinish) {
  TempTree tree;
  auto file = platform::File::create(tree.path("done.zip"));
  ASSERT_TRUE(file);
  Writer w(std::move(*file));
  ASSERT_TRUE(w.finish());
  EXPECT_FALSE(w.start_entry("late", EntryOptions{}));
  // The empty braces select the overload taking a vector, since they cannot bind to an EntrySource
  // reference.
  EXPECT_FALSE(w.add_entry("late", {}, EntryOptions{}));
  EXPECT_FALSE(w.finish());
  // Read while the Writer still exists, which works because finish() has closed the file. No
  // entries means the refused calls left the archive unchanged.
  const ParsedZip a = parse_zip(read_file(tree.path("done.zip")));
  EXPECT_EQ(a.entries.size(), 0u);
}

}  // namespace
}  // namespace vedo::zip
