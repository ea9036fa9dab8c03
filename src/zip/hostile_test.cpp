// Damaged and hostile archives: each gives an error (or, where harmless, a
// reading), never a crash or a read outside the file.
#include <zlib.h>

#include "archive_kit.h"
#include "temp_tree.h"
#include "zip/codecs.h"

namespace vedo::zip {
namespace {

using namespace test;
using vedo::test::TempTree;

std::string good_archive() {
  const std::string text = text_data(20'000);
  return build_zip({HandMadeEntry{"a.txt", 0, 0, text, crc_of(text), text.size(), {}, {}, false},
                    HandMadeEntry{"b.txt", 0, 0, "bee", crc_of("bee"), 3, {}, {}, false}});
}

// Opens `bytes` and reads every entry; the first error met, or nullopt.
std::optional<std::string> first_error(const std::string& bytes) {
  TempTree tree;
  put_file(tree.path("h.zip"), bytes);
  auto reader = open_archive(tree.path("h.zip"));
  if (!reader) return reader.error();
  // Opening reads no entry data, so damage there shows up only when the entries are streamed. They
  // go in directory order, and the first failure hides later ones.
  for (std::size_t i = 0; i < reader->entries().size(); ++i) {
    auto data = stream_entry(*reader, i, 1000);
    if (!data) return data.error();
  }
  return std::nullopt;
}

// Overwrites four bytes in place, lowest first, as the ZIP fields are stored; the string must
// reach at least to at + 4.
void set32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void set16(std::string& s, std::size_t at, std::uint16_t v) {
  for (int i = 0; i < 2; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

TEST(ZipHostile, EveryTruncationFailsCleanly) {
  const std::string good = good_archive();
  // Goes byte by byte where the headers and the directory lie, near both ends, and in strides of
  // 997 through the text between. The full length is left out, as the whole archive reads without
  // an error.
  for (std::size_t cut = 0; cut < good.size();
       cut += (cut < 200 || good.size() - cut < 200) ? 1 : 997) {
    SCOPED_TRACE(cut);
    EXPECT_TRUE(first_error(good.substr(0, cut)).has_value());
  }
}

TEST(ZipHostile, GarbageFailsWithNoCentralDirectory) {
  // 22 bytes is the size of an end record without a comment: 21 can't hold one, 22 just could, and
  // 0 is the empty file.
  for (const std::size_t n : {0, 10, 21, 22, 5000, 100'000}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(first_error(random_data(n, static_cast<unsigned>(n) + 1)), "找不到中央目录");
  }
}

TEST(ZipHostile, ClaimsBeyondTheFileAreRefused) {
  const std::string good = good_archive();
  // With no archive comment, the end record is the last 22 bytes. Its field at 16 gives the start
  // of the directory, where the first entry's record lies.
  const std::size_t end = good.size() - 22;
  const std::size_t cd = format::get32(reinterpret_cast<const std::byte*>(good.data()) + end + 16);
  const struct {
    std::string label;
    std::function<void(std::string&)> damage;
  } cases[] = {
      {"huge entry count",
       [&](std::string& s) {
         // Both counts, for this disk and in total, get the same value so that they agree. 0xFFFE
         // is the largest that doesn't stand for a ZIP64 count.
         set16(s, end + 8, 0xFFFE);
         set16(s, end + 10, 0xFFFE);
       }},
      {"huge directory size", [&](std::string& s) { set32(s, end + 12, 0xFFFFFFF0); }},
      {"directory offset past the end", [&](std::string& s) { set32(s, end + 16, 0x7FFFFFF0); }},
      {"huge compressed size", [&](std::string& s) { set32(s, cd + 20, 0x7FFFFFF0); }},
      {"huge local header offset", [&](std::string& s) { set32(s, cd + 42, 0x7FFFFFF0); }},
      {"name length past the directory", [&](std::string& s) { set16(s, cd + 28, 0xFFFF); }},
      {"zip64 size without its extra field",
       [&](std::string& s) { set32(s, cd + 24, 0xFFFFFFFF); }},
      {"zip64 locator pointing outside",
       [&](std::string& s) {
         // A ZIP64 locator has its place right before the end record. Its 64-bit offset starts at
         // byte 8; setting the low half is enough to point far past the file.
         std::string loc(20, '\0');
         set32(loc, 0, format::kZip64LocatorSig);
         set32(loc, 8, 0x7FFFFFFF);
         s.insert(end, loc);
       }},
      {"smaller uncompressed size", [&](std::string& s) { set32(s, cd + 24, 100); }},
      {"larger uncompressed size", [&](std::string& s) { set32(s, cd + 24, 30'000); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh copy for each case, so the damage doesn't add up and the offsets taken from the good
    // archive still fit.
    std::string bytes = good;
    c.damage(bytes);
    EXPECT_TRUE(first_error(bytes).has_value());
  }
}

TEST(ZipHostile, EntryLevelProblemsGiveTheirMessages) {
  const std::string text = "hello world";
  const std::string deflated = [&] {
    std::string out(100, '\0');
    // `n` goes in as the room in `out` and comes back as the length written; 100 bytes are plenty
    // for 11 of text.
    uLongf n = 100;
    // compress2 writes a zlib wrapper; strip its 2-byte header and 4-byte trailer.
    compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(text.data()),
              text.size(), 6);
    return out.substr(2, n - 6);
  }();
  // The numbers after the name are method and flags; flag 1 is kFlagEncrypted. The two local-name
  // cases test different things: "nam3" is as long as "name", so just the bytes differ, while
  // "name2" changes the length. Flipping one bit of the CRC leaves the data itself readable, so
  // the checksum alone must catch it.
  const struct {
    std::string label;
    HandMadeEntry entry_desc;
    std::string message;
  } cases[] = {
      {"encrypted", HandMadeEntry{"e", 0, 1, text, crc_of(text), text.size(), {}, {}, false},
       "条目已加密，不支持"},
      {"unknown method", HandMadeEntry{"u", 99, 0, text, crc_of(text), text.size(), {}, {}, false},
       "不支持的压缩方法: 99"},
      {"crc mismatch", HandMadeEntry{"c", 0, 0, text, crc_of(text) ^ 1, text.size(), {}, {}, false},
       "CRC-32 校验失败"},
      {"deflate crc mismatch",
       HandMadeEntry{"c", 8, 0, deflated, crc_of(text) ^ 1, text.size(), {}, {}, false},
       "CRC-32 校验失败"},
      {"local name differs",
       HandMadeEntry{"name", 0, 0, text, crc_of(text), text.size(), "nam3", {}, false},
       "本地文件头与中央目录不一致"},
      {"local name length differs",
       HandMadeEntry{"name", 0, 0, text, crc_of(text), text.size(), "name2", {}, false},
       "本地文件头与中央目录不一致"},
      {"local method differs",
       HandMadeEntry{"m", 8, 0, deflated, crc_of(text), text.size(), {}, 0, false},
       "本地文件头与中央目录不一致"},
      {"deflate data cut short",
       HandMadeEntry{"t", 8, 0, deflated.substr(0, 4), crc_of(text), text.size(), {}, {}, false},
       "条目数据已损坏"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(first_error(build_zip({c.entry_desc})), c.message);
  }
}

TEST(ZipHostile, ANulInANameIsKeptAsBytes) {
  TempTree tree;
  // The length is given because the constructor would otherwise stop at the NUL: 9 bytes before
  // it, the NUL itself and 4 after make 14.
  const std::string name("Plugins/a\0b.rb", 14);
  // Not "nul.zip": Windows takes that name for its null device.
  put_file(tree.path("nul-name.zip"),
           build_zip({HandMadeEntry{name, 0, 0, "x", crc_of("x"), 1, {}, {}, false}}));
  auto reader = open_archive(tree.path("nul-name.zip"));
  ASSERT_TRUE(reader) << reader.error();
  ASSERT_EQ(reader->entries().size(), 1u);
  EXPECT_EQ(reader->entries()[0].name, name);
  EXPECT_EQ(reader->find(name), 0u);
  // A lookup that compared C strings would stop at the NUL and find the entry under this shorter
  // name.
  EXPECT_EQ(reader->find("Plugins/a"), std::nullopt);
  auto data = reader->read_entry(0);
  ASSERT_TRUE(data) << data.error();
  EXPECT_EQ(*data, "x");
}

TEST(ZipHostile, GarbageDataFailsInEveryCodec) {
  for (const auto& codec : codecs()) {
    // Stored data has no format to break: junk is read as it is, and just the CRC could object.
    if (codec.method == 0) continue;
    for (const unsigned seed : {1u, 2u, 3u}) {
      SCOPED_TRACE(testing::Message() << codec.name << " seed " << seed);
      const std::string junk = random_data(5'000, seed);
      // The CRC and size belong to other data, so junk that a decoder happens to accept still
      // fails the checksum. That is why either message passes below.
      const std::string claimed = text_data(8'000);
      const auto error = first_error(build_zip({HandMadeEntry{
          "j", codec.method, 0, junk, crc_of(claimed), claimed.size(), {}, {}, false}}));
      ASSERT_TRUE(error.has_value());
      EXPECT_TRUE(*error == "条目数据已损坏" || *error == "CRC-32 校验失败") << *error;
    }
  }
}

// Random damage anywhere: each reading either fails or gives the original bytes.
TEST(ZipHostile, DamagedBytesNeverGiveWrongData) {
  TempTree tree;
  const std::vector<std::pair<std::string, std::string>> contents = {
      {"manifest.json", "{\"a\": 1}"},
      {"Plugins/a.rb", text_data(30'000)},
      {"Plugins/b.bin", random_data(3'000)}};
  // For stored entries the checksum is the main guard of the data; Deflate adds the decoder's own
  // errors.
  for (const Method method : {Method::stored, Method::deflate}) {
    SCOPED_TRACE(static_cast<int>(method));
    write_archive(tree.path("good.zip"), [&](Writer& w) {
      EntryOptions options;
      options.method = method;
      for (const auto& [name, data] : contents)
        ASSERT_TRUE(w.add_entry(name, as_bytes(data), options));
    });
    const std::string good = vedo::test::read_file(tree.path("good.zip"));
    // A fixed start makes the damage the same on each run, so the round number in a failure is
    // enough to repeat it.
    std::uint64_t x = 12345;
    for (int round = 0; round < 300; ++round) {
      std::string bad = good;
      // One, two or three hits, by the round: round 0 makes one, round 2 makes three.
      for (int k = 0; k <= round % 3; ++k) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        // The mask runs from 1 to 255, never 0, so each hit changes its byte. Position and mask
        // come from the higher bits of x, as the low bits of such a generator repeat quickly.
        bad[(x >> 33) % bad.size()] ^= static_cast<char>(1 + ((x >> 20) % 255));
      }
      put_file(tree.path("bad.zip"), bad);
      auto reader = open_archive(tree.path("bad.zip"));
      if (!reader) continue;
      // Damage may change the number of entries, so the index is held within both lists. Entries
      // are matched by position, not by name, since a damaged name is no wrong data.
      for (std::size_t i = 0; i < reader->entries().size() && i < contents.size(); ++i) {
        auto data = stream_entry(*reader, i, 777);
        if (data) {
          SCOPED_TRACE(testing::Message() << "round " << round << " entry " << i);
          // EXPECT_TRUE rather than EXPECT_EQ keeps up to 30,000 bytes out of the failure message.
          EXPECT_TRUE(*data == contents[i].second);
        }
      }
    }
  }
}

TEST(ZipHostile, OutOfRangeIndexFails) {
  TempTree tree;
  put_file(tree.path("a.zip"), good_archive());
  auto reader = open_archive(tree.path("a.zip"));
  ASSERT_TRUE(reader);
  // The archive has two entries, so 2 is the first index past the end.
  EXPECT_FALSE(reader->open_entry(2));
  EXPECT_FALSE(reader->read_entry(99));
}

// Raw Deflate of `n` spaces at level 9: about a thousand to one.
std::string deflated_spaces(std::size_t n) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  const std::string in(n, ' ');
  // deflateBound gives room for the worst case, so the single Z_FINISH call below can complete the
  // stream; the string is then cut to what was written.
  std::string out(deflateBound(&z, n), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(n);
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

TEST(ZipHostile, WholeEntryReadsStopAtTheirLimit) {
  constexpr std::uint64_t kLimit = 1 << 20;
  const std::string big(kLimit + 1, ' ');
  const std::string fits(kLimit, ' ');
  // 8 MiB of spaces, eight times the limit, from a few kilobytes of input.
  const std::string bomb = deflated_spaces(8 << 20);
  const struct {
    std::string label;
    HandMadeEntry entry;
    std::optional<std::string> error;  // nullopt: read whole
  } cases[] = {
      {"exactly the limit",
       HandMadeEntry{"m", 8, 0, deflated_spaces(kLimit), crc_of(fits), kLimit, {}, {}, false},
       std::nullopt},
      {"one byte over, stored",
       HandMadeEntry{"m", 0, 0, big, crc_of(big), big.size(), {}, {}, false},
       entry_too_large_message(kLimit)},
      {"a bomb that tells its size",
       HandMadeEntry{"m", 8, 0, bomb, crc_of(std::string(8 << 20, ' ')), 8 << 20, {}, {}, false},
       entry_too_large_message(kLimit)},
      {"a bomb that claims a terabyte",
       HandMadeEntry{"m", 8, 0, bomb, 0, std::uint64_t{1} << 40, {}, {}, false, true},
       entry_too_large_message(kLimit)},
      // The directory's claim is small: decoding must stop right after it.
      {"a bomb that claims little", HandMadeEntry{"m", 8, 0, bomb, 0, 1000, {}, {}, false},
       std::string(kCorruptData)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempTree tree;
    put_file(tree.path("b.zip"), build_zip({c.entry}));
    auto reader = open_archive(tree.path("b.zip"));
    // Opening succeeds in all five cases, even with a claimed terabyte: the limit belongs to the
    // read, not to the directory.
    ASSERT_TRUE(reader) << reader.error();
    const auto text = reader->read_entry(0, kLimit);
    // The bomb that claims 1,000 bytes is under the limit by its claim, so it must fail as
    // corrupt, not as too large.
    if (c.error) {
      ASSERT_FALSE(text);
      EXPECT_EQ(text.error(), *c.error);
    } else {
      ASSERT_TRUE(text) << text.error();
      EXPECT_EQ(*text, fits);
    }
  }
}

TEST(ZipHostile, EntriesSharingBytesAreRefused) {
  const std::string overlap = "条目数据相互重叠，档案已损坏";
  const std::string a = text_data(5'000), b = "bee";
  const std::string good =
      build_zip({HandMadeEntry{"a.txt", 0, 0, a, crc_of(a), a.size(), {}, {}, false},
                 HandMadeEntry{"b.txt", 0, 0, b, crc_of(b), b.size(), {}, {}, false}});
  const std::size_t end = good.size() - 22;
  const std::size_t cd = format::get32(reinterpret_cast<const std::byte*>(good.data()) + end + 16);
  // 46 fixed bytes plus the 5 of "a.txt" skip the first directory record.
  const std::size_t cd_b = cd + 46 + 5;  // the second record
  // b's local header follows a's header, name and data: 30 + 5 + 5,000 = 5,035.
  const std::size_t b_offset = 30 + 5 + a.size();
  // The fields changed are the compressed size (20) and local header offset (42) of a directory
  // record, and the extra field length (28) of a local header. With 10 bytes more, a's data runs
  // from 35 to 5,045, past b's header at 5,035. An extra field of 100 moves its start to 135 and
  // its end to 5,135.
  const struct {
    std::string label;
    std::function<void(std::string&)> damage;
  } cases[] = {
      // The classic overlapping bomb: every record points at the same bytes.
      {"two records, one local header", [&](std::string& s) { set32(s, cd_b + 42, 0); }},
      {"data running over the next header",
       [&](std::string& s) { set32(s, cd + 20, static_cast<std::uint32_t>(a.size() + 10)); }},
      {"data running into the directory", [&](std::string& s) { set32(s, cd_b + 20, 40); }},
      {"a local header inside the directory",
       [&](std::string& s) { set32(s, cd_b + 42, static_cast<std::uint32_t>(cd + 4)); }},
      {"a local extra field over the next header", [&](std::string& s) { set16(s, 28, 100); }},
  };
  // The undamaged archive must read without an error, or the cases below would prove nothing.
  ASSERT_EQ(first_error(good), std::nullopt);
  // Confirms the offsets worked out by hand, on which the damage relies.
  ASSERT_EQ(format::get32(reinterpret_cast<const std::byte*>(good.data()) + b_offset),
            format::kLocalHeaderSig);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string bytes = good;
    c.damage(bytes);
    EXPECT_EQ(first_error(bytes), overlap);
  }
}

}  // namespace
}  // namespace vedo::zip
