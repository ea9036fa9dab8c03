/*
 * Runs create_backup, and at the end add_folder_to_archive, on a made-up SketchUp profile in a
 * temporary tree and takes the resulting archive apart. The CreateBackup fixture holds the tree,
 * the profile and the output path; a test puts files in place, builds a request from its switches
 * and runs it. read_entries then gives names and contents in archive order, while parse_zip gives
 * the raw header fields. Other tests make the backup fail and compare the message and what is left
 * in the output folder, or collect the progress reports and check their running sums.
 */
#include "archive/backup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>

#include "archive/format.h"
#include "archive/manifest.h"
#include "archive_kit.h"
#include "core/json.h"
#include "environment/inventory.h"
#include "platform/file.h"
#include "platform/process.h"
#include "vedo/version.h"

namespace vedo::archive {
namespace {

using test::parse_zip;
using test::ParsedZip;
using test::read_entries;
using vedo::test::FakeProfile;
using vedo::test::TempTree;
namespace fs = std::filesystem;

// Members stand out of alphabetical order to show that the payload sorts them, and "Skip" must not
// reach the archive. The escaped quotes and the Chinese key test the text form.
constexpr const char* kShared =
    R"({"Windows Only": {"Settings": {"Num_Shortcuts": 2, "Keys": ["Ctrl+A", "\"B\""]}},
        "Shared for All Computers": {"Preferences": {"Units": 4, "名称": "中文"}}, "Skip": 1})";
// Only "Extensions" and the "Lang" of "UI" belong in the payload; "Preferences", "Left" and "File
// Locations" must stay out. DefaultTemplate is a full path from elsewhere, of which the manifest
// keeps just the file name.
constexpr const char* kPrivate =
    R"({"This Computer Only": {"Extensions": {"ext_b": 1, "ext_a": {"on": true}},
        "Preferences": {"DefaultTemplate": "C:\\Users\\张三\\Templates\\Arch.skp", "Size": 2},
        "UI": {"Lang": "zh-CN", "Left": 3}, "File Locations": {"language": "x"}}})";

// The cast matters where char is signed: a byte such as 0xE4 would be negative there and pass as
// below 0x80.
bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Keeps the order of `names`, which the order checks rely on.
std::vector<std::string> with_prefix(const std::vector<std::string>& names, std::string_view p) {
  std::vector<std::string> out;
  for (const auto& n : names) {
    if (n.starts_with(p)) out.push_back(n);
  }
  return out;
}

// Depth first: the entries below any folder stand together.
void expect_depth_first(const std::vector<std::string>& names) {
  std::set<std::string> folders;
  for (const auto& n : names) {
    // Takes each leading folder with its slash: "Plugins/tool/deep/x.rb" gives "Plugins/",
    // "Plugins/tool/" and "Plugins/tool/deep/". The slash keeps a neighbour like "Plugins/tool2/"
    // from counting as part of "Plugins/tool/".
    for (auto slash = n.find('/'); slash != std::string::npos; slash = n.find('/', slash + 1)) {
      folders.insert(n.substr(0, slash + 1));
    }
  }
  for (const auto& folder : folders) {
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i].starts_with(folder)) at.push_back(i);
    }
    // Positions without a gap span as many places as there are entries: 2, 3, 4 gives 4 - 2 + 1 =
    // 3 for three entries, while 2 and 4 gives 3 for two. `at` can't be empty, as each folder came
    // from one of the names.
    EXPECT_EQ(at.back() - at.front() + 1, at.size()) << "entries of " << folder << " are split";
  }
}

// Google Test builds a new fixture for each test, so no test sees another's files or archive.
class CreateBackup : public ::testing::Test {
 protected:
  // A backup doesn't create its output folder, so the fixture has to.
  CreateBackup() { tree.mkdir("out"); }

  fs::path roaming() const { return profile.roaming("2024"); }
  /// Writes a file below the version's roaming folder.
  fs::path put(const std::string& relative, std::string_view bytes = "x") {
    return tree.write("Roaming/SketchUp/SketchUp 2024/SketchUp/" + relative, bytes);
  }
  // The counts are made up and not taken from the files, so the manifest shows whether the
  // caller's numbers pass through unchanged. `extensions` stays unset: every plugin item is
  // archived.
  BackupRequest request(bool plugins, bool shortcuts, bool env, bool compress = false) const {
    BackupRequest r;
    r.su_version = "2024";
    r.plugins = plugins;
    r.shortcuts = shortcuts;
    r.env = env;
    r.description = "说明";
    r.output = out;
    r.creator_version = std::string(vedo::kVersion);
    r.compress = compress;
    r.plugins_count = 7;
    r.shortcuts_count = 2;
    r.env_count = 5;
    return r;
  }
  // A failed ASSERT here leaves only this helper; the calling test goes on with its next line.
  void run(const BackupRequest& r) {
    const auto result = create_backup(r);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, "备份创建成功！");
  }
  // Also checks that the manifest is the first entry. Returns null JSON after a failure, since
  // ASSERT can't be used in a function with a result.
  Json manifest_of(const std::vector<std::pair<std::string, std::string>>& entries) {
    EXPECT_FALSE(entries.empty());
    if (entries.empty()) return Json();
    EXPECT_EQ(entries[0].first, "manifest.json");
    auto parsed = parse_json_strict(entries[0].second);
    EXPECT_TRUE(parsed);
    return parsed ? *parsed : Json();
  }

  // The profile is built from the tree, so the tree must be declared before it; `out` needs the
  // tree as well.
  TempTree tree;
  FakeProfile profile{tree};
  fs::path out = tree.path("out/backup.vyr");
};

// Runs the same profile through both methods to show that compression changes the method and the
// data size, but neither the order nor the other header fields.
TEST_F(CreateBackup, ArchiveShapeStoredAndCompressed) {
  profile.install("2024", kShared, kPrivate);
  // One repeated letter, so that the size check for the compressed archive has plenty of room.
  const std::string big(300'000, 'a');
  put("Plugins/a.rb", "puts 1\n");
  put("Plugins/tool/loader.rb", "require 'x'\n");
  put("Plugins/tool/deep/lib/inner.rb", "module X; end\n");
  put("Plugins/中文 扩展/工具 1.rb", "# 中文\n");
  put("Plugins/big.js", big);
  // Holds a CR LF pair and a byte that isn't valid UTF-8: a read or write in text mode would alter
  // it.
  put("Plugins/img.png", std::string("\x89PNG\r\n\x1a\n", 8));
  put("Templates/Arch.skp", "skp");
  put("Styles/SetA/Sub/b.style", "style");
  // Folders without files must leave no trace among the entries.
  tree.mkdir("Roaming/SketchUp/SketchUp 2024/SketchUp/Styles/empty/deeper");

  for (bool compress : {false, true}) {
    SCOPED_TRACE(compress ? "compressed" : "stored");
    // The backup takes its time somewhere between this reading and the one after the run.
    const auto before = zip::dos_date_time(std::chrono::system_clock::now());
    run(request(true, true, true, compress));
    const auto after = zip::dos_date_time(std::chrono::system_clock::now());

    const ParsedZip raw = parse_zip(test::read_file(out));
    const auto entries = read_entries(out);
    const auto names = test::names_of(entries);
    ASSERT_EQ(raw.entries.size(), names.size());

    // Order: the three JSON entries, then Plugins, Templates, Styles, each depth first.
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(std::vector(names.begin(), names.begin() + 3),
              (std::vector<std::string>{"manifest.json", "vyr_private_prefs.json",
                                        "vyr_shared_prefs.json"}));
    const auto plugins = with_prefix(names, "Plugins/");
    const auto templates = with_prefix(names, "Templates/");
    const auto styles = with_prefix(names, "Styles/");
    // Puts the names back together group by group. Equality with the real list means that no group
    // is mixed with another and no entry stands outside the groups.
    std::vector<std::string> expected_order(names.begin(), names.begin() + 3);
    for (const auto* group : {&plugins, &templates, &styles}) {
      expected_order.insert(expected_order.end(), group->begin(), group->end());
    }
    EXPECT_EQ(names, expected_order);
    // Compared as a set because the order of neighbours in a folder isn't fixed here; the
    // depth-first check below covers the rest.
    EXPECT_EQ(std::set(plugins.begin(), plugins.end()),
              (std::set<std::string>{
                  "Plugins/a.rb", "Plugins/tool/loader.rb", "Plugins/tool/deep/lib/inner.rb",
                  "Plugins/中文 扩展/工具 1.rb", "Plugins/big.js", "Plugins/img.png"}));
    EXPECT_EQ(templates, std::vector<std::string>{"Templates/Arch.skp"});
    EXPECT_EQ(styles, std::vector<std::string>{"Styles/SetA/Sub/b.style"});
    expect_depth_first(plugins);

    // Fixed header fields, local and central alike.
    EXPECT_EQ(raw.end_comment_len, 0);
    // ZIP method numbers: 8 is deflate, 0 is stored.
    const std::uint16_t method = compress ? 8 : 0;
    const auto& first = raw.entries.front();
    // DOS times step by two seconds, so a run may cross from one step to the next; either reading
    // will do. The loop below then holds the other entries to the first one's time.
    EXPECT_TRUE((first.time == before.time && first.date == before.date) ||
                (first.time == after.time && first.date == after.date));
    // Local headers back to back from the start, in directory order, with no data
    // descriptor: each entry begins where the one before it ends.
    std::uint64_t next_local = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
      const auto& c = raw.entries[i];
      SCOPED_TRACE(c.name);
      EXPECT_EQ(c.offset, next_local);
      // A local header has 30 fixed bytes, then name, extra field and data. Stored, "Plugins/a.rb"
      // with its 7 bytes takes 30 + 12 + 0 + 7 = 49, and the next entry must begin there.
      next_local = std::uint64_t{c.offset} + 30 + c.l_name.size() + c.l_extra_len + c.l_csize;
      EXPECT_EQ(c.l_name, names[i]);
      EXPECT_EQ(c.name, names[i]);
      EXPECT_EQ(c.l_method, method);
      EXPECT_EQ(c.method, method);
      // The high byte names the system whose attributes follow; 3 is Unix.
      EXPECT_EQ(c.made_by >> 8, 3);
      // The upper half is the Unix mode, octal 100644: a regular file that its owner may write and
      // others may read. It is the same for each entry, whatever the source file's own mode.
      EXPECT_EQ(c.external, 0x81A40000u);
      EXPECT_EQ(c.l_time, first.time);
      EXPECT_EQ(c.l_date, first.date);
      EXPECT_EQ(c.time, first.time);
      EXPECT_EQ(c.date, first.date);
      // Bit 11 marks a name as UTF-8. It is set just where the name needs it, so an archive with
      // ASCII names carries no flags.
      const std::uint16_t utf8 = is_ascii(c.name) ? 0 : 0x800;
      EXPECT_EQ(c.l_flags, utf8);
      EXPECT_EQ(c.flags, utf8);
      EXPECT_EQ(c.l_extra_len, 0);
      EXPECT_EQ(c.extra_len, 0);
      EXPECT_EQ(c.comment_len, 0);
      // Without a data descriptor the local header must itself hold the final checksum and sizes,
      // equal to those in the directory.
      EXPECT_EQ(c.l_crc, c.crc);
      EXPECT_EQ(c.l_csize, c.csize);
      EXPECT_EQ(c.l_usize, c.usize);
      EXPECT_EQ(c.usize, entries[i].second.size());
    }
    // The last entry's data ends exactly where the central directory begins.
    EXPECT_EQ(next_local, raw.end_cd_offset);

    // Contents come back byte for byte.
    const std::map<std::string, std::string> content(entries.begin(), entries.end());
    EXPECT_EQ(content.at("Plugins/big.js"), big);
    EXPECT_EQ(content.at("Plugins/中文 扩展/工具 1.rb"), "# 中文\n");
    EXPECT_EQ(content.at("Plugins/img.png"), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(content.at("Styles/SetA/Sub/b.style"), "style");
    if (compress) {
      // The loop above showed that both lists have the same order, so a position in `names` is
      // good for `raw.entries` too.
      const auto big_at = std::find(names.begin(), names.end(), "Plugins/big.js") - names.begin();
      EXPECT_LT(raw.entries[big_at].csize, big.size() / 10);
    }
  }
}

// Pins the JSON entries to the byte: two-space indent, members in sorted order, Chinese text
// unescaped, no newline at the end.
TEST_F(CreateBackup, JsonEntriesInTheTextForm) {
  profile.install("2024", kShared, kPrivate);
  put("Templates/Arch.skp", "skp");
  BackupRequest r = request(true, true, true);
  r.description = "周一 \"全部\" 备份";
  run(r);
  const auto entries = read_entries(out);
  ASSERT_GE(entries.size(), 3u);

  Json manifest = manifest_of(entries);
  // The one value that changes from run to run. It is checked by its pattern and then set into the
  // expected text; a missing member gives an empty string, which the pattern refuses.
  const std::string created_at = manifest.value("created_at", "");
  EXPECT_TRUE(std::regex_match(
      created_at,
      std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?[+-]\d\d:\d\d)")))
      << created_at;
  // default_template is "Arch.skp" alone, found among the profile's templates although the
  // preference names another user's folder.
  EXPECT_EQ(entries[0].second,
            "{\n"
            "  \"created_at\": \"" +
                created_at +
                "\",\n"
                "  \"creator\": \"Tidewell Sync\",\n"
                "  \"creator_version\": \"" +
                std::string(vedo::kVersion) +
                "\",\n"
                "  \"description\": \"周一 \\\"全部\\\" 备份\",\n"
                "  \"payload\": {\n"
                "    \"default_template\": \"Arch.skp\",\n"
                "    \"env_count\": 5,\n"
                "    \"has_env\": true,\n"
                "    \"has_plugins\": true,\n"
                "    \"has_shortcuts\": true,\n"
                "    \"plugins_count\": 7,\n"
                "    \"shortcuts_count\": 2\n"
                "  },\n"
                "  \"su_version\": \"2024\",\n"
                "  \"version\": \"1.0\"\n"
                "}");
  // "Extensions" is taken whole and sorted, "ext_a" before "ext_b"; of "UI" only the language
  // remains.
  EXPECT_EQ(entries[1].second,
            "{\n"
            "  \"This Computer Only\": {\n"
            "    \"Extensions\": {\n"
            "      \"ext_a\": {\n"
            "        \"on\": true\n"
            "      },\n"
            "      \"ext_b\": 1\n"
            "    },\n"
            "    \"UI\": {\n"
            "      \"Lang\": \"zh-CN\"\n"
            "    }\n"
            "  }\n"
            "}");
  // Both sections are present because shortcuts and environment are both on; the order of array
  // items is kept as it was, only object members are sorted.
  EXPECT_EQ(entries[2].second,
            "{\n"
            "  \"Shared for All Computers\": {\n"
            "    \"Preferences\": {\n"
            "      \"Units\": 4,\n"
            "      \"名称\": \"中文\"\n"
            "    }\n"
            "  },\n"
            "  \"Windows Only\": {\n"
            "    \"Settings\": {\n"
            "      \"Keys\": [\n"
            "        \"Ctrl+A\",\n"
            "        \"\\\"B\\\"\"\n"
            "      ],\n"
            "      \"Num_Shortcuts\": 2\n"
            "    }\n"
            "  }\n"
            "}");
}

// The private payload goes with plugins. The shared one is written for shortcuts or environment,
// each bringing its own section: "Windows Only" for the first, "Shared for All Computers" for the
// second.
TEST_F(CreateBackup, SwitchesDecideEntriesAndPayloadMembers) {
  profile.install("2024", kShared, kPrivate);
  put("Plugins/a.rb");
  put("Templates/Arch.skp");
  put("Styles/s.style");
  struct Case {
    bool plugins, shortcuts, env;
    std::vector<std::string> names;
    std::string shared_members;  // top-level members of the shared payload, joined by ","
  } cases[] = {
      {true,
       true,
       true,
       {"manifest.json", "vyr_private_prefs.json", "vyr_shared_prefs.json", "Plugins/a.rb",
        "Templates/Arch.skp", "Styles/s.style"},
       "Shared for All Computers,Windows Only"},
      {false,
       false,
       true,
       {"manifest.json", "vyr_shared_prefs.json", "Templates/Arch.skp", "Styles/s.style"},
       "Shared for All Computers"},
      {false, true, false, {"manifest.json", "vyr_shared_prefs.json"}, "Windows Only"},
      {true, false, false, {"manifest.json", "vyr_private_prefs.json", "Plugins/a.rb"}, ""},
      {false, false, false, {"manifest.json"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "plugins " << c.plugins << " shortcuts " << c.shortcuts << " env " << c.env);
    // Each round writes to the same path, so it also replaces the archive of the round before.
    run(request(c.plugins, c.shortcuts, c.env));
    const auto entries = read_entries(out);
    EXPECT_EQ(test::names_of(entries), c.names);
    Json manifest = manifest_of(entries);
    Json payload = manifest["payload"];
    EXPECT_EQ(payload["has_plugins"], c.plugins);
    EXPECT_EQ(payload["has_shortcuts"], c.shortcuts);
    EXPECT_EQ(payload["has_env"], c.env);
    // The counts are recorded as passed even for parts that are switched off.
    EXPECT_EQ(payload["plugins_count"], 7);
    EXPECT_EQ(payload["shortcuts_count"], 2);
    EXPECT_EQ(payload["env_count"], 5);
    // The default template is looked up only with the environment.
    EXPECT_EQ(payload.contains("default_template"), c.env);
    // Three switches and three counts make six members; the default template is the seventh.
    EXPECT_EQ(payload.size(), c.env ? 7u : 6u);
    for (const auto& [name, text] : entries) {
      // The cases without a shared entry never get past this line, so their empty `shared_members`
      // is not compared.
      if (name != "vyr_shared_prefs.json") continue;
      std::string members;
      const Json shared = Json::parse(text);
      for (const auto& [key, value] : shared.items()) {
        members += (members.empty() ? "" : ",") + key;
      }
      EXPECT_EQ(members, c.shared_members);
    }
  }
}

// The names are matched at any depth and without regard to case, with or without an ending, but
// only as a whole: "su_sandbox2.rb" and "su_sandbox_extra.rb" stay. "only_builtin" holds nothing
// but built-in items and so vanishes altogether.
TEST_F(CreateBackup, BuiltInExtensionsAreLeftOutInEveryFolder) {
  profile.install("2024");
  put("Plugins/su_sandbox/loader.rb");
  put("Plugins/su_sandbox/sub/deep.rb");
  put("Plugins/su_pcp.rb");
  put("Plugins/SU_Sandbox.RBE");
  put("Plugins/su_sandbox_extra.rb", "kept");
  put("Plugins/su_sandbox2.rb", "kept");
  put("Plugins/tools/su_pcp/readme.txt");
  put("Plugins/tools/keep.txt", "kept");
  put("Plugins/only_builtin/su_dynamiccomponents.rb");
  put("Plugins/only_builtin/Habitat_Analysis_Hub/x.rb");
  put("Templates/su_pcp.skp");
  put("Templates/plain.skp", "kept");
  put("Styles/su_diffusion/a.style");
  run(request(true, false, true));
  const auto names = test::names_of(read_entries(out));
  EXPECT_EQ(
      std::set(names.begin(), names.end()),
      (std::set<std::string>{"manifest.json", "vyr_private_prefs.json", "vyr_shared_prefs.json",
                             "Plugins/su_sandbox_extra.rb", "Plugins/su_sandbox2.rb",
                             "Plugins/tools/keep.txt", "Templates/plain.skp"}));
}

// A link to a folder is not entered, a link to a file counts as that file, and a link whose target
// is gone is passed over without failing the backup.
TEST_F(CreateBackup, EmptyFoldersAndLinksToFoldersGiveNoEntries) {
  profile.install("2024");
  tree.mkdir("Roaming/SketchUp/SketchUp 2024/SketchUp/Plugins/empty/inner");
  tree.mkdir("Roaming/SketchUp/SketchUp 2024/SketchUp/Templates");
  tree.write("outside/folder/x.rb", "outside");
  const fs::path target = tree.write("outside/file.rb", "linked");
  // Creating links may be refused by the system or the user's rights. The first attempt finds that
  // out without throwing and skips the test; the later links may then use the throwing form.
  std::error_code no_links;
  fs::create_directory_symlink(tree.path("outside/folder"), roaming() / "Plugins" / "dir_link",
                               no_links);
  if (no_links) GTEST_SKIP() << "no symbolic links here: " << no_links.message();
  fs::create_symlink(target, roaming() / "Plugins" / "file_link.rb");
  fs::create_symlink(tree.path("outside/gone.rb"), roaming() / "Plugins" / "dangling.rb");
  run(request(true, false, true));
  const auto entries = read_entries(out);
  EXPECT_EQ(test::names_of(entries),
            (std::vector<std::string>{"manifest.json", "vyr_private_prefs.json",
                                      "vyr_shared_prefs.json", "Plugins/file_link.rb"}));
  ASSERT_EQ(entries.size(), 4u);
  // The entry has the link's name but the target's bytes.
  EXPECT_EQ(entries[3].second, "linked");
}

// The inventory's figures are those of the files a backup writes: a link to a
// file counts as that file, a built-in extension counts nowhere.
TEST_F(CreateBackup, TheInventoryMeasuresExactlyTheFilesItWrites) {
  profile.install("2024");
  constexpr std::size_t kMiB = 1024 * 1024;
  // The sizes tell the mistakes apart. What counts is 1 + 2 MiB in Plugins and 1 + 2 MiB in
  // Styles, 6 in total; counting su_sandbox would give 10, counting su_pcp.style 14.
  put("Plugins/mine.bin", std::string(kMiB, 'a'));
  put("Plugins/su_sandbox/big.bin", std::string(4 * kMiB, 'b'));
  put("Styles/mine.style", std::string(kMiB, 'c'));
  put("Styles/su_pcp.style", std::string(8 * kMiB, 'd'));
  const fs::path target = tree.write("outside/linked.bin", std::string(2 * kMiB, 'e'));
  std::error_code no_links;
  fs::create_symlink(target, roaming() / "Plugins" / "linked.bin", no_links);
  if (no_links) GTEST_SKIP() << "no symbolic links here: " << no_links.message();
  fs::create_symlink(target, roaming() / "Styles" / "linked.style");
  run(request(true, false, true));

  std::uint64_t bytes = 0, env_files = 0;
  std::set<std::string> folder_entries;
  for (const auto& [name, content] : read_entries(out)) {
    const bool env_entry = name.starts_with("Styles/") || name.starts_with("Templates/");
    // Leaves out the JSON entries, which are no folder files and not part of the inventory's
    // figures.
    if (!env_entry && !name.starts_with("Plugins/")) continue;
    folder_entries.insert(name);
    bytes += content.size();
    if (env_entry) ++env_files;
  }
  ASSERT_EQ(folder_entries, (std::set<std::string>{"Plugins/mine.bin", "Plugins/linked.bin",
                                                   "Styles/mine.style", "Styles/linked.style"}));
  // The same switches as the request above: plugins and environment, no shortcuts.
  const auto stats = env::calculate_env_size("2024", true, false, true);
  ASSERT_TRUE(stats) << stats.error();
  EXPECT_EQ(stats->env_count, env_files);
  EXPECT_EQ(stats->total_mb, static_cast<double>(bytes / kMiB));
  // With whole MiB the division above drops no remainder, so the comparison doesn't depend on how
  // the inventory rounds.
  EXPECT_EQ(bytes % kMiB, 0u);
}

TEST_F(CreateBackup, ChineseNamesAndSpacesRoundTrip) {
  profile.install("2024");
  const std::vector<std::pair<std::string, std::string>> files = {
      {"Templates/我的 模板/平面 图.skp", "平面"},
      {"Templates/a b/c d.skp", "space"},
      {"Styles/风格 集/草图 风格.style", "草图"},
  };
  for (const auto& [name, content] : files) put(name, content);
  run(request(false, false, true, true));
  const auto entries = read_entries(out);
  std::map<std::string, std::string> got;
  for (const auto& [name, content] : entries) {
    // The JSON entries are the ones without a slash; what remains must be the files put in, no
    // more and no less.
    if (name.find('/') != std::string::npos) got[name] = content;
  }
  EXPECT_EQ(got, (std::map<std::string, std::string>(files.begin(), files.end())));
}

TEST_F(CreateBackup, PreferenceFilesThatAreNotStrictJsonAreLeftOutSilently) {
  // A byte order mark makes both files fail the strict parser. Their payload entries are dropped
  // while the backup succeeds, and since the private file can't be read, no default template is
  // recorded even though Arch.skp exists.
  profile.install("2024", "\xEF\xBB\xBF{\"Windows Only\": {\"Settings\": {}}}",
                  "\xEF\xBB\xBF{\"This Computer Only\": {\"Preferences\": "
                  "{\"DefaultTemplate\": \"Arch.skp\"}}}");
  put("Templates/Arch.skp");
  run(request(true, true, true));
  const auto entries = read_entries(out);
  EXPECT_EQ(test::names_of(entries),
            (std::vector<std::string>{"manifest.json", "Templates/Arch.skp"}));
  EXPECT_FALSE(manifest_of(entries)["payload"].contains("default_template"));
}

// Unlike a file that doesn't parse, a readable one without the section still gives an entry,
// holding the section's name with nothing in it.
TEST_F(CreateBackup, PrivatePreferencesWithoutTheSectionGiveAnEmptyPayload) {
  profile.install("2024", "{}", R"({"Other": {"lang": 1}})");
  run(request(true, false, false));
  const auto entries = read_entries(out);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].first, "vyr_private_prefs.json");
  EXPECT_EQ(entries[1].second, "{\n  \"This Computer Only\": {}\n}");
}

// "Windows Only" is there but has no "Settings", so there is nothing to take. The shared payload
// then has no section names, in contrast to the private one.
TEST_F(CreateBackup, SharedPayloadIsWrittenEvenWhenEmpty) {
  profile.install("2024", R"({"Windows Only": {}})", "{}");
  run(request(false, true, true));
  const auto entries = read_entries(out);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].first, "vyr_shared_prefs.json");
  EXPECT_EQ(entries[1].second, "{}");
}

// A backup of a version that isn't installed would hold only its manifest
// and look like a good one: it is refused and writes nothing.
TEST_F(CreateBackup, VersionThatIsNotInstalledIsRefusedAndWritesNothing) {
  BackupRequest r = request(true, true, true, true);
  r.su_version = "2099";
  {
    // No version is installed at all at this point, which has its own message.
    const auto result = create_backup(r);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "未找到任何已安装的 SketchUp：请先安装 SketchUp 并至少启动一次，再回来操作");
    EXPECT_FALSE(fs::exists(out));
  }
  // With another version present, the message names the missing one instead.
  profile.install("2024");
  const auto result = create_backup(r);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "未找到已安装的 SketchUp 2099");
  EXPECT_FALSE(fs::exists(out));
}

// A backup saved inside a folder it backs up never holds itself, nor the
// archive it replaces there.
TEST_F(CreateBackup, AnOutputInsideABackedUpFolderIsLeftOut) {
  profile.install("2024");
  put("Plugins/a.rb");
  BackupRequest r = request(true, false, false);
  r.output = profile.roaming("2024") / "Plugins" / "备份.vyr";
  // The first round has its temporary file in Plugins when the folder is listed. The second has
  // the finished archive of the first round there as well, and must leave out both.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const auto made = create_backup(r);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(test::names_of(read_entries(r.output)),
              (std::vector<std::string>{"manifest.json", "vyr_private_prefs.json", "Plugins/a.rb"}));
  }
}

// The count is only recorded in the manifest; it doesn't decide whether the folder is archived.
TEST_F(CreateBackup, ZeroPluginsCountStillWritesThePluginFiles) {
  profile.install("2024");
  put("Plugins/a.rb");
  BackupRequest r = request(true, false, false);
  r.plugins_count = 0;
  run(r);
  const auto entries = read_entries(out);
  EXPECT_EQ(test::names_of(entries),
            (std::vector<std::string>{"manifest.json", "vyr_private_prefs.json", "Plugins/a.rb"}));
  EXPECT_EQ(manifest_of(entries)["payload"]["plugins_count"], 0);
}

TEST_F(CreateBackup, MissingDataFoldersFailBeforeAnythingIsCreated) {
  profile.install("2024");
  struct Case {
    const char* variable;
    const char* message;
  } cases[] = {
      {"APPDATA", "无法找到系统 Roaming 目录"},
      {"LOCALAPPDATA", "无法找到系统 Local 目录"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable);
    // Lasts for one round. The second case needs APPDATA back, because the roaming folder is
    // looked up first and would otherwise give its own message.
    vedo::test::EnvOverride unset(c.variable, std::nullopt);
    const auto result = create_backup(request(true, true, true));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.message);
    EXPECT_FALSE(fs::exists(out));
  }
}

// The temporary file is created beside the output and meets the same missing folder. The expected
// text comes from a direct attempt on that path, so the test holds no system wording.
TEST_F(CreateBackup, OutputInAMissingFolderFailsWithTheSystemText) {
  profile.install("2024");
  BackupRequest r = request(true, true, true);
  r.output = tree.path("no such folder/backup.vyr");
  const auto result = create_backup(r);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), platform::File::create(r.output).error());
  EXPECT_FALSE(fs::exists(tree.path("no such folder")));
}

TEST_F(CreateBackup, ExistingFileIsReplaced) {
  profile.install("2024");
  tree.write("out/backup.vyr", std::string(200'000, 'z'));
  run(request(false, false, false));
  EXPECT_EQ(test::names_of(read_entries(out)), std::vector<std::string>{"manifest.json"});
  // The former file had 200,000 bytes. A small result shows that it was replaced as a whole and
  // not written over from the start with its tail left behind.
  EXPECT_LT(fs::file_size(out), 2000u);
}

// A backup that fails part way leaves no partial archive under its name, and
// a file that was there before stays byte for byte. `make_unreadable` spoils one
// template and gives the message the backup must fail with.
void expect_failed_backup_keeps_the_output_folder(
    BackupRequest r, const std::function<std::string(const fs::path&)>& make_unreadable) {
  for (const bool former : {false, true}) {
    SCOPED_TRACE(former ? "over a former archive" : "new name");
    // Each round needs its own tree and profile, because the spoiled template would otherwise
    // carry over into the next one.
    TempTree tree2;
    tree2.mkdir("out");
    FakeProfile profile2(tree2);
    profile2.install("2024");
    tree2.write("Roaming/SketchUp/SketchUp 2024/SketchUp/Plugins/a.rb", "a");
    // Templates come after Plugins, so the backup fails once a.rb has already gone to the writer,
    // not before the archive has been started.
    const fs::path locked =
        tree2.write("Roaming/SketchUp/SketchUp 2024/SketchUp/Templates/locked.skp", "secret");
    tree2.write("Roaming/SketchUp/SketchUp 2024/SketchUp/Styles/s.style", "s");
    const std::string message = make_unreadable(locked);
    r.output = tree2.path("out/backup.vyr");
    // Never read as an archive, only compared byte for byte.
    const std::string former_bytes = "PK\x05\x06 the former archive";
    if (former) tree2.write("out/backup.vyr", former_bytes);
    const auto result = create_backup(r);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), message);
    // Compares the whole folder, so a temporary file left behind would show up as well as a
    // partial archive.
    EXPECT_EQ(vedo::test::snapshot(tree2.path("out")),
              (former ? std::map<std::string, std::string>{{"backup.vyr", former_bytes}}
                      : std::map<std::string, std::string>{}));
  }
}

TEST_F(CreateBackup, UnreadableFileLeavesNoPartialArchiveAndKeepsAFormerFile) {
  // root reads whatever the mode says, and Windows has no unreadable mode
  // (tests/windows locks the file instead); scripts/test.sh runs this again as
  // an unprivileged user when the suite runs as root.
  const fs::path probe = tree.write("probe", "x");
  // Tries it out on a file of its own instead of asking who the user is: what counts is whether a
  // read is really refused.
  fs::permissions(probe, fs::perms::none);
  if (platform::File::open_read(probe)) {
    GTEST_SKIP() << "this user reads files without read permission (root, or Windows)";
  }
  expect_failed_backup_keeps_the_output_folder(request(true, false, true, true),
                                               [](const fs::path& file) {
                                                 // The failure comes when the file is opened. The
                                                 // expected message is taken from an open of the same
                                                 // file, so it fits the system's language.
                                                 fs::permissions(file, fs::perms::none);
                                                 auto opened = platform::File::open_read(file);
                                                 EXPECT_FALSE(opened);
                                                 return opened ? std::string() : opened.error();
                                               });
}

TEST_F(CreateBackup, FailedReadLeavesNoPartialArchiveAndKeepsAFormerFile) {
  // Reading this process's memory at offset 0 fails with an I/O error.
  if (fs::path::preferred_separator != '/' || !fs::exists("/proc/self/mem")) {
    GTEST_SKIP() << "no /proc/self/mem to fail a read with";
  }
  expect_failed_backup_keeps_the_output_folder(
      request(true, false, true, true), [](const fs::path& file) {
        // This link opens without trouble and fails at the first read, so the error comes back
        // through the writer's add_entry, not from the open as in the test above.
        fs::remove(file);
        fs::create_symlink("/proc/self/mem", file);
        return platform::system_error_text(std::error_code(EIO, std::system_category()));
      });
}

TEST_F(CreateBackup, ReportsProgressForEachFolderFileOfTheTotalsListedFirst) {
  profile.install("2024");
  put("Plugins/a.rb", "12345");
  put("Templates/t.skp", "123");
  put("Styles/s/s.style", "1");
  std::vector<BackupProgress> seen;
  // The callback runs on the thread that called create_backup, so the vector needs no lock.
  const auto result =
      create_backup(request(true, true, true), [&](const BackupProgress& p) { seen.push_back(p); });
  ASSERT_TRUE(result) << result.error();
  // The totals come before the first file; then one report per file.
  ASSERT_EQ(seen.size(), 4u);
  // Running sums in archive order: 5 bytes from Plugins, then 3 from Templates, then 1 from Styles
  // give 5, 8 and 9. The JSON entries are not reported.
  const std::pair<std::uint64_t, std::uint64_t> expected[] = {{0, 0}, {1, 5}, {2, 8}, {3, 9}};
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].files, expected[i].first);
    EXPECT_EQ(seen[i].bytes, expected[i].second);
    EXPECT_EQ(seen[i].files_total, 3u);
    EXPECT_EQ(seen[i].bytes_total, 9u);
  }
}

// The environment is off, so the 3 bytes of t.skp are missing from the totals: 5 + 2 = 7.
// Shortcuts are on but add only a JSON entry, which isn't counted.
TEST_F(CreateBackup, ReportsTotalsOfOnlyTheChosenFolders) {
  profile.install("2024");
  put("Plugins/a.rb", "12345");
  put("Plugins/b/c.rb", "12");
  put("Templates/t.skp", "123");
  std::vector<BackupProgress> seen;
  const auto result = create_backup(request(true, true, false),
                                    [&](const BackupProgress& p) { seen.push_back(p); });
  ASSERT_TRUE(result) << result.error();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().files, 2u);
  EXPECT_EQ(seen.back().files_total, 2u);
  EXPECT_EQ(seen.back().bytes, seen.back().bytes_total);
  EXPECT_EQ(seen.back().bytes_total, 7u);
}

// Files of every size around the writer's batch and piece limits, some that
// compress and some that don't, through each way the writer can run: every
// entry must hold exactly its file, whatever buffer carried it.
TEST_F(CreateBackup, FilesOfEverySizeRoundTripThroughEachWriterSetting) {
  constexpr std::size_t kKiB = 1024, kMiB = 1024 * 1024;
  // Besides empty and tiny files, values just below and above 128 KiB and 1 MiB, and some of
  // several MiB that can't pass in one small buffer.
  const std::size_t sizes[] = {
      0,        1,    100,      128 * kKiB - 1, 128 * kKiB + 1, 700 * kKiB, 900 * kKiB,
      kMiB - 1, kMiB, kMiB + 1, 3 * kMiB,       8 * kMiB + 1,   17 * kMiB};
  std::map<std::string, std::string> files;
  std::uint32_t seed = 12345;
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    std::string bytes(sizes[i], '\0');
    for (std::size_t j = 0; j < bytes.size(); ++j) {
      // A simple generator with a fixed seed, so a failure can be repeated with the same bytes.
      // The unsigned product wraps around, which is well defined.
      seed = seed * 1103515245 + 12345;
      // Odd files are noise, even ones text-like, so both encoder paths run.
      bytes[j] = i % 2 ? static_cast<char>(seed >> 24) : "abc def\n"[(seed >> 16) % 8];
    }
    // Files 1, 5 and 9 get the ".png" name. They are odd and so hold noise, as a real image would;
    // the other odd files hold noise under a plain name.
    const std::string name = "f" + std::to_string(i) + (i % 4 == 1 ? ".png" : ".bin");
    files["Plugins/" + name] = bytes;
    put("Plugins/" + name, bytes);
  }
  struct Case {
    const char* name;
    zip::WriterSettings settings;
  };
  zip::WriterSettings none, tight;
  // With no workers, the writer has to get by without compressor threads.
  none.worker_threads = 0;
  tight.max_bytes_in_flight = 256 * kKiB;  // every entry waits for the ones before it
  const Case cases[] = {{"defaults", {}}, {"no worker threads", none}, {"tight budget", tight}};
  for (const auto& c : cases) {
    for (const auto method : {zip::Method::stored, zip::Method::deflate}) {
      SCOPED_TRACE(std::string(c.name) +
                   (method == zip::Method::stored ? ", stored" : ", deflate"));
      {
        // The block ends the writer's life before the archive is read back.
        auto file = platform::File::create(out);
        ASSERT_TRUE(file) << file.error();
        zip::Writer writer(std::move(*file), c.settings);
        const zip::EntryOptions options{.method = method, .level = 2, .modified = {}};
        // Called directly instead of through create_backup, which offers no writer settings. The
        // archive therefore holds the 13 Plugins files and no JSON entries.
        auto added = add_folder_to_archive(writer, roaming() / "Plugins", "Plugins", options);
        ASSERT_TRUE(added) << added.error();
        auto finished = writer.finish();
        ASSERT_TRUE(finished) << finished.error();
      }
      const auto entries = read_entries(out);
      ASSERT_EQ(entries.size(), files.size());
      for (const auto& [name, bytes] : entries) {
        // Must come before files[name], which would add an empty file for an unknown name.
        ASSERT_TRUE(files.contains(name)) << name;
        // Compared inside EXPECT_TRUE so that a mismatch prints the two sizes and not megabytes of
        // content.
        EXPECT_TRUE(bytes == files[name])
            << name << ": " << bytes.size() << " bytes instead of " << files[name].size();
      }
      for (const auto& central : parse_zip(test::read_file(out)).entries) {
        // Holds for the empty file and for noise too: an entry keeps the requested method even
        // where deflate gains nothing.
        EXPECT_EQ(central.method, static_cast<std::uint16_t>(method)) << central.name;
      }
    }
  }
}

}  // namespace
}  // namespace vedo::archive
