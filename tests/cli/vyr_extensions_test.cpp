// Extensions one by one through `vyr`, as a user runs it: listing them, backing
// up and restoring chosen ones, keeping the target's own, and the plan's
// comparison with the target.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "archive_kit.h"
#include "core/json.h"
#include "core/text.h"
#include "run_vyr.h"
#include "temp_tree.h"

namespace vedo {
namespace {

namespace fs = std::filesystem;
using test::output_json;
using test::run_vyr;
using test::Snapshot;

// Builds the Ruby text a root loader registers itself with. The values are placed between single
// quotes without escaping, so they must not contain one. The loader path "a/main" is what ties
// a.rb to the folder a, and the fixed creator is the author the listing test looks for.
std::string registration(std::string_view name, std::string_view loader, std::string_view version) {
  return "e = SketchupExtension.new('" + std::string(name) + "', '" + std::string(loader) +
         "')\ne.version = '" + std::string(version) + "'\ne.creator = 'Maker'\n";
}

// The target's items: "a.rb" (older than the archive's, with a file the
// archive's copy no longer has), "keep.rb" and "old.txt" (the target's
// own), "x.rb" (newer than the archive's), and a built-in.
const Snapshot kTarget = {
    {"a.rb", registration("Alpha", "a/main", "1.0")},
    {"a/main.rb", "alpha 1"},
    {"a/stale.rb", "left from 1.0"},
    {"keep.rb", registration("Keeper", "keep/main", "3.1")},
    {"keep/main.rb", "keeper"},
    {"keep/data/deep.bin", std::string(100, 'k')},
    {"old.txt", "target's own note"},
    {"x.rb", registration("Xeno", "x/main", "2.0")},
    {"x/main.rb", "xeno 2"},
    {"su_sandbox.rb", "SketchUp's own"},
};
// The archive's items: a newer Alpha, a new native Beta, an older Xeno,
// a loose script, and a built-in that never comes back.
const Snapshot kOffered = {
    {"a.rb", registration("Alpha", "a/main", "2.0")},
    {"a/main.rb", "alpha 2"},
    {"b.rb", registration("Beta", "b/main", "0.9")},
    {"b/main.rb", "beta"},
    {"b/bin/beta.so", std::string(64, 's')},
    {"x.rb", registration("Xeno", "x/main", "1.5")},
    {"x/main.rb", "xeno 1.5"},
    {"tool.rb", "puts 'tool'\n"},
    {"su_sandbox.rb", "archived built-in"},
};

// A target SketchUp 2024 whose Plugins folder holds a few items of its own,
// and the archive (from SketchUp 2019) that is restored into it.
struct Fixture : test::VyrFixture {
  // The base constructor has already set roaming when this initializer runs.
  fs::path plugins = roaming / "Plugins";

  Fixture() {
    // The base installs 2024, the target of each restore here; 2019 is the version the archive's
    // manifest names.
    profile.install("2019");
    // put writes below the 2024 roaming folder, so the 2019 profile gets none of these files.
    for (const auto& [name, content] : kTarget) put("Plugins/" + name, content);
    test::Files entries = {
        {"manifest.json",
         R"({"su_version":"2019","payload":{"has_plugins":true,"has_env":false}})"}};
    // The built-in su_sandbox.rb goes into the archive too, with other content than the target's,
    // so a test can tell whether it was restored.
    for (const auto& [name, content] : kOffered) entries.push_back({"Plugins/" + name, content});
    test::write_zip(archive, entries, true);
  }

  // Paths are relative to Plugins, like the keys of kTarget and kOffered, so the maps compare
  // directly.
  Snapshot plugin_files() const { return test::tree_of(plugins); }

  // `from` with only the names given, each under its own name.
  static Snapshot only(const Snapshot& from, const std::vector<std::string>& tops) {
    Snapshot out;
    for (const auto& [name, content] : from) {
      // The part before the first slash, or the whole name when there is none: "a/main.rb" gives
      // "a" and "a.rb" gives "a.rb". An extension therefore needs both its loader and its folder
      // in tops.
      const std::string top = name.substr(0, name.find('/'));
      for (const auto& t : tops) {
        // The comparison is exact, including case, unlike the ids given to vyr. A name that
        // matches nothing adds nothing, so a misspelt one makes the expected set smaller without
        // notice.
        if (top == t) out[name] = content;
      }
    }
    return out;
  }
};

// Where both hold a path, the content from b wins. The first map is taken by value, so the
// caller's stays as it was.
Snapshot merged(Snapshot a, const Snapshot& b) {
  for (const auto& [k, v] : b) a[k] = v;
  return a;
}

TEST(VyrExtensions, ListsAVersionAndAnArchive) {
  Fixture f;
  const auto table = run_vyr(f.tree, {"extensions", "2024"});
  ASSERT_EQ(table.exit_code, 0) << table.err;
  EXPECT_EQ(table.err, "");
  // A header, one line per item in name order, and the closing line.
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < table.out.size();) {
    const auto end = table.out.find('\n', start);
    lines.push_back(table.out.substr(start, end - start));
    start = end + 1;
  }
  // Five items between the header and the closing line. An ASSERT, because the lines are indexed
  // below.
  ASSERT_EQ(lines.size(), 7u) << table.out;
  EXPECT_TRUE(lines[0].starts_with("名称")) << lines[0];
  for (const std::string column : {"版本", "作者", "文件数", "大小", "标记", "ID"}) {
    EXPECT_NE(lines[0].find(column), std::string::npos) << column;
  }
  EXPECT_TRUE(lines[1].starts_with("Alpha ")) << lines[1];
  EXPECT_NE(lines[1].find("1.0"), std::string::npos);
  EXPECT_NE(lines[1].find("Maker"), std::string::npos);
  // The id is the last column, so it ends the line.
  EXPECT_TRUE(lines[1].ends_with("a.rb")) << lines[1];
  // The order ignores case: Xeno comes after old.txt and su_sandbox, where a plain byte order
  // would put its capital X first.
  EXPECT_TRUE(lines[2].starts_with("Keeper ")) << lines[2];
  EXPECT_TRUE(lines[3].starts_with("old.txt ")) << lines[3];
  // old.txt is no Ruby file and registers nothing, so it is listed under its file name as an other
  // file.
  EXPECT_NE(lines[3].find("其他文件"), std::string::npos) << lines[3];
  // The built-in's text registers no extension either; its name is the file name without ".rb".
  EXPECT_TRUE(lines[4].starts_with("su_sandbox ")) << lines[4];
  EXPECT_NE(lines[4].find("内置"), std::string::npos) << lines[4];
  EXPECT_TRUE(lines[5].starts_with("Xeno ")) << lines[5];
  EXPECT_TRUE(lines[6].starts_with("共 5 项，其中 1 项是 SketchUp 内置扩展")) << lines[6];
  // The columns line up: "版本" starts where each version does.
  const auto column = [](const std::string& line, std::string_view text) {
    // Counts screen columns, not bytes, because the header is Chinese and the rows are mostly
    // ASCII.
    std::size_t width = 0;
    for (const char c : line.substr(0, line.find(text))) {
      const auto byte = static_cast<unsigned char>(c);
      // An ASCII byte is one column, the first byte of a sequence of three or more is two, and the
      // bytes that continue it add nothing. "名称" is 6 bytes in UTF-8 and comes to 4 columns.
      width += byte < 0x80 ? 1 : byte >= 0xE0 ? 2 : 0;
    }
    return width;
  };
  // Two rows with names of different length, Alpha and Keeper, so a column that merely followed
  // the name would not pass both.
  EXPECT_EQ(column(lines[0], "版本"), column(lines[1], "1.0"));
  EXPECT_EQ(column(lines[0], "版本"), column(lines[2], "3.1"));

  // The same command takes an archive path in place of a version.
  const auto json = run_vyr(f.tree, {"extensions", path_to_utf8(f.archive), "--json"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  const Json items = output_json(json);
  std::vector<std::string> ids;
  for (const auto& item : items) ids.push_back(item.at("id").get<std::string>());
  // The built-in is listed although a restore leaves it out. The indexes below follow this order.
  EXPECT_EQ(ids, (std::vector<std::string>{"a.rb", "b.rb", "su_sandbox.rb", "tool.rb", "x.rb"}));
  EXPECT_EQ(items[1].at("native"), true);
  EXPECT_EQ(items[1].at("files"), 3);
  EXPECT_EQ(items[1].at("version"), "0.9");
  EXPECT_EQ(items[2].at("builtin"), true);
  // tool.rb is Ruby but registers no extension, so it counts as a script.
  EXPECT_EQ(items[3].at("kind"), "script");

  // A bare year is looked up among the installed versions, while a name ending in .vyr is opened
  // as an archive, so the two fail with different messages.
  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::string err;
  } failures[] = {
      {{"extensions", "2023"}, 1, "列出扩展失败: 未找到已安装的 SketchUp 2023\n"},
      {{"extensions", "missing.vyr"}, 1, "列出扩展失败: 无法打开档案: "},
      {{"extensions"}, 2, "参数错误: "},
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(c.args.back());
    const auto run = run_vyr(f.tree, c.args);
    test::expect_refused(run, c.exit_code, c.err);
  }
}

TEST(VyrExtensions, BackupWithOnlyHoldsExactlyThoseItems) {
  Fixture f;
  const fs::path out = f.tree.path("chosen.vyr");
  // Ids compare as Windows compares names.
  const auto run = run_vyr(f.tree, {"backup", "2024", "-o", path_to_utf8(out), "--only", "A.RB",
                                    "--only", "old.txt", "--no-env", "--no-shortcuts"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  Snapshot plugins;
  // Optional, so that an archive without a manifest fails the ASSERT below instead of being read
  // as an empty one.
  std::optional<Json> manifest;
  for (const auto& [name, data] : test::read_entries(out)) {
    // Drops the 8 characters of "Plugins/", so the names match the keys of kTarget.
    if (name.starts_with("Plugins/")) plugins[name.substr(8)] = data;
    if (name == "manifest.json") manifest = Json::parse(data);
  }
  // Naming a.rb alone brings its folder along, with stale.rb in it. Since the maps must be equal,
  // an item that was not asked for fails the test as well.
  EXPECT_EQ(plugins, Fixture::only(kTarget, {"a", "a.rb", "old.txt"}));
  ASSERT_TRUE(manifest);
  // One root loader was written.
  EXPECT_EQ(manifest->at("payload").at("plugins_count"), 1);

  const struct {
    std::string name;
    std::vector<std::string> extra;
    int exit_code;
    std::string err;
  } refusals[] = {
      {"unknown id", {"--only", "a.rb", "--only", "zz.rb"}, 1, "备份失败: 找不到扩展: zz.rb\n"},
      {"built-in", {"--only", "su_sandbox.rb"}, 1, "备份失败: SketchUp 内置扩展不能选择: su_sandbox.rb\n"},
      {"with --no-plugins",
       {"--only", "a.rb", "--no-plugins"},
       2,
       "参数错误: 选项不能同时使用: "},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.name);
    // The same path serves each case; this works because no refused run may leave a file there.
    const fs::path refused = f.tree.path("refused.vyr");
    std::vector<std::string> args = {"backup", "2024", "-o", path_to_utf8(refused)};
    // The options under test are added to a command that would otherwise succeed, so the refusal
    // can be put down to them.
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const auto r = run_vyr(f.tree, args);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
    EXPECT_FALSE(fs::exists(refused));
    std::vector<std::string> left;
    // Looks for a partly written archive too: no file in the tree's root whose name starts with
    // "refused" may remain, whatever its ending.
    for (const auto& e : fs::directory_iterator(f.tree.root())) {
      if (path_to_utf8(e.path().filename()).starts_with("refused")) left.push_back(path_to_utf8(e.path()));
    }
    EXPECT_EQ(left, std::vector<std::string>{});
  }
}

TEST(VyrExtensions, RestoreChosenItemsKeepingOrReplacingTheRest) {
  // The target's own text, not the archive's "archived built-in". Adding it to each expected
  // result shows that a restore neither removes the built-in nor overwrites it.
  const Snapshot builtin = {{"su_sandbox.rb", "SketchUp's own"}};
  // Keeping others protects the items the archive does not bring, not newer versions: with all
  // items restored, the archive's Xeno 1.5 replaces the target's 2.0. The "B.rb" of the first case
  // again relies on ids ignoring case.
  const struct {
    std::string name;
    std::vector<std::string> options;
    Snapshot expected;
  } cases[] = {
      // The target's other items stay byte for byte; each chosen item
      // replaces the target's whole (a/stale.rb goes with the old Alpha).
      {"keep others",
       {"--only", "a.rb", "--only", "B.rb", "--keep-others"},
       merged(merged(Fixture::only(kTarget, {"keep.rb", "keep", "old.txt", "x.rb", "x"}),
                     Fixture::only(kOffered, {"a.rb", "a", "b.rb", "b"})),
              builtin)},
      // Every archive item added, none of the target's lost but those the
      // archive replaces.
      {"keep others, all items",
       {"--keep-others"},
       merged(merged(Fixture::only(kTarget, {"keep.rb", "keep", "old.txt"}),
                     Fixture::only(kOffered, {"a.rb", "a", "b.rb", "b", "x.rb", "x", "tool.rb"})),
              builtin)},
      // Replace mode: the new Plugins holds the chosen items and the built-ins.
      {"replace with only", {"--only", "x.rb"}, merged(Fixture::only(kOffered, {"x.rb", "x"}), builtin)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A restore changes the profile, so each case starts from its own.
    Fixture f;
    std::vector<std::string> args = {"restore", path_to_utf8(f.archive), "2024"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto run = run_vyr(f.tree, args);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "环境部署完毕\n");
    // Compares every path and its content, so leftovers of a replaced item fail here just as
    // missing files do.
    EXPECT_EQ(f.plugin_files(), c.expected);
    std::vector<std::string> left;
    // The folder beside Plugins is searched: after a successful restore no entry with "_vyrbak_"
    // in its name may remain.
    for (const auto& e : fs::directory_iterator(f.roaming)) {
      const std::string name = path_to_utf8(e.path().filename());
      if (name.find("_vyrbak_") != std::string::npos) left.push_back(name);
    }
    EXPECT_EQ(left, std::vector<std::string>{});
  }
}

TEST(VyrExtensions, UnknownIdsAndLegacyArchivesAreRefusedWithNothingChanged) {
  Fixture f;
  const fs::path legacy = f.tree.path("legacy.vyr");
  // metadata.json with a sketchup_version, and no manifest.json, is what makes this a legacy
  // archive.
  test::write_zip(legacy, {{"metadata.json", R"({"sketchup_version":"2019"})"},
                           {"Plugins/a.rb", "old"}});
  // Ids are looked up in the archive and not in the target: keep.rb is refused although the target
  // has it. In that case a.rb, which is valid, must not be restored either. The refused restores
  // end by saying that nothing was changed, which the plans have no need to say.
  const struct {
    std::string name;
    std::vector<std::string> args;
    int exit_code;
    std::string err;
  } cases[] = {
      {"restore of an id the archive lacks",
       {"restore", path_to_utf8(f.archive), "2024", "--only", "a.rb", "--only", "keep.rb"},
       1,
       "恢复失败: 找不到扩展: keep.rb；未做任何更改\n"},
      {"restore of a built-in",
       {"restore", path_to_utf8(f.archive), "2024", "--only", "su_sandbox.rb", "--keep-others"},
       1,
       "恢复失败: SketchUp 内置扩展不能选择: su_sandbox.rb；未做任何更改\n"},
      {"plan of an id the archive lacks",
       {"plan", path_to_utf8(f.archive), "2024", "--only", "nope.rb"},
       1,
       "制定恢复计划失败: 找不到扩展: nope.rb\n"},
      {"legacy restore with a choice",
       {"restore", path_to_utf8(legacy), "2024", "--keep-others"},
       1,
       "恢复失败: 旧版档案只能整体恢复插件，不能按扩展选择，也不能保留已有扩展；未做任何更改\n"},
      {"legacy plan with a choice",
       {"plan", path_to_utf8(legacy), "2024", "--only", "a.rb"},
       1,
       "制定恢复计划失败: 旧版档案只能整体恢复插件，不能按扩展选择，也不能保留已有扩展\n"},
      {"restore --only with --no-plugins",
       {"restore", path_to_utf8(f.archive), "2024", "--no-plugins", "--keep-others"},
       2,
       "参数错误: 选项不能同时使用: "},
  };
  // One fixture is enough for the whole table, since no case may change it. A case that did would
  // also fail those after it.
  const Snapshot before = f.profile_files();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = run_vyr(f.tree, c.args);
    test::expect_refused(run, c.exit_code, c.err);
    EXPECT_EQ(f.profile_files(), before);
    // The fake tools record their calls, so this shows that curl was not started by a refused run.
    EXPECT_TRUE(f.tools.calls("curl").empty());
  }
}

TEST(VyrExtensions, PlanComparesEachItemWithTheTarget) {
  Fixture f;
  // Compared once after the loop; the plans share one fixture and none of them may change it.
  const Snapshot before = f.profile_files();
  // removed lists whole items and removed_files single files, and the two can differ. In the first
  // case Alpha is updated and so not removed, yet a/stale.rb goes, because the archive's copy of
  // Alpha lacks it. Under --keep-others both lists are empty here, as neither Xeno nor Beta drops
  // a file.
  const struct {
    std::string name;
    std::vector<std::string> options;
    bool keep_others;
    std::map<std::string, std::string> comparisons;  // id -> comparison
    std::vector<std::string> removed;
    std::vector<std::string> removed_files;          // Plugins files the plan lists as removed
  } cases[] = {
      {"replace all",
       {},
       false,
       {{"a.rb", "newer"}, {"b.rb", "new"}, {"tool.rb", "new"}, {"x.rb", "older"}},
       {"keep.rb", "old.txt"},
       {"a/stale.rb", "keep.rb", "keep/data/deep.bin", "keep/main.rb", "old.txt"}},
      {"keep others, two items",
       {"--only", "x.rb", "--only", "b.rb", "--keep-others"},
       true,
       {{"b.rb", "new"}, {"x.rb", "older"}},
       {},
       {}},
      {"replace, one item",
       {"--only", "a.rb"},
       false,
       {{"a.rb", "newer"}},
       {"keep.rb", "old.txt", "x.rb"},
       {"a/stale.rb", "keep.rb", "keep/data/deep.bin", "keep/main.rb", "old.txt", "x.rb", "x/main.rb"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"plan", path_to_utf8(f.archive), "2024", "--json"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto run = run_vyr(f.tree, args);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const Json plan = output_json(run);
    EXPECT_EQ(plan.at("keep_other_extensions"), c.keep_others);
    // Collected into a map, so the order of the items is not checked here; the removed ones below
    // are compared in order.
    std::map<std::string, std::string> comparisons;
    for (const auto& e : plan.at("extensions")) comparisons[e.at("id").get<std::string>()] = e.at("comparison").get<std::string>();
    EXPECT_EQ(comparisons, c.comparisons);
    std::vector<std::string> removed;
    for (const auto& r : plan.at("removed_extensions")) removed.push_back(r.at("id").get<std::string>());
    EXPECT_EQ(removed, c.removed);
    const Json& folder = plan.at("folders").at(0);
    EXPECT_EQ(folder.at("name"), "Plugins");
    // The count covers all removed files, even those the loop below does not look at.
    EXPECT_EQ(folder.at("removed").at("count"), c.removed_files.size());
    for (std::size_t i = 0; i < std::min<std::size_t>(5, c.removed_files.size()); ++i) {
      EXPECT_EQ(folder.at("removed").at("first").at(i), c.removed_files[i]);
    }
  }
  EXPECT_EQ(f.profile_files(), before);

  // The whole item records and the warnings of one plan.
  const auto run = run_vyr(f.tree, {"plan", path_to_utf8(f.archive), "2024", "--json", "--only",
                                    "x.rb", "--only", "b.rb", "--only", "a.rb"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const Json plan = output_json(run);
  // a.rb comes first although it was asked for last, so the items follow their ids and not the
  // options. The size is the loader's text plus the 7 bytes of "alpha 2" in a/main.rb; the length
  // of the registration is computed, so editing that helper does not break this.
  EXPECT_EQ(plan.at("extensions").at(0),
            Json::parse(R"({"id":"a.rb","name":"Alpha","kind":"extension","version":"2.0",
              "target_version":"1.0","comparison":"newer","native":false,"files":2,"bytes":)" +
                        std::to_string(registration("Alpha", "a/main", "2.0").size() + 7) + "}"));
  // The target has no Beta, so there is no version to compare with: the key is present and null.
  EXPECT_EQ(plan.at("extensions").at(1).at("target_version"), nullptr);
  EXPECT_EQ(plan.at("extensions").at(1).at("native"), true);
  std::vector<std::pair<std::string, std::string>> warnings;
  for (const auto& w : plan.at("warnings")) {
    // Other kinds of warning are passed over, so a new one does not break this test.
    if (w.at("kind") == "older_extension" || w.at("kind") == "native_other_ruby") {
      warnings.emplace_back(w.at("kind").get<std::string>(), w.at("message").get<std::string>());
    }
  }
  // One warning for each cause: Beta is the one chosen item with native code, and Xeno the one
  // older than the target's. The SketchUp 2019 in the first message is the version from the
  // archive's manifest.
  EXPECT_EQ(warnings, (std::vector<std::pair<std::string, std::string>>{
                          {"native_other_ruby",
                           "扩展「Beta」含有原生代码，为 SketchUp 2019（Ruby 2.5）编译，在 SketchUp "
                           "2024（Ruby 3.2）中可能无法加载"},
                          {"older_extension",
                           "扩展「Xeno」: 档案中的版本 1.5 比目标中已有的 2.0 旧，恢复后将以旧版本替换"},
                      }));

  // The same plan in words.
  const auto text = run_vyr(f.tree, {"plan", path_to_utf8(f.archive), "2024", "--only", "x.rb",
                                     "--only", "b.rb", "--keep-others"});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  // The heading states the mode, and each line gives the comparison before the name; the target's
  // version is added for Xeno, where there is one to compare with.
  for (const std::string line : {"扩展（保留目标已有的扩展，只添加所选）:\n",
                                 "  新增  Beta 0.9 [原生代码]\n", "  较旧  Xeno 1.5（目标中为 2.0）\n"}) {
    EXPECT_NE(text.out.find(line), std::string::npos) << line << "\n" << text.out;
  }
  // With --keep-others no item is removed, so the heading for removed extensions must be absent
  // and not followed by an empty list.
  EXPECT_EQ(text.out.find("将删除的扩展"), std::string::npos) << text.out;
}

}  // namespace
}  // namespace vedo
