/*
 * Exercises read_backup_info on archives built in a temporary tree, checking the engine, the
 * parsed data and the exact failure text. Most cases sit in tables whose rows give the entries to
 * write and the result to expect. Where a message ends in text from the zip reader, the file layer
 * or the JSON parser, the test obtains that text by calling the same layer directly, so only the
 * part added by read_backup_info is spelled out. Damaged or lying archives are made by writing a
 * good one and patching its bytes.
 */
#include "archive/inspect.h"

#include <gtest/gtest.h>

#include <fstream>

#include "archive/backup.h"
#include "archive_kit.h"
#include "platform/file.h"
#include "vedo/version.h"
#include "zip/reader.h"
#include "zip/writer.h"

namespace vedo::archive {
namespace {

using test::write_zip;
using vedo::test::TempTree;
namespace fs = std::filesystem;

// Spelled out in full instead of built from the message constants, so a change to the wording
// shows up as a failing test.
constexpr const char* kNotFound = "档案损坏或格式不支持: 未找到 manifest.json 或 metadata.json";

// Repeats the first two steps of read_backup_info, without its prefix, to get the reader's own
// reason for refusing `path`.
std::string reader_open_error(const fs::path& path) {
  auto file = platform::File::open_read(path);
  EXPECT_TRUE(file);
  auto reader = zip::Reader::open(std::move(*file));
  EXPECT_FALSE(reader);
  return reader ? "" : reader.error();
}

// Uses the same strict parser as read_backup_info, so the expected tail follows the parser's
// wording and positions.
std::string json_error(std::string_view text) {
  auto parsed = parse_json_strict(text);
  EXPECT_FALSE(parsed);
  return parsed ? "" : parsed.error();
}

TEST(ReadBackupInfo, ChoosesTheDescriptionEntry) {
  TempTree tree;
  const std::string manifest = R"({"creator": "Tidewell Sync", "description": "中文"})";
  const std::string metadata = R"({"manager_version": "2.1", "includes_shortcuts": true})";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> entries;
    std::string engine;
    // JSON text that is parsed before the comparison, so its spacing doesn't matter.
    std::string data;
  } cases[] = {
      {"manifest alone", {{"manifest.json", manifest}}, "v2", manifest},
      {"manifest wins over metadata",
       {{"metadata.json", metadata}, {"Plugins/a.rb", "x"}, {"manifest.json", manifest}},
       "v2",
       manifest},
      {"metadata alone", {{"Plugins/a.rb", "x"}, {"metadata.json", metadata}}, "v1", metadata},
      {"an array passes through",
       {{"manifest.json", "[1, \"二\", null]"}},
       "v2",
       "[1, \"二\", null]"},
      {"a number passes through", {{"metadata.json", "42"}}, "v1", "42"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case name also becomes the file name, so it must hold only characters that are valid
    // there.
    const fs::path path = tree.path(std::string(c.name) + ".zip");
    write_zip(path, c.entries);
    const auto info = read_backup_info(path);
    // A failed ASSERT leaves the whole test, not just this case; it is needed here because the
    // lines below dereference `info`.
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->engine, c.engine);
    EXPECT_EQ(info->data, Json::parse(c.data));
    EXPECT_EQ(to_json(*info), (Json{{"engine", c.engine}, {"data", Json::parse(c.data)}}));
  }
}

TEST(ReadBackupInfo, FailureMessages) {
  TempTree tree;
  // Both files exist and can be opened, so the failure they cause comes from the zip reader and
  // not from opening the file.
  const fs::path text_file = tree.write("notes.txt", "just some text, not an archive\n");
  const fs::path empty_file = tree.write("empty.vyr", "");
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> entries;
    // The complete text, prefix and tail together.
    std::string message;
  } cases[] = {
      {"no description entry", {{"Plugins/a.rb", "x"}, {"data/b.txt", "y"}}, kNotFound},
      {"description in a subfolder",
       {{"backup/manifest.json", "{}"}, {"old/metadata.json", "{}"}},
       kNotFound},
      {"name compared case-sensitively",
       {{"Manifest.json", "{}"}, {"METADATA.JSON", "{}"}},
       kNotFound},
      {"invalid JSON",
       {{"manifest.json", "{\"a\": }"}},
       "解析 JSON 失败: " + json_error("{\"a\": }")},
      {"invalid manifest beside a valid metadata",
       {{"metadata.json", "{}"}, {"manifest.json", "{,}"}},
       "解析 JSON 失败: " + json_error("{,}")},
      {"byte-order mark",
       {{"manifest.json", "\xEF\xBB\xBF{}"}},
       "解析 JSON 失败: " + json_error("\xEF\xBB\xBF{}")},
      {"trailing comma",
       {{"metadata.json", "{\"a\": 1,}"}},
       "解析 JSON 失败: " + json_error("{\"a\": 1,}")},
      {"not UTF-8", {{"manifest.json", "{\"a\": \"\xFF\"}"}}, "描述条目不是有效的 UTF-8 文本"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = tree.path(std::string(c.name) + ".vyr");
    write_zip(path, c.entries);
    const auto info = read_backup_info(path);
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error(), c.message);
  }

  // Never created, so the very first step fails; the system's reason is taken from an identical
  // open_read call.
  const fs::path missing = tree.path("missing.vyr");
  const auto absent = read_backup_info(missing);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error(), "无法打开文件: " + platform::File::open_read(missing).error());

  for (const fs::path& not_zip : {text_file, empty_file}) {
    SCOPED_TRACE(not_zip.filename().string());
    const auto info = read_backup_info(not_zip);
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error(), "不是有效的压缩包格式: " + reader_open_error(not_zip));
  }
}

TEST(ReadBackupInfo, DamagedEntryGivesTheReadersTextAlone) {
  TempTree tree;
  const fs::path path = tree.path("damaged.vyr");
  const std::string body = R"({"description": "abcdefgh"})";
  write_zip(path, {{"manifest.json", body}});
  // Flip one byte of the stored data so that its checksum no longer matches.
  std::string bytes = vedo::test::read_file(path);
  // Works only while write_zip stores the content uncompressed; the assertion after it stops the
  // test if the text can't be found.
  const auto at = bytes.find("abcdefgh");
  ASSERT_NE(at, std::string::npos);
  // Overwriting in place keeps each size and offset in the archive valid, so it still opens and
  // the damage surfaces only when the entry is read.
  bytes[at] = 'X';
  tree.write("damaged.vyr", bytes);

  auto file = platform::File::open_read(path);
  ASSERT_TRUE(file);
  auto reader = zip::Reader::open(std::move(*file));
  ASSERT_TRUE(reader) << reader.error();
  // Index 0 is the manifest, the only entry written.
  const auto direct = reader->read_entry(0);
  ASSERT_FALSE(direct);

  const auto info = read_backup_info(path);
  ASSERT_FALSE(info);
  // Equality shows that no prefix is added to a read failure, unlike failures to open the file or
  // parse the JSON.
  EXPECT_EQ(info.error(), direct.error());
}

TEST(ReadBackupInfo, ReadsWhatABackupWrote) {
  TempTree tree;
  vedo::test::FakeProfile profile(tree);
  profile.install("2024");
  BackupRequest request;
  request.su_version = "2024";
  request.env = true;
  // Quotes and Chinese text check that the description survives JSON escaping and encoding on its
  // way through the writer and back.
  request.description = "周一的 \"完整\" 备份";
  request.output = tree.path("周一 备份.vyr");
  request.creator_version = std::string(vedo::kVersion);
  request.compress = true;
  request.env_count = 3;
  ASSERT_TRUE(create_backup(request));
  const auto info = read_backup_info(request.output);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->engine, "v2");
  EXPECT_EQ(info->data["description"], request.description);
  EXPECT_EQ(info->data["creator"], "Tidewell Sync");
  EXPECT_EQ(info->data["payload"]["env_count"], 3);
  EXPECT_EQ(info->data["payload"]["has_env"], true);
}

// An archive of `entries` compressed with Deflate, as a backup writes them.
void write_deflated(const fs::path& path,
                    const std::vector<std::pair<std::string, std::string>>& entries) {
  // The ASSERT macros need a function returning void; when one fails it leaves this helper only,
  // and the calling test goes on.
  auto file = platform::File::create(path);
  ASSERT_TRUE(file) << file.error();
  zip::Writer writer(std::move(*file));
  for (const auto& [name, content] : entries) {
    ASSERT_TRUE(
        writer.start_entry(name, {.method = zip::Method::deflate, .level = 9, .modified = {}}));
    ASSERT_TRUE(writer.write(std::as_bytes(std::span(content))));
  }
  ASSERT_TRUE(writer.finish());
}

// Sets the uncompressed size that the directory and the local header claim
// for the entry named `name`.
void claim_size(const fs::path& path, const std::string& name, std::uint32_t size) {
  std::string bytes = vedo::test::read_file(path);
  // The third signature byte tells the two records apart: 3 for a local header, 1 for a directory
  // record.
  for (const std::string& sig : {std::string("PK\x03\x04", 4), std::string("PK\x01\x02", 4)}) {
    // Fixed ZIP offsets from the signature: the name starts at 30 in a local header and 46 in a
    // directory record, the uncompressed size at 22 and 24.
    const std::size_t name_at = sig[2] == 3 ? 30 : 46;
    const std::size_t size_at = sig[2] == 3 ? 22 : 24;
    for (std::size_t at = bytes.find(sig); at != std::string::npos; at = bytes.find(sig, at + 1)) {
      // Skips other entries, and signature bytes that merely happen to occur in the data.
      if (bytes.compare(at + name_at, name.size(), name) != 0) continue;
      // ZIP numbers are little-endian: 0xFFFFFFF0 is written as F0 FF FF FF.
      for (int i = 0; i < 4; ++i)
        bytes[at + size_at + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
    }
  }
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST(ReadBackupInfo, RefusesDescriptionsPastTheLimitAtOnce) {
  TempTree tree;
  // The limit is 4 << 20 = 4194304 bytes, so this is 4194305.
  const std::size_t over = kDescriptionLimit + 1;
  const std::string too_large = zip::entry_too_large_message(kDescriptionLimit);
  const std::string spaces(over, ' ');
  // Two brackets around 4194302 spaces make exactly 4194304 bytes, which shows that the limit
  // itself is still accepted.
  const std::string at_limit = "[" + std::string(kDescriptionLimit - 2, ' ') + "]";
  const struct {
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;
    // Used with a manifest of two real bytes, so the refusal must come from the claimed size. The
    // value stays below 0xFFFFFFFF, which ZIP reserves to mean that the size is in a Zip64 field.
    std::optional<std::uint32_t> claimed;  // a lie in the directory
    std::string error;                     // empty: read
  } cases[] = {
      {"manifest at the limit", {{"manifest.json", at_limit}}, {}, ""},
      {"manifest one byte over", {{"manifest.json", spaces + "{}"}}, {}, too_large},
      {"metadata one byte over", {{"metadata.json", spaces}}, {}, too_large},
      {"a manifest claiming 4 GiB", {{"manifest.json", "{}"}}, 0xFFFFFFF0u, too_large},
      // Refused before "metadata.json" is looked at.
      {"a big manifest beside a good metadata",
       {{"metadata.json", "{}"}, {"manifest.json", spaces}},
       {},
       too_large},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = tree.path(c.name + ".vyr");
    write_deflated(path, c.entries);
    if (c.claimed) claim_size(path, "manifest.json", *c.claimed);
    const auto info = read_backup_info(path);
    if (c.error.empty()) {
      ASSERT_TRUE(info) << info.error();
      // The spaces between the brackets vanish in parsing, leaving an empty array.
      EXPECT_EQ(info->data, Json::array());
    } else {
      ASSERT_FALSE(info);
      EXPECT_EQ(info.error(), c.error);
    }
  }
}

TEST(ReadBackupInfo, RefusesDeepNesting) {
  TempTree tree;
  // nested(3) gives "[[[]]]".
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  // One fixed text for any excess depth, so the case one level over and those 100000 deep expect
  // the same message.
  const std::string too_deep = "解析 JSON 失败: " + json_too_deep_message();
  const struct {
    std::string name;
    std::string entry;
    std::string text;
    std::string error;  // empty: read
  } cases[] = {
      {"manifest at the limit", "manifest.json", nested(kMaxJsonDepth), ""},
      {"manifest one deeper", "manifest.json", nested(kMaxJsonDepth + 1), too_deep},
      {"manifest 100000 deep", "manifest.json", nested(100'000), too_deep},
      {"metadata 100000 deep", "metadata.json", "{\"a\":" + nested(100'000) + "}", too_deep},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = tree.path(c.name + ".vyr");
    write_deflated(path, {{c.entry, c.text}});
    const auto info = read_backup_info(path);
    if (c.error.empty()) {
      ASSERT_TRUE(info) << info.error();
      // Too deep to spell out by hand, so the expected value comes from parsing the same text
      // directly.
      EXPECT_EQ(info->data, parse_json_strict(c.text).value());
    } else {
      ASSERT_FALSE(info);
      EXPECT_EQ(info.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace vedo::archive
