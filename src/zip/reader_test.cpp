/*
 * Checks the ZIP reader by compressing known samples with several codecs, packing them into
 * archives in a temporary tree and comparing what comes back byte for byte. A sample usually
 * travels from a compressor through a hand-made entry, which carries its CRC-32 and true size
 * separately from its data, to an opened Reader, and then out through a stream, a whole-entry read
 * or an EntryCursor. Because those fields are separate, some entries can contradict their own
 * data, and the tests then look at the failure. The last group skips the archive and feeds raw
 * Deflate bits straight to the decoder, some of them written bit by bit where zlib offers no way
 * to force the wanted layout.
 */
#include "zip/reader.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <thread>

#include "archive_kit.h"
#include "temp_tree.h"
#include "zip/codecs.h"

namespace vedo::zip {
namespace {

using namespace test;
using vedo::test::TempTree;

// ---- compressors for the test archives, straight from the libraries ----

std::string deflate_with_zlib(const std::string& in, int level = 6) {
  // Window bits of -15 give raw Deflate with a 32 KiB window and no zlib header or trailer, which
  // is the form a ZIP entry holds. The checks are EXPECT because gtest's ASSERT macros return
  // without a value and so need a void function.
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound gives room for the whole result, so a single deflate call with Z_FINISH must end
  // in Z_STREAM_END. With a smaller buffer it would stop early and return Z_OK.
  std::string out(deflateBound(&z, in.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string bzip2(const std::string& in) {
  // bzip2 asks for room of the input size plus one percent plus 600 bytes. The variable n goes in
  // as the capacity and comes back as the length written, so an empty input starts with 600 bytes
  // of room.
  unsigned int n = static_cast<unsigned int>(in.size() + in.size() / 100 + 600);
  std::string out(n, '\0');
  // Block size 1 means blocks of 100,000 bytes, so the larger samples span several bzip2 blocks.
  EXPECT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &n, const_cast<char*>(in.data()),
                                     static_cast<unsigned int>(in.size()), 1, 0, 0),
            BZ_OK);
  out.resize(n);
  return out;
}

std::string zstd(const std::string& in) {
  std::string out(ZSTD_compressBound(in.size()), '\0');
  // The result is either a length or an error code in the same integer, so it has to pass
  // ZSTD_isError before it can serve as a size.
  const std::size_t n = ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3);
  EXPECT_FALSE(ZSTD_isError(n));
  out.resize(n);
  return out;
}

std::string xz(const std::string& in) {
  std::string out(lzma_stream_buffer_bound(in.size()), '\0');
  std::size_t pos = 0;
  // The encoder writes at out.data() + pos and moves pos forward, so pos must start at 0 and ends
  // as the length of the .xz stream.
  EXPECT_EQ(lzma_easy_buffer_encode(1, LZMA_CHECK_CRC64, nullptr,
                                    reinterpret_cast<const std::uint8_t*>(in.data()), in.size(),
                                    reinterpret_cast<std::uint8_t*>(out.data()), &pos, out.size()),
            LZMA_OK);
  out.resize(pos);
  return out;
}

// ZIP's LZMA: version 2 bytes, properties size 2 bytes, properties, raw LZMA1.
std::string zip_lzma(const std::string& in) {
  lzma_options_lzma opt;
  lzma_lzma_preset(&opt, 1);
  // The filter chain must end with LZMA_VLI_UNKNOWN. The filter keeps a pointer to opt, so opt has
  // to stay alive until encoding is done.
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::uint8_t props[5];
  EXPECT_EQ(lzma_properties_encode(&filters[0], props), LZMA_OK);
  lzma_stream s = LZMA_STREAM_INIT;
  EXPECT_EQ(lzma_raw_encoder(&s, filters), LZMA_OK);
  // The raw encoder has no bound function in use here, so the buffer is half as large again as the
  // input plus 1,024 bytes. One LZMA_FINISH call reaches LZMA_STREAM_END only if everything fits.
  std::string raw(in.size() + in.size() / 2 + 1024, '\0');
  s.next_in = reinterpret_cast<const std::uint8_t*>(in.data());
  s.avail_in = in.size();
  s.next_out = reinterpret_cast<std::uint8_t*>(raw.data());
  s.avail_out = raw.size();
  EXPECT_EQ(lzma_code(&s, LZMA_FINISH), LZMA_STREAM_END);
  raw.resize(s.total_out);
  lzma_end(&s);
  // liblzma's raw LZMA1 encoder ends with the end marker (flag bit 1); 7-Zip's
  // archives without one are covered by the interop tests.
  std::string out = {'\x10', '\x02', '\x05', '\x00'};
  // The four bytes before this are version 16.2 and the properties size 5 as a little-endian
  // 16-bit number. The count appended here must agree with that 5, since a decoder finds the start
  // of the raw data by it.
  out.append(reinterpret_cast<const char*>(props), 5);
  out += raw;
  return out;
}

// Writes Deflate bits: values LSB first, Huffman codes MSB first.
struct BitWriter {
  // Bits gather in buf from bit 0 upwards, and count says how many are there. It stays between 0
  // and 7 between calls, as the eighth bit moves the byte to out. Appending to out directly is
  // right only while count is 0.
  std::string out;
  std::uint32_t buf = 0;
  int count = 0;
  // After put(1, 1) and put(1, 2), buf holds binary 011: the single 1, then the two-bit value 1
  // with its low bit first.
  void put(std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) {
      buf |= ((v >> i) & 1u) << count;
      if (++count == 8) flush_byte();
    }
  }
  // Sends the highest bit first by calling put for one bit at a time, so code(2, 2) writes 1 and
  // then 0, where put(2, 2) would write 0 and then 1.
  void code(std::uint32_t c, int n) {
    for (int i = n - 1; i >= 0; --i) put((c >> i) & 1u, 1);
  }
  void flush_byte() {
    out.push_back(static_cast<char>(buf));
    buf = 0;
    count = 0;
  }
  // Fills the rest of a started byte with zero bits and adds nothing when the output already ends
  // on a byte boundary.
  void align() {
    if (count > 0) flush_byte();
  }
};

// A small greedy Deflate64 encoder with the fixed codes: matches up to 65,538
// bytes long (length code 285 with 16 extra bits) and up to 64 KiB back
// (distance codes 30 and 31). No library writes Deflate64.
std::string deflate64_fixed(const std::string& in) {
  // Entry k belongs to length code 257 + k. The last one, code 284, starts at 227 and has 5 extra
  // bits, so it reaches 258; longer matches take code 285 instead.
  static const std::uint16_t len_base[28] = {3,  4,  5,  6,   7,   8,   9,   10, 11, 13,
                                             15, 17, 19, 23,  27,  31,  35,  43, 51, 59,
                                             67, 83, 99, 115, 131, 163, 195, 227};
  static const std::uint8_t len_extra[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                             2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
  // Indexed by the distance code itself. Codes 30 and 31 carry 14 extra bits, so the farthest
  // distance is 49153 + 16383 = 65536.
  static const std::uint32_t dist_base[32] = {1,    2,    3,    4,     5,     7,     9,     13,
                                              17,   25,   33,   49,    65,    97,    129,   193,
                                              257,  385,  513,  769,   1025,  1537,  2049,  3073,
                                              4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
  // The fixed literal/length code: four ranges of symbols, each with its own first code and width.
  // Symbol 285 becomes 0xC0 + 5 in 8 bits, and the end of block, 256, becomes seven zero bits.
  const auto sym = [](BitWriter& w, int s) {
    if (s < 144)
      w.code(0x30 + s, 8);
    else if (s < 256)
      w.code(0x190 + (s - 144), 9);
    else if (s < 280)
      w.code(s - 256, 7);
    else
      w.code(0xC0 + (s - 280), 8);
  };
  BitWriter w;
  // The final-block bit comes first and then block type 1, fixed codes. The whole input goes into
  // this single block, so the header is written once, even for an empty input.
  w.put(1, 1);
  w.put(1, 2);
  // For each 16-bit hash of three bytes, the latest position where a token began with it, or -1.
  // Positions inside a match are not entered, which can cost a match but never makes a wrong one.
  std::vector<std::int64_t> head(1 << 16, -1);
  std::size_t i = 0;
  while (i < in.size()) {
    std::size_t best = 0, dist = 0;
    // The hash needs three bytes, which is also the shortest match, so the last two positions of
    // the input can only become literals if the loop reaches them.
    if (i + 3 <= in.size()) {
      const auto h = (static_cast<unsigned char>(in[i]) * 506832829u ^
                      static_cast<unsigned char>(in[i + 1]) * 2654435761u ^
                      static_cast<unsigned char>(in[i + 2])) &
                     0xFFFF;
      const std::int64_t cand = head[h];
      head[h] = static_cast<std::int64_t>(i);
      if (cand >= 0 && i - static_cast<std::size_t>(cand) <= 65536) {
        std::size_t n = 0;
        // Different bytes can share a hash, so the candidate is compared byte by byte. The match
        // may run past i into the bytes it produces itself: in a run of one letter the distance is
        // 1 and the length can still be thousands, as a decoder copies in order.
        while (i + n < in.size() && n < 65538 &&
               in[static_cast<std::size_t>(cand) + n] == in[i + n])
          ++n;
        if (n >= 3) {
          best = n;
          dist = i - static_cast<std::size_t>(cand);
        }
      }
    }
    if (best == 0) {
      sym(w, static_cast<unsigned char>(in[i++]));
      continue;
    }
    // Length code 285 stores the length minus 3 in 16 bits, so the cap of 65,538 gives 65,535, the
    // largest value that fits.
    if (best > 258) {
      sym(w, 285);
      w.put(static_cast<std::uint32_t>(best - 3), 16);
    } else {
      // Walks down to the largest base not above the length and stops at 3 at the latest, since
      // best is at least 3 here. A length of 20 stops at base 19, index 12: symbol 269 with 1 in
      // two extra bits.
      int li = 27;
      while (len_base[li] > best) --li;
      sym(w, 257 + li);
      w.put(static_cast<std::uint32_t>(best - len_base[li]), len_extra[li]);
    }
    // The same walk for distances, which are at least 1. A distance of 40,000 stops at base 32769,
    // code 30, and leaves 7,231 for the extra bits.
    int di = 31;
    while (dist_base[di] > dist) --di;
    w.code(static_cast<std::uint32_t>(di), 5);
    // Codes 0 to 3 have no extra bits, and after that each pair of codes gains one: codes 4 and 5
    // have 1, codes 30 and 31 have 14.
    w.put(static_cast<std::uint32_t>(dist - dist_base[di]), di < 4 ? 0 : di / 2 - 1);
    i += best;
  }
  sym(w, 256);
  w.align();
  return w.out;
}

// Ties a method id to the general-purpose flags its entries need and to a function making the raw
// entry data. The table is used both by the codec round trip and by the cursor test, which looks
// rows up by method.
struct CodecRow {
  std::uint16_t method;
  std::uint16_t flags;
  std::string (*compress)(const std::string&);
};

// Lambdas without captures turn into plain function pointers. deflate_with_zlib needs one because
// its default level is not part of its type, so its address would not fit the compress field.
const CodecRow kRows[] = {
    {0, 0, [](const std::string& s) { return s; }},
    {8, 0, [](const std::string& s) { return deflate_with_zlib(s); }},
    {9, 0, &deflate64_fixed},
    {12, 0, &bzip2},
    {14, 2, [](const std::string& s) { return zip_lzma(s); }},
    {93, 0, &zstd},
    {95, 0, &xz},
};

TEST(ZipReader, RoundTripsEveryCodecInPieces) {
  // Two copies of a 40,000-byte random block put the repeat beyond plain Deflate's 32 KiB window
  // but inside the 64 KiB of Deflate64. The run of 70,000 equal bytes after them is longer than
  // the 65,538 a single Deflate64 match can cover.
  const std::string block = random_data(40'000, 9);
  const std::vector<std::string> samples = {
      "",
      "x",
      text_data(100'000),
      random_data(300'000),
      text_data(1'000'000, 5),
      block + block + std::string(70'000, 'r')};  // far and long matches
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.method);
    ASSERT_NE(find_codec(row.method), nullptr);
    TempTree tree;
    std::vector<HandMadeEntry> specs;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      specs.push_back(HandMadeEntry{"e" + std::to_string(i),
                                    row.method,
                                    row.flags,
                                    row.compress(samples[i]),
                                    crc_of(samples[i]),
                                    samples[i].size(),
                                    {},
                                    {},
                                    false});
    }
    put_file(tree.path("a.zip"), build_zip(specs));
    auto reader = open_archive(tree.path("a.zip"));
    ASSERT_TRUE(reader) << reader.error();
    ASSERT_EQ(reader->entries().size(), samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
      SCOPED_TRACE(samples[i].size());
      EXPECT_EQ(reader->entries()[i].method, row.method);
      // A 1 MiB buffer is larger than the biggest sample, while 4,093 bytes cuts the larger ones
      // at places unrelated to block or buffer sizes. Each pass opens the entry anew.
      for (const std::size_t piece : {std::size_t{1} << 20, std::size_t{4093}}) {
        auto data = stream_entry(*reader, i, piece);
        ASSERT_TRUE(data) << data.error();
        EXPECT_TRUE(*data == samples[i]);
      }
    }
  }
}

TEST(ZipReader, ReadsWhatOurWriterWrites) {
  for (const Method method : {Method::stored, Method::deflate}) {
    SCOPED_TRACE(static_cast<int>(method));
    TempTree tree;
    EntryOptions options;
    options.method = method;
    const std::vector<std::pair<std::string, std::string>> contents = {
        {"manifest.json", "{}"},
        {"Plugins/张三.rb", text_data(70'000)},
        {"Styles/a.style", random_data(100'000)},
        {"Templates/big.skp", text_data(9'000'000, 4)},
        {"empty", ""}};
    // The first entry goes through start_entry and write and the others through add_entry, with no
    // call in between to end the first. An ASSERT that fails in here leaves only the lambda, not
    // the test.
    write_archive(tree.path("a.vyr"), [&](Writer& w) {
      ASSERT_TRUE(w.start_entry(contents[0].first, options));
      ASSERT_TRUE(w.write(as_bytes(contents[0].second)));
      for (std::size_t i = 1; i < contents.size(); ++i) {
        ASSERT_TRUE(w.add_entry(contents[i].first, as_bytes(contents[i].second), options));
      }
    });
    auto reader = open_archive(tree.path("a.vyr"));
    ASSERT_TRUE(reader) << reader.error();
    ASSERT_EQ(reader->entries().size(), contents.size());
    for (std::size_t i = 0; i < contents.size(); ++i) {
      SCOPED_TRACE(contents[i].first);
      EXPECT_EQ(reader->entries()[i].name, contents[i].first);
      EXPECT_EQ(reader->find(contents[i].first), i);
      // Uses the default limit of 32 MiB, so the 9,000,000-byte entry is still read whole.
      auto data = reader->read_entry(i);
      ASSERT_TRUE(data) << data.error();
      EXPECT_TRUE(*data == contents[i].second);
    }
    // Only the case of one letter differs from a stored name here, and in the next lookup only a
    // trailing slash.
    EXPECT_EQ(reader->find("plugins/张三.rb"), std::nullopt);  // exact bytes only
    EXPECT_EQ(reader->find("manifest.json/"), std::nullopt);
  }
}

TEST(ZipReader, TwoThreadsReadDifferentEntriesAtOnce) {
  TempTree tree;
  const std::string a = text_data(4'000'000, 1), b = text_data(4'000'000, 2);
  write_archive(tree.path("a.zip"), [&](Writer& w) {
    EntryOptions options;
    options.method = Method::deflate;
    ASSERT_TRUE(w.add_entry("a", as_bytes(a), options));
    ASSERT_TRUE(w.add_entry("b", as_bytes(b), options));
  });
  auto reader = open_archive(tree.path("a.zip"));
  ASSERT_TRUE(reader);
  // Each thread writes just its own result, and both are read after the joins, so no lock is
  // needed. The piece sizes differ so that the two streams do not advance in step.
  Result<std::string> got_a, got_b;
  std::thread t1([&] { got_a = stream_entry(*reader, 0, 3001); });
  std::thread t2([&] { got_b = stream_entry(*reader, 1, 5003); });
  t1.join();
  t2.join();
  ASSERT_TRUE(got_a && got_b);
  EXPECT_TRUE(*got_a == a);
  EXPECT_TRUE(*got_b == b);
}

// The CRC-32 and the uncompressed size are given by the caller and not worked out from the data,
// which lets a test make them wrong. Fields not set here, such as the local name and method, keep
// their defaults.
HandMadeEntry hand_made(std::string name, std::uint16_t method, std::uint16_t flags,
                        std::string data, std::uint32_t crc, std::uint64_t usize) {
  HandMadeEntry e;
  e.name = std::move(name);
  e.method = method;
  e.flags = flags;
  e.data = std::move(data);
  e.crc = crc;
  e.usize = usize;
  return e;
}

// Reads one entry through a cursor in uneven pieces.
Result<std::string> cursor_entry(EntryCursor& cursor, std::size_t index, std::size_t piece) {
  // The stream is handed on and drained at once, because the next open on the same cursor ends its
  // life.
  return drain_entry(cursor.open(index), piece);
}

TEST(EntryCursor, ReusesItsDecodersAndReadsAheadInAnyOrder) {
  // Sizes falling and rising, methods alternating, one entry larger than a
  // read-ahead and one whose CRC-32 is wrong: each entry must come out whole
  // and alone, whatever the one before left in the cursor.
  const std::vector<std::string> samples = {text_data(300'000, 1),
                                            text_data(5'000, 2),
                                            "",
                                            random_data(70'000, 3),
                                            "y",
                                            random_data(5'000'000, 4),
                                            text_data(20, 5),
                                            random_data(1'000, 6)};
  // Runs parallel to samples: entry 3 is bzip2, entry 7 is Zstandard, entries 1 and 6 are stored
  // and the rest are Deflate. Each id needs a row in kRows, as the lookup below uses its result
  // without comparing it to the end.
  const std::uint16_t methods[] = {8, 0, 8, 12, 8, 8, 0, 93};
  const std::size_t bad_crc = 4;
  TempTree tree;
  std::vector<HandMadeEntry> specs;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto& row = *std::find_if(std::begin(kRows), std::end(kRows),
                                    [&](const CodecRow& r) { return r.method == methods[i]; });
    // Flipping the lowest bit of the CRC-32 of entry 4 leaves its data sound, so the mismatch can
    // only show once the end of the entry is reached.
    specs.push_back(hand_made("e" + std::to_string(i), methods[i], row.flags,
                              row.compress(samples[i]),
                              crc_of(samples[i]) ^ (i == bad_crc ? 1u : 0u), samples[i].size()));
  }
  put_file(tree.path("a.zip"), build_zip(specs));
  auto reader = open_archive(tree.path("a.zip"));
  ASSERT_TRUE(reader) << reader.error();

  std::vector<std::size_t> forward(samples.size()), backward;
  for (std::size_t i = 0; i < forward.size(); ++i) forward[i] = i;
  backward.assign(forward.rbegin(), forward.rend());
  // Entry 5 is 5,000,000 random bytes, which Deflate cannot shrink below the 4 MiB read-ahead
  // limit, so reading ahead 4, 5 and 6 exceeds it and the opens must read for themselves. In the
  // backward case with the first five read ahead, entries 7, 6 and 5 are opened before any of
  // those.
  const struct {
    std::string name;
    std::vector<std::size_t> order;
    std::vector<std::size_t> ahead;  // read ahead before the first open
    std::size_t piece;
  } cases[] = {
      {"first five read ahead, in order", forward, {0, 1, 2, 3, 4}, 1 << 20},
      {"none read ahead, backwards", backward, {}, 4093},
      {"first five read ahead, backwards", backward, {0, 1, 2, 3, 4}, 1 << 20},
      {"read ahead past the limit", forward, {4, 5, 6}, 65536},
      {"last two read ahead, backwards", backward, {6, 7}, 4093},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One cursor serves all eight entries of a case, and a new one starts the next case, so what
    // is carried over comes from the order under test alone.
    EntryCursor cursor(*reader);
    cursor.read_ahead(c.ahead);
    for (const std::size_t i : c.order) {
      SCOPED_TRACE(i);
      auto data = cursor_entry(cursor, i, c.piece);
      // The loop goes on with the same cursor after the expected failure, which shows that a
      // failed entry does not disturb the next one.
      if (i == bad_crc) {
        ASSERT_FALSE(data);
        EXPECT_EQ(data.error(), kCrcMismatch);
        continue;
      }
      ASSERT_TRUE(data) << data.error();
      EXPECT_TRUE(*data == samples[i]);
    }
  }
}

// A small Deflate entry is decoded at once when its bytes were read ahead and
// its output fits the caller's buffer, and streamed otherwise: a damaged one
// must fail alike both ways, and a sound one come out alike.
TEST(EntryCursor, SmallDeflateEntriesEndAlikeDecodedAtOnceOrStreamed) {
  const std::string text = text_data(3'000, 7);
  const std::string packed = deflate_with_zlib(text);
  std::string flipped = packed;
  // Flips four bits of the middle byte and keeps the length, so any difference in outcome comes
  // from the content alone.
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x5A);
  const struct {
    const char* name;
    std::string data;
    std::uint64_t usize;
  } rows[] = {
      {"sound", packed, text.size()},
      {"cut short", packed.substr(0, packed.size() / 2), text.size()},
      {"a byte changed", flipped, text.size()},
      {"claims less than it holds", packed, text.size() - 100},
      {"claims more than it holds", packed, text.size() + 100},
      {"trailing bytes after the stream", packed + "garbage", text.size()},
      {"empty", "", 0},
  };
  TempTree tree;
  std::vector<HandMadeEntry> specs;
  for (const auto& row : rows) {
    // The same CRC-32 goes to each row, the empty one included. What a row must do is not written
    // down; the test asks only that both ways of reading agree.
    specs.push_back(hand_made(row.name, 8, 0, row.data, crc_of(text), row.usize));
  }
  put_file(tree.path("a.zip"), build_zip(specs));
  auto reader = open_archive(tree.path("a.zip"));
  ASSERT_TRUE(reader) << reader.error();
  std::vector<std::size_t> all(specs.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  for (std::size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    // The buffer of 1 MiB and the read-ahead meet both conditions for decoding at once. The second
    // cursor has neither, with 512-byte pieces and no read-ahead. Both are new for each row, so no
    // earlier entry affects the result.
    EntryCursor at_once(*reader);
    at_once.read_ahead(all);
    const auto whole = cursor_entry(at_once, i, 1 << 20);
    EntryCursor streamed(*reader);
    const auto pieces = cursor_entry(streamed, i, 512);
    // This must be an ASSERT: if only one side failed, the branches below would take a value or an
    // error that is not there.
    ASSERT_EQ(whole.has_value(), pieces.has_value());
    if (whole) {
      EXPECT_TRUE(*whole == *pieces);
    } else {
      EXPECT_EQ(whole.error(), pieces.error());
    }
  }
  // And the sound one is the text itself.
  EntryCursor cursor(*reader);
  // The loop above would also pass if both ways failed on the sound entry, so its content is
  // compared with the original once more.
  cursor.read_ahead(all);
  auto sound = cursor_entry(cursor, 0, 1 << 20);
  ASSERT_TRUE(sound) << sound.error();
  EXPECT_TRUE(*sound == text);
}

TEST(EntryCursor, RefusesWhatOpenEntryRefuses) {
  TempTree tree;
  const std::string text = text_data(2'000);
  std::vector<HandMadeEntry> specs = {
      hand_made("good", 8, 0, deflate_with_zlib(text), crc_of(text), text.size()),
      hand_made("renamed", 0, 0, "x", crc_of("x"), 1),
      hand_made("method", 0, 0, "x", crc_of("x"), 1),
      hand_made("secret", 0, 1, "x", crc_of("x"), 1), hand_made("odd", 77, 0, "x", crc_of("x"), 1)};
  // The false name has seven bytes like "renamed", so the local header keeps its length and only
  // the name bytes disagree. The next entry is stored according to the central directory and
  // Deflate according to its local header.
  specs[1].local_name = "other!!";
  specs[2].local_method = 8;
  put_file(tree.path("a.zip"), build_zip(specs));
  auto reader = open_archive(tree.path("a.zip"));
  ASSERT_TRUE(reader) << reader.error();
  // The refusals are tried with local headers read by each open and again after a read-ahead, and
  // their messages must equal those of open_entry.
  for (const bool ahead : {false, true}) {
    SCOPED_TRACE(ahead);
    EntryCursor cursor(*reader);
    if (ahead) cursor.read_ahead(std::vector<std::size_t>{0, 1, 2, 3, 4});
    for (std::size_t i = 1; i < 5; ++i) {
      SCOPED_TRACE(i);
      auto opened = cursor.open(i);
      auto direct = reader->open_entry(i);
      ASSERT_FALSE(opened);
      ASSERT_FALSE(direct);
      EXPECT_EQ(opened.error(), direct.error());
    }
    // Index 99 lies past the five entries and must come back as a failure. The good entry is read
    // after it, so the cursor has to remain usable after five refusals in a row.
    EXPECT_FALSE(cursor.open(99));
    auto good = cursor_entry(cursor, 0, 1000);
    ASSERT_TRUE(good) << good.error();
    EXPECT_TRUE(*good == text);
  }
}

TEST(ZipReader, FindGivesTheFirstOfEqualNamesBeforeAndAfterIndexing) {
  TempTree tree;
  std::vector<HandMadeEntry> specs;
  for (int i = 0; i < 40; ++i) {
    // Entries i and i + 20 share a name, so a lookup that gave the later one would return 25
    // instead of 5.
    const std::string name = "n" + std::to_string(i % 20);  // each name twice
    specs.push_back(hand_made(name, 0, 0, name, crc_of(name), name.size()));
  }
  put_file(tree.path("a.zip"), build_zip(specs));
  auto reader = open_archive(tree.path("a.zip"));
  ASSERT_TRUE(reader) << reader.error();
  // Enough lookups that the later ones go through the index.
  for (int round = 0; round < 2; ++round) {
    // Each round makes 22 lookups, 20 that hit and 2 that miss, and the second repeats the first
    // exactly, so the answers must not change along the way.
    for (int i = 0; i < 20; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(reader->find("n" + std::to_string(i)), static_cast<std::size_t>(i));
    }
    EXPECT_EQ(reader->find("n20"), std::nullopt);
    EXPECT_EQ(reader->find("N1"), std::nullopt);
  }
}

TEST(ZipReader, ReadsEntriesWithDataDescriptors) {
  TempTree tree;
  const std::string text = text_data(50'000);
  // One entry is Deflate and one is stored. Deflate data marks its own end, but stored data does
  // not, so the second entry can be cut correctly only by a recorded size.
  put_file(
      tree.path("d.zip"),
      build_zip(
          {HandMadeEntry{
               "a.txt", 8, 0, deflate_with_zlib(text), crc_of(text), text.size(), {}, {}, true},
           HandMadeEntry{"b.txt", 0, 0, "plain", crc_of("plain"), 5, {}, {}, true}}));
  auto reader = open_archive(tree.path("d.zip"));
  ASSERT_TRUE(reader) << reader.error();
  auto a = reader->read_entry(0);
  auto b = reader->read_entry(1);
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  EXPECT_TRUE(*a == text);
  EXPECT_EQ(*b, "plain");
}

TEST(ZipReader, TakesSizesFromZip64ExtraFields) {
  TempTree tree;
  const std::string text = text_data(10'000);
  HandMadeEntry entry_desc{"big.txt", 8,  0,    deflate_with_zlib(text), crc_of(text), text.size(),
                           {},        {}, false};
  // The text is only 10,000 bytes, so the ZIP64 route is taken without a file of over 4 GiB. The
  // sizes checked below must be the real ones and not the 0xFFFFFFFF that stands in the 32-bit
  // fields when an extra field holds them.
  entry_desc.zip64_sizes = true;
  put_file(tree.path("z64.zip"), build_zip({entry_desc}));
  auto reader = open_archive(tree.path("z64.zip"));
  ASSERT_TRUE(reader) << reader.error();
  EXPECT_EQ(reader->entries()[0].uncompressed_size, text.size());
  EXPECT_EQ(reader->entries()[0].compressed_size, entry_desc.data.size());
  auto got = reader->read_entry(0);
  ASSERT_TRUE(got) << got.error();
  EXPECT_TRUE(*got == text);
}

// ---- the own inflater ----

class StringSource : public CompressedSource {
 public:
  // The chunk must be above 0, or the first call would already give an empty span.
  StringSource(std::string data, std::size_t chunk) : data_(std::move(data)), chunk_(chunk) {}
  // Gives at most chunk_ bytes per call and an empty span once the data is used up, and further
  // calls stay empty. Since n never exceeds what is left, pos_ cannot pass the end. The spans
  // point into data_, so they hold only while the source lives.
  Result<std::span<const std::byte>> next() override {
    const std::size_t n = std::min(chunk_, data_.size() - pos_);
    std::span<const std::byte> s(reinterpret_cast<const std::byte*>(data_.data()) + pos_, n);
    pos_ += n;
    return s;
  }

 private:
  std::string data_;
  std::size_t chunk_;
  std::size_t pos_ = 0;
};

// Reads until a call gives 0 and returns everything gathered. An error drops the partial output.
// The 777-byte buffer makes the decoder stop and resume in the middle of matches and blocks.
Result<std::string> run_decoder(Decoder& d) {
  std::string out;
  std::vector<std::byte> buf(777);
  for (;;) {
    auto n = d.read(buf);
    if (!n) return fail(n.error());
    if (*n == 0) return out;
    out.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
}

TEST(OwnInflater, ReadsPlainDeflateLikeZlib) {
  // The three samples favour different paths: text gives Huffman blocks with matches, random bytes
  // do not compress, and the run of one letter gives long matches at distance 1.
  for (const auto& sample : {text_data(200'000), random_data(70'000), std::string(100'000, 'a')}) {
    for (const int level : {1, 9}) {
      SCOPED_TRACE(testing::Message() << sample.size() << " level " << level);
      StringSource src(deflate_with_zlib(sample, level), 1000);
      auto d = make_own_inflater(src, false);
      auto got = run_decoder(*d);
      ASSERT_TRUE(got) << got.error();
      EXPECT_TRUE(*got == sample);
    }
  }
}

// Huffman blocks, flush points and stored blocks in one stream.
TEST(OwnInflater, ReadsMixedBlockTypes) {
  const std::string parts[] = {text_data(30'000, 1), random_data(20'000, 2), "tail",
                               text_data(50'000, 3)};
  z_stream z{};
  ASSERT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // The parts come to 100,004 bytes, so 300,000 bytes of room hold the whole stream and each
  // deflate call can take its full input without a loop.
  std::string packed(300'000, '\0'), expected;
  z.next_out = reinterpret_cast<Bytef*>(packed.data());
  z.avail_out = static_cast<uInt>(packed.size());
  int i = 0;
  for (const auto& part : parts) {
    expected += part;
    // Level 0 in the middle gives stored blocks right after Huffman ones.
    ASSERT_EQ(deflateParams(&z, i % 2 == 1 ? 0 : 6, Z_DEFAULT_STRATEGY), Z_OK);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(part.data()));
    z.avail_in = static_cast<uInt>(part.size());
    // The increment turns the index into a count of parts. The first and third end with a full
    // flush, which forgets the history, the second with a sync flush, which keeps it, and the
    // fourth finishes the stream. The level was chosen before the increment, so the parts use 6,
    // 0, 6 and 0.
    ASSERT_NE(deflate(&z, ++i == 4 ? Z_FINISH : (i == 2 ? Z_SYNC_FLUSH : Z_FULL_FLUSH)),
              Z_STREAM_ERROR);
  }
  packed.resize(z.total_out);
  deflateEnd(&z);
  // With a chunk of one byte, each field wider than a byte is spread over several calls to next.
  // The stored parts alone hold 70,000 bytes, so even the largest chunk does not deliver the
  // stream in one call.
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{65536}}) {
    SCOPED_TRACE(chunk);
    StringSource src(packed, chunk);
    auto got = run_decoder(*make_own_inflater(src, false));
    ASSERT_TRUE(got) << got.error();
    EXPECT_TRUE(*got == expected);
  }
}

// A dynamic block whose end code is one bit long, then a stored block: the
// look-ahead may already hold a whole byte of the stored block's header.
TEST(OwnInflater, StoredBlockAfterAShortEndCode) {
  // Each 'a' takes one bit, so the 20 counts move the end code and the stored block's header
  // through all eight bit positions of a byte.
  for (int count = 0; count < 20; ++count) {
    SCOPED_TRACE(count);
    BitWriter w;
    w.put(0, 1);   // not final
    w.put(2, 2);   // dynamic
    w.put(0, 5);   // 257 literal/length codes
    w.put(0, 5);   // 1 distance code
    w.put(14, 4);  // 18 code length codes
    // Symbol 18 gets length 1, symbols 0 and 1 get length 2: 1/2 + 1/4 + 1/4 = 1, a complete code.
    // Only 18 lengths are sent, because the last place in the order, for 15, is not needed.
    const int cl[18] = {0, 0, 1, 2, 0, 0, 0, 0, 0,
                        0, 0, 0, 0, 0, 0, 0, 0, 2};  // for 16,17,18,0,...,1
    for (int v : cl) w.put(static_cast<std::uint32_t>(v), 3);
    // Code lengths, with 18 = "0", 0 = "10", 1 = "11".
    const auto zeros = [&](int n) {
      // Symbol 18 repeats zero 11 to 138 times, with the count less 11 in 7 bits. Whatever is left
      // for the last run must therefore be at least 11; the calls below use 97, 138 and 20.
      while (n > 0) {
        const int run = std::min(n, 138);
        w.code(0, 1);
        w.put(static_cast<std::uint32_t>(run - 11), 7);
        n -= run;
      }
    };
    // The 97 zeros lead up to 'a', which is 97, and the 138 + 20 after it lead from 98 up to 256,
    // the end code. With the distance length that makes 258 lengths, just what the header
    // announced.
    zeros(97);
    w.code(3, 2);  // 'a': 1 bit
    zeros(138);
    zeros(20);
    w.code(3, 2);                                  // end of block: 1 bit
    w.code(2, 2);                                  // the one distance code: unused
    for (int i = 0; i < count; ++i) w.code(0, 1);  // 'a'
    w.code(1, 1);                                  // end of block
    w.put(1, 1);                                   // final
    w.put(0, 2);                                   // stored
    // A stored block's length starts on a byte boundary. The length comes twice, the second time
    // with its bits inverted, and after these 32 bits the text can be appended to out directly.
    w.align();
    w.put(5, 16);
    w.put(5 ^ 0xFFFF, 16);
    w.out += "tail!";
    StringSource src(w.out, 64);
    auto got = run_decoder(*make_own_inflater(src, false));
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, std::string(static_cast<std::size_t>(count), 'a') + "tail!");
  }
}

TEST(OwnInflater, ReadsTheDeflate64Extensions) {
  // 40,000 literal bytes in a stored block, then one fixed block with a match
  // of length code 285 (3 + 16 extra bits) at distance code 30 (32769 + 14 bits).
  const std::string prefix = text_data(40'000, 11);
  BitWriter w;
  w.put(0, 1);
  w.put(0, 2);
  w.align();
  w.put(40'000, 16);
  w.put(40'000 ^ 0xFFFF, 16);
  w.out += prefix;
  w.put(1, 1);  // final
  w.put(1, 2);  // fixed codes
  // The match is 60,000 bytes long at distance 32769 + 5 = 32774, which the 40,000-byte prefix
  // covers. Neither number is possible in plain Deflate, which ends at 258 and 32,768.
  const std::uint32_t extra_len = 60'000 - 3;
  const std::uint32_t extra_dist = 5;
  w.code(0xC0 + (285 - 280), 8);
  w.put(extra_len, 16);
  w.code(30, 5);
  w.put(extra_dist, 14);
  w.code(0, 7);  // end of block
  w.align();

  std::string expected = prefix;
  const std::size_t dist = 32769 + extra_dist;
  // The match is longer than its distance, so it copies its own output after 32,774 bytes. Adding
  // one byte at a time reproduces that; the first one comes from prefix position 40000 - 32774 =
  // 7226.
  for (std::uint32_t i = 0; i < 60'000; ++i) expected.push_back(expected[expected.size() - dist]);

  for (const std::size_t chunk : {std::size_t{1}, std::size_t{4096}}) {
    SCOPED_TRACE(chunk);
    StringSource src(w.out, chunk);
    auto d = make_own_inflater(src, true);
    auto got = run_decoder(*d);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->size(), expected.size());
    EXPECT_TRUE(*got == expected);
    // The same bits are not plain Deflate.
    StringSource plain(w.out, chunk);
    // In plain Deflate, code 285 is a length of 258 without extra bits, so the 16 bits after it
    // are taken for a distance code and what follows. Either an error or different output is
    // accepted.
    const auto as_plain = run_decoder(*make_own_inflater(plain, false));
    EXPECT_TRUE(!as_plain || *as_plain != expected);
  }
}

}  // namespace
}  // namespace vedo::zip
