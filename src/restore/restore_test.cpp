/*
 * Runs execute_restore against temporary profile trees and compares folders, preference files and
 * messages with what each case expects. Archives come from create_backup where the whole round
 * trip matters, and are written entry by entry where a case needs odd or damaged content. Refusals
 * are judged by a snapshot of the whole tree taken just before the call, so a stray file anywhere
 * below the root fails the test. The data folders are found through environment variables, so a
 * test must set those up before it builds a Version.
 */
#include "restore/restore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "archive/backup.h"
#include "archive_kit.h"
#include "core/json.h"
#include "core/text.h"
#include "environment/versions.h"
#include "progress_check.h"
#include "restore_kit.h"
#include "vedo/version.h"

namespace vedo::restore {
namespace {

namespace fs = std::filesystem;
using test::RawEntry;
using test::tree_of;
using test::write_raw_zip;
using test::write_zip;
using vedo::test::EnvOverride;
using vedo::test::FakeProfile;
using vedo::test::read_file;
using vedo::test::TempTree;
using Snapshot = std::map<std::string, std::string>;

using test::kNoPackage;

// Looks at the link itself and not at its target, so a dangling link still counts as present.
bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// EXPECT_TRUE does not stop the test, so an unreadable file yields a default Json. The caller's
// comparison can then fail normally instead of dereferencing an empty result.
Json parse_file(const fs::path& file) {
  auto value = parse_json_strict(read_file(file));
  EXPECT_TRUE(value) << file;
  return value ? *value : Json();
}

// Existing files are overwritten, which lets a test replace one preference file after fill_target.
// Binary mode keeps line ends and odd bytes exactly as given.
void write_files(const fs::path& root,
                 const std::vector<std::pair<std::string, std::string>>& files) {
  for (const auto& [rel, content] : files) {
    fs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel, std::ios::binary) << content;
  }
}

// A version's two data folders below the APPDATA and LOCALAPPDATA in force.
struct Version {
  // Both paths are resolved once, at construction, and dereferenced unchecked: APPDATA and
  // LOCALAPPDATA must be set by then. Later changes to the variables do not move them.
  fs::path roaming, local;
  Version(std::string_view name)
      : roaming(*env::su_roaming_dir(name)), local(*env::su_local_dir(name)) {}
};

// A source version worth backing up, built-in extensions included.
void fill_source(const Version& v) {
  // The top-level "Other" is there to be left behind: the round trip expects Settings and the
  // shared Preferences to arrive, but not this member.
  const Json shared = {{"Windows Only", {{"Settings", {{"Num_Shortcuts", 2}, {"S0", "Ctrl+K"}}}}},
                       {"Shared for All Computers", {{"Preferences", {{"Units", "mm"}}}}},
                       {"Other", 1}};
  // Here "File Locations" and the "Other" preference must not travel. DefaultTemplate23 names a
  // path on another machine; what has to survive is its file name, My.skp, which the Templates
  // folder below really holds.
  const Json priv = {{"This Computer Only",
                      {{"Extensions", {{"my_tool", {{"loaded", true}}}}},
                       {"Preferences",
                        {{"DefaultTemplate23", "C:\\Users\\x\\Templates\\My.skp"},
                         {"LanguageCode", "zh-CN"},
                         {"Other", 1}}},
                       {"File Locations", {{"a", 1}}}}}};
  // The length is given because the data starts with a zero byte; without it the string would be
  // empty. The 9 bytes also include invalid UTF-8 and a CR LF pair, so any text conversion on the
  // way would show.
  const std::string binary("\x00\x01\xFF\xFEpng\r\n", 9);
  write_files(v.local, {{"PrivatePreferences.json", write_json(priv)}});
  write_files(v.roaming, {
                             {"SharedPreferences.json", write_json(shared)},
                             {"Plugins/my_tool.rb", "require 'my_tool/loader'"},
                             {"Plugins/my_tool/loader.rb", "# loader"},
                             {"Plugins/my_tool/icons/i.png", binary},
                             {"Plugins/su_sandbox.rb", "builtin"},
                             {"Plugins/su_sandbox/x.rb", "builtin"},
                             {"Templates/My.skp", std::string(70000, 't')},
                             {"Templates/Sub/t.skp", "sub template"},
                             {"Styles/a.style", "style a"},
                             {"Styles/SetA/Sub/b.style", "style b"},
                         });
}

// The keys are deliberately out of order, "Zeta" before "Windows Only", so a file that was parsed
// and written again differs in its bytes from one left alone. Tests rely on this to tell
// "unchanged" from "rewritten with equal values".
const std::string kTargetShared =
    "{\"Zeta\": true, \"Windows Only\": {\"Settings\": {\"old\": 1}, \"Keep\": 2}}";
// MainWindow belongs to no restored section and must outlive a merge. old_ext and Keep show
// whether Extensions and Preferences were replaced or left.
const std::string kTargetPrivate =
    "{\"This Computer Only\": {\"MainWindow\": {\"x\": 1}, \"Extensions\": "
    "{\"old_ext\": {}}, \"Preferences\": {\"Keep\": \"yes\", \"LanguageCode\": \"en\"}}}";

// Each folder holds an "old" file that no archive here contains, so a folder that was merged
// instead of replaced is noticed. su_sandbox.rb has other content than in fill_source, which shows
// whose copy ended up in Plugins.
void fill_target(const Version& v) {
  write_files(v.local, {{"PrivatePreferences.json", kTargetPrivate}});
  write_files(v.roaming, {{"SharedPreferences.json", kTargetShared},
                          {"Plugins/old.rb", "old"},
                          {"Plugins/su_sandbox.rb", "old builtin"},
                          {"Templates/old.skp", "old"},
                          {"Styles/old.style", "old"}});
}

// Names are relative to the folder, so the prefix catches both su_sandbox.rb and su_sandbox/x.rb.
Snapshot without_builtins(Snapshot files) {
  std::erase_if(files, [](const auto& f) { return f.first.starts_with("su_sandbox"); });
  return files;
}

// What the target's Plugins holds of SketchUp's own: it stays through a restore.
const Snapshot kTargetBuiltins = {{"su_sandbox.rb", "old builtin"}};

// A map's insert does not overwrite. If the input still held the source's su_sandbox.rb, that copy
// would win, so a source tree goes through without_builtins first.
Snapshot with_target_builtins(Snapshot files) {
  files.insert(kTargetBuiltins.begin(), kTargetBuiltins.end());
  return files;
}

// The member name ends in the last two characters of the target version, so "2024 Beta" gives
// "ta". The last case puts backslashes into the data folder's name to check that the stored
// template path comes out with forward slashes only.
TEST(RestoreCurrent, BackupOfOneVersionRestoredIntoAnother) {
  const struct {
    std::string target;
    std::string appdata;  // folder name below the temp tree
    bool compress;
    std::string member;
  } cases[] = {
      {"2024", "Roaming", false, "DefaultTemplate24"},
      {"2024", "Roaming", true, "DefaultTemplate24"},
      {"2024 Beta", "Roaming", true, "DefaultTemplateta"},
      {"2024", "C:\\Users\\u\\AppData\\Roaming", false, "DefaultTemplate24"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " " + c.appdata + (c.compress ? " deflate" : " stored"));
    TempTree tree;
    FakeProfile profile(tree);
    // Must come before the two Version objects, which look their folders up while being built.
    EnvOverride appdata("APPDATA", path_to_utf8(tree.mkdir(c.appdata)));
    const Version from("2023"), to(c.target);
    fill_source(from);
    fill_target(to);
    const fs::path source = from.roaming, target = to.roaming;

    archive::BackupRequest request;
    request.su_version = "2023";
    request.plugins = request.shortcuts = request.env = true;
    request.description = "往返";
    request.output = tree.path("backup.vyr");
    request.creator_version = std::string(vedo::kVersion);
    request.compress = c.compress;
    auto made = archive::create_backup(request);
    ASSERT_TRUE(made) << made.error();

    auto done = execute_restore(request.output, c.target, true, true, true, kNoPackage);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(*done, "环境部署完毕");

    // The source's plugins arrive without its built-in extensions, the target keeps its own, and
    // old.rb is gone because the folder is replaced and not merged.
    EXPECT_EQ(tree_of(target / "Plugins"),
              with_target_builtins(without_builtins(tree_of(source / "Plugins"))));
    EXPECT_EQ(tree_of(target / "Templates"), tree_of(source / "Templates"));
    EXPECT_EQ(tree_of(target / "Styles"), tree_of(source / "Styles"));
    for (const auto* folder : {"Plugins", "Templates", "Styles"}) {
      EXPECT_FALSE(present(target / (std::string(folder) + "_vyrbak_temp"))) << folder;
    }

    std::string template_path = path_to_utf8(target / "Templates" / "My.skp");
    std::replace(template_path.begin(), template_path.end(), '\\', '/');
    EXPECT_EQ(template_path.find('\\'), std::string::npos);
    // Extensions and Preferences are taken over as whole sections: the target's old_ext and Keep
    // disappear, while MainWindow beside them stays. The template entry is renamed for the target
    // version and points into the target's Templates folder.
    const Json expected_private = {
        {"This Computer Only",
         {{"Extensions", {{"my_tool", {{"loaded", true}}}}},
          {"MainWindow", {{"x", 1}}},
          {"Preferences", {{"LanguageCode", "zh-CN"}, {c.member, template_path}}}}}};
    const fs::path private_file = to.local / "PrivatePreferences.json";
    EXPECT_EQ(parse_file(private_file), expected_private);
    // The comparison above checks the values; this one also pins the exact layout in which the
    // file is written.
    EXPECT_EQ(read_file(private_file), write_json(expected_private));
    // Settings is replaced whole, so its "old" member goes, while its sibling Keep and the
    // unrelated Zeta remain.
    const Json expected_shared = {
        {"Windows Only", {{"Keep", 2}, {"Settings", {{"Num_Shortcuts", 2}, {"S0", "Ctrl+K"}}}}},
        {"Shared for All Computers", {{"Preferences", {{"Units", "mm"}}}}},
        {"Zeta", true}};
    EXPECT_EQ(read_file(target / "SharedPreferences.json"), write_json(expected_shared));
  }
}

// Progress counts the files the run writes, of the totals the archive's
// directory gives for the folders it replaces: one file more per report, the
// last report at the totals, through one thread (few files) and two (many).
TEST(RestoreCurrent, ReportsProgressOfTheChosenFoldersUpToTheirTotals) {
  const struct {
    std::string name;
    bool plugins, env;
    int extra_plugin_files;
  } cases[] = {
      {"everything, few files", true, true, 0},
      {"everything, many files", true, true, 40},
      {"plugins only", true, false, 40},
      {"environment only", false, true, 40},
      {"shortcuts only: nothing to count", false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    FakeProfile profile(tree);
    EnvOverride appdata("APPDATA", path_to_utf8(tree.mkdir("Roaming")));
    const Version from("2023"), to("2024");
    fill_source(from);
    for (int i = 0; i < c.extra_plugin_files; ++i) {
      // The sizes differ from file to file, from 100 bytes for i = 0 to 1543 for i = 39, so a file
      // counted twice or skipped also shows in the byte total.
      write_files(from.roaming, {{"Plugins/many/f" + std::to_string(i) + ".rb",
                                  std::string(static_cast<std::size_t>(100 + i * 37), 'x')}});
    }
    fill_target(to);

    archive::BackupRequest request;
    request.su_version = "2023";
    request.plugins = request.shortcuts = request.env = true;
    request.output = tree.path("backup.vyr");
    request.creator_version = std::string(vedo::kVersion);
    ASSERT_TRUE(archive::create_backup(request));

    // The expected totals are counted from the source tree, independently of the archive. Built-in
    // extensions are left out because the restore does not bring them over.
    std::uint64_t files = 0, bytes = 0;
    auto count = [&](const fs::path& folder) {
      for (const auto& [name, data] : without_builtins(tree_of(folder))) {
        ++files;
        bytes += data.size();
      }
    };
    if (c.plugins) count(from.roaming / "Plugins");
    if (c.env) {
      count(from.roaming / "Templates");
      count(from.roaming / "Styles");
    }

    std::vector<RestoreProgress> seen;
    // Shortcuts are switched on in all the cases, yet the last one expects zero files: writing the
    // merged preference files is not part of the progress.
    auto done = execute_restore(request.output, "2024", c.plugins, true, c.env, kNoPackage,
                                [&](const RestoreProgress& p) { seen.push_back(p); });
    ASSERT_TRUE(done) << done.error();
    test::expect_one_report_per_file(seen, files, bytes);
  }
}

// Characters are counted, not bytes: two Chinese characters make six bytes of suffix. A version
// shorter than two characters is used whole, so "7" gives "7" and an empty one adds nothing. The
// invalid byte FF counts as one character and becomes the replacement character EF BF BD, after
// the "4".
TEST(RestoreCurrent, DefaultTemplateMemberTakesTheLastTwoCharacters) {
  const struct {
    std::string version, member;
  } cases[] = {
      {"2024", "DefaultTemplate24"},       {"2024 Beta", "DefaultTemplateta"},
      {"7", "DefaultTemplate7"},           {"", "DefaultTemplate"},
      {"版本二四", "DefaultTemplate二四"}, {"2024\xFF", "DefaultTemplate4\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(default_template_member(c.version), c.member);
  }
}

// A current archive and a target version with files in every place a restore
// may touch; each case says what the archive holds and which switches are on.
struct Scenario {
  // Members are initialised in the order declared, and this order matters: the profile needs the
  // tree, and the Version needs the profile's data folders to be in force.
  TempTree tree;
  FakeProfile profile{tree};
  Version to{"2024"};
  fs::path archive = tree.path("a.vyr");
  Scenario() { fill_target(to); }
  // Covers the whole temporary tree and not just the version's folders, so leftovers beside them
  // count as changes too. The archive is left out of the comparison.
  Snapshot everything() const {
    Snapshot all = tree_of(tree.root());
    all.erase("a.vyr");
    // The version's lock file is the tool's own and stays; journals must not.
    std::erase_if(all, [](const auto& file) { return file.first.starts_with("Local/VedoZerud/locks/"); });
    return all;
  }
};

// The two sections answer to different switches: Settings belongs to the shortcuts and the shared
// Preferences to the environment, so a case can see which of them was applied.
const std::string kSharedPayload =
    write_json({{"Windows Only", {{"Settings", {{"new", 2}}}}},
                {"Shared for All Computers", {{"Preferences", {{"Units", "in"}}}}}});
const std::string kPrivatePayload =
    write_json({{"This Computer Only", {{"Extensions", {{"new_ext", {{"on", true}}}}}}}});

// A folder is replaced only when its switch is on and its manifest flag is the boolean true. The
// string "true" and the number 1 do not count, and such a restore still succeeds while changing
// nothing. In the environment-only case the private payload holds no Preferences, so the target's
// stay and only DefaultTemplate24 is added.
TEST(RestoreCurrent, ManifestFlagsGateFoldersAndPreferenceEdits) {
  const Json full = {
      {"payload", {{"has_plugins", true}, {"has_env", true}, {"default_template", "T.skp"}}}};
  const struct {
    std::string name;
    std::optional<std::string> manifest;
    bool plugins, shortcuts, env;
    bool plugins_replaced, env_replaced;
    Json private_expected;  // null: the file keeps its bytes
    Json shared_expected;
  } cases[] = {
      {"flags as strings", write_json({{"payload", {{"has_plugins", "true"}, {"has_env", 1}}}}),
       true, false, true, false, false, nullptr, nullptr},
      {"plugins only",
       write_json(full),
       true,
       false,
       false,
       true,
       false,
       {{"This Computer Only",
         {{"Extensions", {{"new_ext", {{"on", true}}}}},
          {"MainWindow", {{"x", 1}}},
          {"Preferences", {{"Keep", "yes"}, {"LanguageCode", "en"}}}}}},
       nullptr},
      {"environment only, default template still written",
       write_json(full),
       false,
       false,
       true,
       false,
       true,
       {{"This Computer Only",
         {{"Extensions", {{"old_ext", Json::object()}}},
          {"MainWindow", {{"x", 1}}},
          {"Preferences",
           {{"DefaultTemplate24", "TEMPLATE"}, {"Keep", "yes"}, {"LanguageCode", "en"}}}}}},
       {{"Shared for All Computers", {{"Preferences", {{"Units", "in"}}}}},
        {"Windows Only", {{"Keep", 2}, {"Settings", {{"old", 1}}}}},
        {"Zeta", true}}},
      {"all switches off", write_json(full), false, false, false, false, false, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario s;
    test::Files entries;
    if (c.manifest) entries.emplace_back("manifest.json", *c.manifest);
    entries.emplace_back("vyr_private_prefs.json", kPrivatePayload);
    entries.emplace_back("vyr_shared_prefs.json", kSharedPayload);
    entries.emplace_back("Plugins/new.rb", "new");
    entries.emplace_back("Templates/T.skp", "t");
    entries.emplace_back("Styles/new.style", "s");
    write_zip(s.archive, entries);
    const Snapshot before = s.everything();

    auto done = execute_restore(s.archive, "2024", c.plugins, c.shortcuts, c.env, kNoPackage);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(*done, "环境部署完毕");
    const fs::path r = s.to.roaming;
    const Snapshot old_plugins = {{"old.rb", "old"}, {"su_sandbox.rb", "old builtin"}};
    EXPECT_EQ(tree_of(r / "Plugins"),
              (c.plugins_replaced ? with_target_builtins({{"new.rb", "new"}}) : old_plugins));
    EXPECT_EQ(tree_of(r / "Templates"),
              (c.env_replaced ? Snapshot{{"T.skp", "t"}} : Snapshot{{"old.skp", "old"}}));
    EXPECT_EQ(tree_of(r / "Styles"),
              (c.env_replaced ? Snapshot{{"new.style", "s"}} : Snapshot{{"old.style", "old"}}));

    const fs::path private_file = s.to.local / "PrivatePreferences.json";
    if (c.private_expected.is_null()) {
      EXPECT_EQ(read_file(private_file), kTargetPrivate);
    } else {
      std::string expected = write_json(c.private_expected);
      std::string path = path_to_utf8(r / "Templates" / "T.skp");
      std::replace(path.begin(), path.end(), '\\', '/');
      // The path is known only once the temporary tree exists, so the table holds the word
      // TEMPLATE and its 8 characters are exchanged here. The search is case-sensitive and so
      // passes over "DefaultTemplate24". This happens after write_json, which works because the
      // path has no backslashes left to escape.
      if (const auto at = expected.find("TEMPLATE"); at != std::string::npos) {
        expected.replace(at, 8, path);
      }
      EXPECT_EQ(read_file(private_file), expected);
    }
    const fs::path shared_file = r / "SharedPreferences.json";
    EXPECT_EQ(read_file(shared_file),
              c.shared_expected.is_null() ? kTargetShared : write_json(c.shared_expected));
    // Where no folder and no preference file should change, the rest of the tree must be untouched
    // as well.
    if (!c.plugins_replaced && !c.env_replaced && c.private_expected.is_null() &&
        c.shared_expected.is_null()) {
      EXPECT_EQ(s.everything(), before);
    }
  }
}

// An empty section is still a section to restore: no value changes, but the file is written anew
// and so takes on the layout of write_json.
TEST(RestoreCurrent, EmptyPrivateSectionRewritesTheFileSorted) {
  Scenario s;
  write_zip(s.archive, {{"manifest.json", write_json({{"payload", {{"has_plugins", true}}}})},
                        {"vyr_private_prefs.json", "{\"This Computer Only\": {}}"}});
  ASSERT_TRUE(execute_restore(s.archive, "2024", true, false, false, kNoPackage));
  auto expected = parse_json_strict(kTargetPrivate);
  ASSERT_TRUE(expected);
  EXPECT_EQ(read_file(s.to.local / "PrivatePreferences.json"), write_json(*expected));
  EXPECT_TRUE(fs::is_directory(s.to.roaming / "Plugins"));
  // The manifest promises plugins but the archive has no entry for them. The folder is replaced
  // all the same: old.rb goes and only the target's built-in file is left.
  EXPECT_EQ(tree_of(s.to.roaming / "Plugins"), kTargetBuiltins);
}

// An array is valid JSON, so this is not a parse failure; its content has no place for sections
// and is dropped. The payload was itself made by write_json, which is why the bytes can be
// compared directly.
TEST(RestoreCurrent, NonObjectPrivateFileKeepsOnlyTheRestoredSections) {
  Scenario s;
  write_files(s.to.local, {{"PrivatePreferences.json", "[1, 2, 3]"}});
  write_zip(s.archive, {{"manifest.json", write_json({{"payload", {{"has_plugins", true}}}})},
                        {"vyr_private_prefs.json", kPrivatePayload}});
  ASSERT_TRUE(execute_restore(s.archive, "2024", true, false, false, kNoPackage));
  EXPECT_EQ(read_file(s.to.local / "PrivatePreferences.json"), kPrivatePayload);
}

// Every folder is written whole before the first one is swapped in: a damaged
// entry of the last folder leaves the first ones as they were too.
TEST(RestoreCurrent, FailingFolderChangesNothingAtAll) {
  const struct {
    std::string name;
    std::string bad_entry;
    Snapshot plugins, templates;
  } cases[] = {
      {"Plugins fails",
       "Plugins/bad.rb",
       {{"old.rb", "old"}, {"su_sandbox.rb", "old builtin"}},
       {{"old.skp", "old"}}},
      {"Templates fails",
       "Templates/bad.skp",
       {{"old.rb", "old"}, {"su_sandbox.rb", "old builtin"}},
       {{"old.skp", "old"}}},
      {"Styles fails",
       "Styles/bad.style",
       {{"old.rb", "old"}, {"su_sandbox.rb", "old builtin"}},
       {{"old.skp", "old"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario s;
    const std::string manifest = write_json(
        {{"payload", {{"has_plugins", true}, {"has_env", true}, {"default_template", "T.skp"}}}});
    std::vector<RawEntry> entries = {{"manifest.json", manifest},
                                     {"vyr_private_prefs.json", kPrivatePayload},
                                     {"vyr_shared_prefs.json", kSharedPayload},
                                     {"Plugins/new.rb", "new"},
                                     {"Templates/T.skp", "t"},
                                     {"Styles/new.style", "s"}};
    // The stored checksum does not match the data. The archive still opens and its plan is
    // accepted, so the failure appears only when the entry is extracted, after the other folders
    // may already have been built.
    entries.push_back({c.bad_entry, "damaged", 0, 0xBADC0DEu});
    write_raw_zip(s.archive, entries);
    const Snapshot styles_before = tree_of(s.to.roaming / "Styles");

    const Snapshot before = s.everything();
    auto done = execute_restore(s.archive, "2024", true, true, true, kNoPackage);
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().starts_with("拷贝文件内容失败: ")) << done.error();
    // This ending comes from replace_together: execute_restore passes that error on as it is.
    EXPECT_TRUE(done.error().ends_with("；未做任何更改")) << done.error();
    EXPECT_EQ(s.everything(), before);
    EXPECT_EQ(tree_of(s.to.roaming / "Plugins"), c.plugins);
    EXPECT_EQ(tree_of(s.to.roaming / "Templates"), c.templates);
    EXPECT_EQ(tree_of(s.to.roaming / "Styles"), styles_before);
    EXPECT_EQ(read_file(s.to.local / "PrivatePreferences.json"), kTargetPrivate);
    EXPECT_EQ(read_file(s.to.roaming / "SharedPreferences.json"), kTargetShared);
    for (const auto* folder : {"Plugins", "Templates", "Styles"}) {
      EXPECT_FALSE(present(s.to.roaming / (std::string(folder) + "_vyrbak_temp"))) << folder;
    }
  }
}

TEST(RestoreCurrent, FailsBeforeChangingAnything) {
  const struct {
    std::string name;
    // Only nullopt has an effect and unsets the variable; an empty string leaves the profile's
    // setting in place and is never used as a value.
    std::optional<std::string> appdata, localappdata;
    // The word "zip" asks for a valid archive; other text is written as the file's raw bytes.
    std::string archive_bytes;  // empty: no archive file
    std::string private_text, shared_text;
    std::string message;  // exact, or a prefix ending in ": "
  } cases[] = {
      {"no APPDATA", std::nullopt, "", "zip", kTargetPrivate, kTargetShared,
       "无法定位 SU Roaming 目录"},
      {"no LOCALAPPDATA", "", std::nullopt, "zip", kTargetPrivate, kTargetShared,
       "无法定位 SU Local 目录"},
      {"no archive", "", "", "", kTargetPrivate, kTargetShared, "无法打开档案: "},
      {"not an archive", "", "", "garbage bytes", kTargetPrivate, kTargetShared, "无法解析档案: "},
      {"private unparsable", "", "", "zip", "{\"a\": }", kTargetShared, "解析 Private 失败: "},
      {"private not UTF-8", "", "", "zip", "{\"a\": \"\xC0\"}", kTargetShared,
       "读取 Private 失败: "},
      {"shared unparsable", "", "", "zip", kTargetPrivate, "{\"a\": 1},  ", "解析 Shared 失败: "},
      // Without its SharedPreferences.json file a version is not installed.
      {"shared is a folder", "", "", "zip", kTargetPrivate, "",
       "未找到任何已安装的 SketchUp：请先安装 SketchUp 并至少启动一次，再回来操作"},
  };
  for (const auto& c : cases) {
    // The preference files are loaded even when nothing is to be restored.
    for (const bool switches : {true, false}) {
      SCOPED_TRACE(c.name + (switches ? "" : ", all switches off"));
      Scenario s;
      write_files(s.to.local, {{"PrivatePreferences.json", c.private_text}});
      const fs::path shared = s.to.roaming / "SharedPreferences.json";
      // An empty text puts a folder, with a child in it, where the file should be, so the name
      // exists but is no regular file.
      if (c.shared_text.empty()) {
        fs::remove(shared);
        fs::create_directories(shared / "inside");
      } else {
        write_files(s.to.roaming, {{"SharedPreferences.json", c.shared_text}});
      }
      if (c.archive_bytes == "zip") {
        write_zip(s.archive, {{"manifest.json", write_json({{"payload", {{"has_plugins", true}}}})},
                              {"Plugins/new.rb", "new"}});
      } else if (!c.archive_bytes.empty()) {
        write_files(s.tree.root(), {{"a.vyr", c.archive_bytes}});
      }
      // Unset only after the Scenario is built, since its Version could not find its folders
      // otherwise. The optionals live to the end of the iteration, so the variables are still
      // missing during the call.
      std::optional<EnvOverride> appdata, local;
      if (!c.appdata) appdata.emplace("APPDATA", std::nullopt);
      if (!c.localappdata) local.emplace("LOCALAPPDATA", std::nullopt);
      const Snapshot before = s.everything();
      auto done = execute_restore(s.archive, "2024", switches, switches, switches, kNoPackage);
      ASSERT_FALSE(done);
      if (c.message.ends_with(": ")) {
        EXPECT_TRUE(done.error().starts_with(c.message)) << done.error();
        // The fixed prefix alone is not enough; some detail has to follow it.
        EXPECT_GT(done.error().size(), c.message.size());
      } else {
        EXPECT_EQ(done.error(), c.message);
      }
      EXPECT_EQ(s.everything(), before);
    }
  }
}

// What would make the restore fail, or do something nobody asked for, is
// found before anything changes, and the message says so.
TEST(RestoreCurrent, RefusesWhatCannotWorkBeforeAnyChange) {
  // All three folders and the default template are in play, so each fault below is met by a
  // restore that would otherwise have work to do.
  const std::string manifest = write_json(
      {{"payload", {{"has_plugins", true}, {"has_env", true}, {"default_template", "T.skp"}}}});
  // Arrays 400 deep around 200,000 zeros: a small payload whose pretty-printed
  // form would be far larger than any preference file.
  std::string deep = std::string(400, '[');
  for (int i = 0; i < 200000; ++i) deep += i ? ",0" : "0";
  deep += std::string(400, ']');
  const std::string balloon = "{\"Shared for All Computers\": {\"Preferences\": " + deep + "}}";
  // Each entry list has a single fault. In the one with the unsafe name, "con" is a device name
  // reserved by Windows; it sits in Templates while the Plugins entry is fine, so the check must
  // cover all folders before the first is touched.
  const struct {
    std::string name;
    std::vector<RawEntry> entries;
    std::string version;
    std::string message;  // a prefix
  } cases[] = {
      {"no manifest", {{"Plugins/new.rb", "new"}}, "2024",
       "无法读取档案条目: manifest.json (档案中没有此条目，不是有效的备份档案)"},
      {"no entries at all", {}, "2024", "无法读取档案条目: manifest.json ("},
      {"broken manifest", {{"manifest.json", "{\"payload\": "}, {"Plugins/new.rb", "new"}}, "2024",
       "无法读取档案条目: manifest.json ("},
      {"manifest with a CRC error", {{"manifest.json", manifest, 0, 0x1234u}}, "2024",
       "无法读取档案条目: manifest.json ("},
      {"payload with a CRC error",
       {{"manifest.json", manifest}, {"vyr_shared_prefs.json", kSharedPayload, 0, 0x1234u}},
       "2024", "无法读取档案条目: vyr_shared_prefs.json ("},
      {"payload not JSON",
       {{"manifest.json", manifest}, {"vyr_private_prefs.json", "{\"This Computer"}}, "2024",
       "无法读取档案条目: vyr_private_prefs.json ("},
      {"unsafe name in a later folder",
       {{"manifest.json", manifest}, {"Plugins/new.rb", "new"}, {"Templates/con.skp", "x"}},
       "2024", "档案条目名称不安全: Templates/con.skp"},
      {"preferences that would balloon",
       {{"manifest.json", manifest}, {"vyr_shared_prefs.json", balloon}}, "2024",
       "写入 SharedPreferences 失败: 合并后的文件将远大于原文件和档案所存的设置"},
      {"a version that is not installed", {{"manifest.json", manifest}, {"Plugins/new.rb", "new"}},
       "2019", "未找到已安装的 SketchUp 2019"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario s;
    write_raw_zip(s.archive, c.entries);
    const Snapshot before = s.everything();
    auto done = execute_restore(s.archive, c.version, true, true, true, kNoPackage);
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().starts_with(c.message)) << done.error();
    // The refusal of a version that is not installed is returned without the "nothing changed"
    // ending, so it is expected only for the installed one.
    if (c.version == "2024") {
      EXPECT_TRUE(done.error().ends_with("；未做任何更改")) << done.error();
    }
    EXPECT_EQ(s.everything(), before);
    // Beginning a session for a version that is absent must not create its folder, or it could
    // later look as if something were there.
    EXPECT_FALSE(present(s.tree.path("Roaming/SketchUp/SketchUp 2019")));
  }
}

// The default template is set only to a file the restored Templates folder
// really holds.
TEST(RestoreCurrent, DefaultTemplateIsSetOnlyWhenTheTemplateIsRestored) {
  // The third name is 304 characters long, more than common file systems allow in one name. Such a
  // name must simply count as not restored; the restore itself still has to succeed.
  for (const std::string& name :
       std::vector<std::string>{"T.skp", "Missing.skp", std::string(300, 'x') + ".skp"}) {
    SCOPED_TRACE(name.substr(0, 20));
    Scenario s;
    write_zip(s.archive,
              {{"manifest.json",
                write_json({{"payload", {{"has_env", true}, {"default_template", name}}}})},
               {"Templates/T.skp", "t"}});
    ASSERT_TRUE(execute_restore(s.archive, "2024", true, true, true, kNoPackage));
    const auto prefs = parse_json_strict(read_file(s.to.local / "PrivatePreferences.json"));
    ASSERT_TRUE(prefs);
    // fill_target writes no DefaultTemplate24, so finding one means that this restore set it.
    EXPECT_EQ(prefs->at("This Computer Only").at("Preferences").contains("DefaultTemplate24"),
              name == "T.skp");
  }
}

// The manifest allows shortcuts only, and the payload's single section belongs to the environment,
// so nothing applies although all switches are on. The shared file must then keep its bytes: even
// a rewrite with equal values would reorder its keys and fail the comparison.
TEST(RestoreCurrent, ShortcutsWithoutSettingsInThePayloadLeaveTheSharedFile) {
  Scenario s;
  write_zip(s.archive,
            {{"manifest.json", write_json({{"payload", {{"has_shortcuts", true}}}})},
             {"vyr_shared_prefs.json",
              write_json({{"Shared for All Computers", {{"Preferences", {{"u", 1}}}}}})}});
  const Snapshot before = s.everything();
  auto done = execute_restore(s.archive, "2024", true, true, true, kNoPackage);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(*done, "环境部署完毕");
  EXPECT_EQ(s.everything(), before);
}

}  // namespace
}  // namespace vedo::restore
