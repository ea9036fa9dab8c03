/*
 * Builds small archives in temporary trees, runs them through folder replacement or prefix
 * extraction, and compares the files on disk with a map from relative path to content. A
 * successful replacement must leave only the archive's files, and a failed one must leave the old
 * tree as it was. Prefix extraction instead merges into what is there. The maps hold files but no
 * folders, so tests that care about an empty folder look for it separately. Every test builds its
 * own tree, so they share no state and can run in any order.
 */
#include "restore/extract.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "archive_kit.h"
#include "restore/isolation.h"

namespace vedo::restore {
namespace {

namespace fs = std::filesystem;
using test::Files;
using test::RawEntry;
using test::tree_of;
using test::write_raw_zip;
using test::write_zip;
using vedo::test::TempTree;
using Snapshot = std::map<std::string, std::string>;

// Looks at the path itself and does not follow a link, so a dangling link still counts as present.
// A path whose status can't be read counts as absent, because the error is dropped.
bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

TEST(FolderExtract, EntryNamesStayInsideTheDestination) {
  TempTree tree;
  const auto data = tree.mkdir("home/data");
  tree.write("home/data/Plugins/old.rb", "old");
  const auto archive = tree.path("odd.vyr");
  // Names are folded before they are matched with the folder. Backslashes become separators, a
  // drive or a server and share are dropped, and ".." is resolved, so "C:\Plugins\a.rb" lands as
  // Plugins/a.rb and "Plugins/../../evil.txt" is no longer under Plugins. The match is by case and
  // whole component, which leaves out "plugins/d.rb" and "Pluginsx/g.rb". "Plugins/e\" carries
  // data and comes out as the file e.
  write_raw_zip(archive, {
                             {"../../x", "escape"},
                             {"C:\\Plugins\\a.rb", "a"},
                             {"Plugins/../Styles/s.style", "s"},
                             {"/Plugins/b.rb", "b"},
                             {"Plugins\\sub\\c.rb", "c"},
                             {"plugins/d.rb", "other case"},
                             {"Plugins/e\\", "trailing backslash"},
                             {"Plugins/../../evil.txt", "evil"},
                             {"Plugins/empty/", ""},
                             {"Plugins/", ""},
                             {"//server/share/Plugins/f.rb", "f"},
                             {"Pluginsx/g.rb", "no separator"},
                         });
  ASSERT_TRUE(replace_folder_from_archive(archive, data, "Plugins"));
  // "Plugins/../Styles/s.style" belongs to this second call although its stored name begins with
  // Plugins. The call also has to leave the Plugins folder from the first one alone.
  ASSERT_TRUE(replace_folder_from_archive(archive, data, "Styles"));
  // The map covers the whole temporary root, not just the data folder, so a file that escaped
  // upwards within it would show as an extra key. That is why the archive itself is listed.
  EXPECT_EQ(tree_of(tree.root()), (Snapshot{{"home/data/Plugins/a.rb", "a"},
                                            {"home/data/Plugins/b.rb", "b"},
                                            {"home/data/Plugins/e", "trailing backslash"},
                                            {"home/data/Plugins/f.rb", "f"},
                                            {"home/data/Plugins/sub/c.rb", "c"},
                                            {"home/data/Styles/s.style", "s"},
                                            {"odd.vyr", vedo::test::read_file(archive)}}));
  // The folder entry "Plugins/empty/" holds no file and can't appear in the map above.
  EXPECT_TRUE(fs::is_directory(data / "Plugins" / "empty"));
  EXPECT_FALSE(present(isolation_folder(data, "Plugins")));
}

TEST(FolderExtract, PrefixExtractionOverwritesAndKeepsOtherFiles) {
  TempTree tree;
  const auto archive = tree.path("legacy.zip");
  write_zip(archive, {{"data/a.txt", "new a"},
                      {"data/deep/b.txt", "b"},
                      {"database/c.txt", "not data"},
                      {"Plugins/p.rb", "p"}});
  const auto dest = tree.mkdir("ext");
  tree.write("ext/data/a.txt", "old a");
  tree.write("ext/data/keep.txt", "keep");
  auto reader = open_archive(archive, "open", "parse");
  ASSERT_TRUE(reader) << reader.error();
  std::uint64_t written = 0;
  ASSERT_TRUE(extract_archive_prefix(*reader, "data", dest, nullptr,
                                     [&](std::uint64_t bytes) { written += bytes; }));
  // What the plan counts is what the extraction writes: "database/" is not "data/".
  const EntryPlan data = plan_entries(*reader, "data", dest);
  // Under "data/" lie a.txt with 5 bytes ("new a") and deep/b.txt with 1, which makes two files
  // and 6 bytes.
  EXPECT_EQ(data.files, 2u);
  EXPECT_EQ(data.bytes, 6u);
  EXPECT_EQ(written, data.bytes);
  // Without a folder the plan takes in all four entries, including database/c.txt and
  // Plugins/p.rb.
  EXPECT_EQ(plan_entries(*reader, std::nullopt, dest).files, 4u);
  EXPECT_EQ(
      tree_of(dest),
      (Snapshot{{"data/a.txt", "new a"}, {"data/deep/b.txt", "b"}, {"data/keep.txt", "keep"}}));
}

TEST(FolderExtract, ArchiveWithoutTheFolderLeavesItEmpty) {
  TempTree tree;
  const auto data = tree.mkdir("data");
  // The old file sits one level down, so the folder only ends up empty if its whole subtree is
  // replaced.
  tree.write("data/Styles/old/a.style", "old");
  const auto archive = tree.path("a.vyr");
  write_zip(archive, {{"manifest.json", "{}"}, {"Plugins/a.rb", "a"}});
  ASSERT_TRUE(replace_folder_from_archive(archive, data, "Styles"));
  EXPECT_TRUE(fs::is_directory(data / "Styles"));
  EXPECT_TRUE(fs::is_empty(data / "Styles"));
  EXPECT_FALSE(present(isolation_folder(data, "Styles")));
}

TEST(FolderExtract, ManyEntriesAreWrittenCompletelyInBothMethods) {
  for (const bool compress : {false, true}) {
    SCOPED_TRACE(compress);
    TempTree tree;
    Files files;
    Snapshot expected;
    for (int i = 0; i < 60; ++i) {
      const std::string name =
          "Plugins/d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".rb";
      // Sizes climb by 9973 and wrap at 300000: file 0 is empty, file 30 has 299190 bytes and file
      // 31 drops to 9163. Small and large files therefore lie side by side in the archive.
      const std::string content(static_cast<std::size_t>(i) * 9973 % 300000,
                                static_cast<char>('a' + i % 26));
      files.emplace_back(name, content);
      expected[name] = content;
    }
    const auto archive = tree.path("many.vyr");
    write_zip(archive, files, compress);
    const auto data = tree.mkdir("data");
    // This file is not in the expected map, so the comparison fails if anything of the old folder
    // survives.
    tree.write("data/Plugins/gone.rb", "gone");
    ASSERT_TRUE(replace_folder_from_archive(archive, data, "Plugins"));
    EXPECT_EQ(tree_of(data), expected);
  }
}

TEST(FolderExtract, FilesInFoldersOnlyTheirNamesMentionComeOutWhole) {
  // Enough files for several runs on both threads, in folders up to five
  // deep that no folder entry announces, a folder's files interleaved with
  // others', and sizes falling from past the copy buffer down to nothing, so
  // that each buffer holds less than the file before left in it.
  struct Case {
    std::string name;
    bool compress;
    bool odd_names;  // "\\" separators and non-ASCII names
  };
  for (const Case& c : {Case{"deflate", true, false}, Case{"stored, odd names", false, true}}) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    Files files;
    Snapshot expected;
    constexpr int kCount = 400;
    for (int i = 0; i < kCount; ++i) {
      std::string folder = "Plugins";
      // Depth runs from 0 to 5 with i % 6, and the names shift every seven files. For i = 23 the
      // folder is Plugins/d3/d4/d0/d1/d2.
      for (int depth = 0; depth < i % 6; ++depth)
        folder += "/d" + std::to_string((i / 7 + depth) % 5);
      const std::string file =
          (c.odd_names && i % 3 == 0 ? "张三" : "f") + std::to_string(i) + ".rb";
      // File 0 has 399 * 1601 = 638799 bytes and file 399 has none.
      const std::size_t size = static_cast<std::size_t>(kCount - 1 - i) * 1601;
      std::string content(size, '\0');
      // The letters depend on the file number as well as the position, so the same offset in two
      // neighbouring files always differs. Bytes left over from the file before would then show up
      // in the comparison.
      for (std::size_t k = 0; k < size; ++k) content[k] = static_cast<char>('a' + (k * 7 + i) % 26);
      std::string stored = folder + "/" + file;
      // Only the stored name changes, while the expected key keeps "/". For i = 12 the archive
      // holds "Plugins\张三12.rb", so even the separator after the top folder has to be folded
      // before the entry can be matched.
      if (c.odd_names && i % 4 == 0) std::replace(stored.begin(), stored.end(), '/', '\\');
      files.emplace_back(stored, content);
      expected[folder + "/" + file] = content;
    }
    const auto archive = tree.path("deep.vyr");
    if (c.compress) {
      write_zip(archive, files, true);
    } else {
      std::vector<RawEntry> raw;
      for (const auto& [n, d] : files) raw.push_back({n, d});
      write_raw_zip(archive, raw);
    }
    const auto data = tree.mkdir("data");
    std::mutex mutex;
    std::size_t told = 0;
    std::uint64_t told_bytes = 0;
    ASSERT_TRUE(replace_folder_from_archive(archive, data, "Plugins", [&](std::uint64_t bytes) {
      // The callback runs on whichever thread finished the file, so both counters need the lock.
      // They are read without it further down, once the call has returned.
      const std::lock_guard lock(mutex);
      ++told;
      told_bytes += bytes;
    }));
    EXPECT_EQ(tree_of(data), expected);
    std::uint64_t total = 0;
    for (const auto& [n, d] : expected) total += d.size();
    // One call is due per file, the empty last one included, which the byte total alone would not
    // reveal.
    EXPECT_EQ(told, expected.size());
    EXPECT_EQ(told_bytes, total);
  }
}

TEST(FolderExtract, LaterEntryOfTheSamePathWins) {
  TempTree tree;
  Files files;
  for (int i = 0; i < 12; ++i) files.emplace_back("Plugins/f" + std::to_string(i), "x");
  files.emplace_back("Plugins/f3", "second");
  // Differs from the entry before only in its separator, so both mean the same place as the first
  // f3. Entries that collide like this can't be written in free order: the last in the archive has
  // to win, and 14 entries give 12 files.
  files.emplace_back("Plugins\\f3", "third");
  const auto archive = tree.path("dup.vyr");
  write_raw_zip(archive, [&] {
    std::vector<RawEntry> raw;
    for (const auto& [n, d] : files) raw.push_back({n, d});
    return raw;
  }());
  const auto data = tree.mkdir("data");
  ASSERT_TRUE(replace_folder_from_archive(archive, data, "Plugins"));
  EXPECT_EQ(vedo::test::read_file(data / "Plugins" / "f3"), "third");
  EXPECT_EQ(tree_of(data).size(), 12u);
}

// The failures that must leave the old folder exactly as it was.
struct FailureCase {
  std::string name;
  std::vector<RawEntry> entries;  // empty: the archive file is `raw_bytes`
  std::string raw_bytes;
  // Only the start of the message is compared, since the text of the underlying error may follow
  // it.
  std::string message_prefix;
};

// After name and data, a RawEntry takes the compression method, a CRC to store (nullopt for none
// given) and the flags, where 1 marks the entry as encrypted. Clashing paths fail when the file is
// created, while a wrong CRC fails during the copy, hence the two different texts.
std::vector<FailureCase> failure_cases() {
  std::vector<RawEntry> many;
  for (int i = 0; i < 20; ++i) many.push_back({"Plugins/ok" + std::to_string(i) + ".rb", "fine"});
  std::vector<RawEntry> many_bad = many;
  // The damaged entry goes in at index 10, with ten good ones before it and ten after, so the
  // rollback has to remove files already written as well as stop the rest.
  many_bad.insert(many_bad.begin() + 10, RawEntry{"Plugins/bad.rb", "damaged", 0, 0x12345678u});
  return {
      {"file over a folder",
       {{"Plugins/a.rb", "a"}, {"Plugins/x/", ""}, {"Plugins/x", "file"}},
       "",
       "写入文件失败: "},
      {"file under a file", {{"Plugins/x", "file"}, {"Plugins/x/y.rb", "y"}}, "", "写入文件失败: "},
      {"crc mismatch",
       {{"Plugins/a.rb", "a"}, {"Plugins/b.rb", "bbbb", 0, 0xDEADBEEFu}},
       "",
       "拷贝文件内容失败: "},
      {"crc mismatch among many", many_bad, "", "拷贝文件内容失败: "},
      {"unsupported method",
       {{"Plugins/a.rb", "a"}, {"Plugins/b.rb", "bbbb", 99}},
       "",
       "无法读取档案条目: Plugins/b.rb ("},
      {"encrypted",
       {{"Plugins/a.rb", "a"}, {"Plugins/b.rb", "bbbb", 0, std::nullopt, 1}},
       "",
       "无法读取档案条目: Plugins/b.rb ("},
      {"unsafe device name",
       {{"Plugins/a.rb", "a"}, {"Plugins/sub/CON.rb", "c"}},
       "",
       "档案条目名称不安全: Plugins/sub/CON.rb"},
      {"unsafe trailing dot",
       {{"Plugins/a./b.rb", "b"}},
       "",
       "档案条目名称不安全: Plugins/a./b.rb"},
      {"unsafe colon", {{"Plugins/a:b.rb", "b"}}, "", "档案条目名称不安全: Plugins/a:b.rb"},
      {"unsafe star", {{"Plugins/a*.rb", "b"}}, "", "档案条目名称不安全: Plugins/a*.rb"},
      {"unsafe control", {{"Plugins/a\x01.rb", "b"}}, "", "档案条目名称不安全: Plugins/a\x01.rb"},
      {"unreadable archive", {}, "this is not a zip archive at all", "解析档案失败: "},
  };
}

TEST(FolderExtract, FailuresRollBackToTheOldFolder) {
  for (const auto& c : failure_cases()) {
    // Without an old folder, rolling back means that no Plugins folder may be left behind, not
    // even an empty one.
    for (const bool had_folder : {true, false}) {
      SCOPED_TRACE(c.name + (had_folder ? " (old folder)" : " (no folder)"));
      TempTree tree;
      const auto data = tree.mkdir("data");
      if (had_folder) {
        tree.write_all({{"data/Plugins/old.rb", "old"},
                        {"data/Plugins/a.rb", "old a"},
                        {"data/Plugins/nested/deep.rb", "deep"}});
        tree.mkdir("data/Plugins/empty_dir");
      }
      const Snapshot before = tree_of(data);
      const auto archive = tree.path("bad.vyr");
      if (c.entries.empty()) {
        tree.write("bad.vyr", c.raw_bytes);
      } else {
        write_raw_zip(archive, c.entries);
      }
      const auto done = replace_folder_from_archive(archive, data, "Plugins");
      ASSERT_FALSE(done);
      EXPECT_TRUE(done.error().starts_with(c.message_prefix)) << done.error();
      EXPECT_EQ(tree_of(data), before);
      // The snapshots don't show empty folders, so the return of this one is checked by itself.
      EXPECT_EQ(fs::is_directory(data / "Plugins" / "empty_dir"), had_folder);
      EXPECT_EQ(present(data / "Plugins"), had_folder);
      EXPECT_FALSE(present(isolation_folder(data, "Plugins")));
    }
  }
}

TEST(FolderExtract, MissingArchiveRollsBack) {
  TempTree tree;
  const auto data = tree.mkdir("data");
  tree.write("data/Plugins/old.rb", "old");
  const auto done = replace_folder_from_archive(tree.path("absent.vyr"), data, "Plugins");
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().starts_with("打开档案失败: ")) << done.error();
  EXPECT_EQ(tree_of(data), (Snapshot{{"Plugins/old.rb", "old"}}));
}

TEST(FolderExtract, PrefixExtractionStopsWithItsOwnMessages) {
  // Prefix extraction has its own pair of texts: "写入文件失败" reports a failed copy here, but a failed
  // creation when a folder is replaced. The unsafe case also shows that a device name is refused
  // in lower case and with an extension.
  const struct {
    std::string name;
    std::vector<RawEntry> entries;
    std::string prefix;
  } cases[] = {
      {"create", {{"data/x/", ""}, {"data/x", "file"}}, "解压文件失败: "},
      {"copy", {{"data/a", "aaaa", 0, 1u}}, "写入文件失败: "},
      {"unsafe", {{"data/nul.txt", "n"}}, "档案条目名称不安全: data/nul.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    write_raw_zip(tree.path("a.zip"), c.entries);
    auto reader = open_archive(tree.path("a.zip"), "open", "parse");
    ASSERT_TRUE(reader) << reader.error();
    // The destination is not compared afterwards, because prefix extraction has no rollback and
    // keeps what it wrote before the failure.
    const auto done = extract_archive_prefix(*reader, "data", tree.mkdir("dest"));
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().starts_with(c.prefix)) << done.error();
  }
}

TEST(FolderExtract, StagingFailureChangesNothing) {
  TempTree tree;
  const auto data = tree.mkdir("data");
  // The staging name is longer than a file name may be.
  const std::string folder(250, 'P');
  // A name of 250 letters still fits the usual limit of 255, so the old folder can be created, and
  // only the longer staging name fails.
  tree.write("data/" + folder + "/mine.rb", "mine");
  write_zip(tree.path("a.vyr"), {{folder + "/new.rb", "new"}});
  const Snapshot before = tree_of(data);
  const auto done = replace_folder_from_archive(tree.path("a.vyr"), data, folder);
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().starts_with("准备新文件夹失败: ")) << done.error();
  // The system's error stands between the two fixed parts, so start and end are checked
  // separately. The ending tells the user that nothing was changed, which the snapshot then
  // confirms.
  EXPECT_TRUE(done.error().ends_with("；未做任何更改")) << done.error();
  EXPECT_EQ(tree_of(data), before);
}

}  // namespace
}  // namespace vedo::restore
