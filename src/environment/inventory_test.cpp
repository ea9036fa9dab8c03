/*
 * Runs the inventory functions against real files in a temporary tree and compares the three
 * counts and the rounded total. Most tests follow one path: make a fake profile, install version
 * "2024" in it, put files, links or folders below its roaming folder, then call calculate_env_size
 * with chosen switches. The table of size cases also runs count_env_items and expects the same
 * counts with a total of 0. File sizes are picked around half a mebibyte, where rounding shows
 * whether some bytes were added. Tests that need links or unreadable folders skip themselves where
 * the system or user doesn't allow them.
 */
#include "environment/inventory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/text.h"
#include "temp_tree.h"

namespace vedo::env {
namespace {

namespace fs = std::filesystem;
using test::EnvOverride;
using test::FakeProfile;
using test::TempTree;

// The text is written out again here, so changing the message in the code alone makes the failure
// test below fail.
constexpr std::string_view kNoRoaming = "无法定位 SU Roaming 目录";
constexpr std::uint64_t kMiB = 1024 * 1024;

// A file of `size` bytes below the version's roaming folder; sparse where the
// file system allows, so large sizes cost nothing.
void sized_file(const FakeProfile& profile, std::string_view relative, std::uint64_t size) {
  const fs::path p = profile.roaming("2024") / utf8_to_path(relative);
  fs::create_directories(p.parent_path());
  // The temporary stream closes at the end of this statement, so its byte is written before
  // resize_file sets the length. A size of 0 cuts that byte off again and leaves an empty file.
  std::ofstream(p, std::ios::binary).put('x');
  fs::resize_file(p, size);
}

// Returns false when the link can't be made, so that a test can skip itself. The target should
// exist beforehand if it is a folder.
bool try_symlink(const fs::path& target, const fs::path& link) {
  std::error_code ec;
  fs::create_directories(link.parent_path(), ec);
  // Windows has separate kinds of link for folders and files. A missing target isn't a folder, so
  // it takes the second branch and gives a dangling link.
  if (fs::is_directory(target)) {
    fs::create_directory_symlink(target, link, ec);
  } else {
    fs::create_symlink(target, link, ec);
  }
  return !ec;
}

// Makes `dir` unreadable; false (and nothing changed) when the current user can
// read it anyway, as root can.
bool make_unreadable(const fs::path& dir) {
  fs::permissions(dir, fs::perms::none);
  std::error_code ec;
  fs::directory_iterator probe(dir, ec);
  if (!ec) {
    fs::permissions(dir, fs::perms::owner_all);
    return false;
  }
  return true;
}

// The ASSERT leaves only this helper, before the result is dereferenced; the calling test runs on.
// Comparing the total exactly is fine because it has been rounded to a whole number.
void expect_stats(const Result<EnvStats>& got, const EnvStats& want) {
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(got->plugins_count, want.plugins_count);
  EXPECT_EQ(got->shortcuts_count, want.shortcuts_count);
  EXPECT_EQ(got->env_count, want.env_count);
  EXPECT_EQ(got->total_mb, want.total_mb);
}

// Only the last component decides: "su_sandbox/other.rb" is judged as "other.rb", and "Plugins/"
// has an empty last component, so both are false. After a built-in name nothing but the end or a
// dot may follow, which rules out "su_sandbox_old" and "su_sandbox-1.rb".
TEST(IsBuiltinExtension, MatchesTheTenNamesAndTheirDottedForms) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"su_sandbox", true},
      {"su_sandbox.rb", true},
      {"SU_Sandbox.RBE", true},
      {"su_sandbox.", true},
      {"su_sandbox.tar.gz", true},
      {"Plugins/su_pcp.rb", true},
      {"a/b/SU_DYNAMICCOMPONENTS", true},
      {"su_assistant.rbs!", true},
      {"su_diffusion", true},
      {"su_trimble_connect.rb", true},
      {"su_extension_migrator", true},
      {"su_revit_importer_installer.rbe", true},
      {"habitat_site_context", true},
      {"Habitat_Analysis_Hub.rb", true},
      {"su_sandbox2.rb", false},
      {"su_sandbox_old", false},
      {"su_sandbox-1.rb", false},
      {"my_su_sandbox.rb", false},
      {"su_sandbo", false},
      {"su_sandbox/other.rb", false},
      {"habitat", false},
      {"", false},
      {"Plugins/", false},
      {"tt_lib2.rb", false},
  };
  for (const auto& [path, builtin] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(is_builtin_extension(utf8_to_path(path)), builtin);
  }
#ifndef _WIN32
  // A name that isn't valid Unicode is never built-in.
  EXPECT_FALSE(is_builtin_extension(fs::path("su_sandbox.rb\xff")));
  EXPECT_FALSE(is_builtin_extension(fs::path("su_sandbox\xff")));
#endif
}

// Both lists hold paths below Plugins. The folders are created as given, and `expected` is the
// plugins_count alone.
struct CountCase {
  std::string name;
  std::vector<std::string> files;
  std::vector<std::string> folders;
  std::uint64_t expected;
};

// In the mixed folder a.rb, b.RBE and c.rb! count; d.txt has no loader suffix, su_pcp.rb is
// built-in and "e" is a folder, which gives 3.
TEST(CalculateEnvSize, CountsLoaderFilesDirectlyInPlugins) {
  const std::vector<CountCase> cases = {
      {"the mixed folder", {"a.rb", "b.RBE", "c.rb!", "d.txt", "su_pcp.rb"}, {"e"}, 3},
      {"all six suffixes in any case",
       {"a.rb", "b.rbs", "c.rbe", "d.RB!", "e.Rbs!", "f.rbE!"},
       {},
       6},
      {"near misses", {"a.rbx", "b.rb.txt", "c.rbz!", "d.ruby", "rb", "e.rb!!"}, {}, 0},
      {"folders named like loaders never count", {"x/inside.rb"}, {"loader.rb", "y.rbe"}, 0},
      {"built-in loaders left out",
       {"su_sandbox.rb", "SU_DynamicComponents.RBE", "habitat_site_context.rbs", "mine.rb"},
       {},
       1},
      {"names close to built-ins count", {"su_sandbox2.rb", "su_pcp_extra.rb"}, {}, 2},
      {"only the top level counts", {"ext/a.rb", "ext/deep/b.rb", "top.rb"}, {}, 1},
      {"Chinese names with spaces", {"中文 扩展.rb", "工具 集.RBS"}, {}, 2},
      {"empty folder", {}, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    FakeProfile profile(tree);
    profile.install("2024");
    for (const auto& f : c.files) sized_file(profile, "Plugins/" + f, 10);
    for (const auto& d : c.folders)
      fs::create_directories(profile.roaming("2024") / "Plugins" / utf8_to_path(d));
    // With only the plugins switch on, the other two counts must stay 0 whatever the profile
    // holds.
    const auto stats = calculate_env_size("2024", true, false, false);
    ASSERT_TRUE(stats.has_value()) << stats.error();
    EXPECT_EQ(stats->plugins_count, c.expected);
    EXPECT_EQ(stats->shortcuts_count, 0u);
    EXPECT_EQ(stats->env_count, 0u);
  }
}

#ifndef _WIN32
TEST(CalculateEnvSize, ALoaderNameThatIsNotUnicodeIsNotCountedButItsBytesAre) {
  TempTree tree;
  FakeProfile profile(tree);
  profile.install("2024");
  const fs::path plugins = profile.roaming("2024") / "Plugins";
  std::ofstream(plugins / fs::path("bad\xff.rb"), std::ios::binary) << std::string(kMiB, 'x');
  std::ofstream(plugins / fs::path("su_sandbox\xff"), std::ios::binary) << std::string(kMiB, 'x');
  std::ofstream(plugins / "good.rb", std::ios::binary) << "x";
  expect_stats(calculate_env_size("2024", true, false, false), {1, 0, 0, 2.0});
}
#endif

TEST(CalculateEnvSize, LoaderCountFollowsLinksToFiles) {
  TempTree tree;
  FakeProfile profile(tree);
  profile.install("2024");
  const fs::path plugins = profile.roaming("2024") / "Plugins";
  tree.write("outside/real.rb", "x");
  tree.mkdir("outside/dir.rb");
  // The first link shows whether this system allows links at all. Once it has worked, the later
  // ones must work too, so they are asserted.
  if (!try_symlink(tree.path("outside/real.rb"), plugins / "linked.rb"))
    GTEST_SKIP() << "no symlinks";
  ASSERT_TRUE(try_symlink(tree.path("outside/dir.rb"), plugins / "folder_link.rb"));
  // The target is never created, so this link dangles and must not count despite its suffix.
  ASSERT_TRUE(try_symlink(tree.path("outside/missing.rb"), plugins / "dangling.rb"));
  const auto stats = calculate_env_size("2024", true, false, false);
  ASSERT_TRUE(stats.has_value()) << stats.error();
  EXPECT_EQ(stats->plugins_count, 1u);
  // The linked file's one byte rounds to nothing.
  EXPECT_EQ(stats->total_mb, 0.0);
}

// The files are paths below the version's roaming folder, each with its size in bytes. The three
// switches go to the function in this order.
struct SizeCase {
  std::string name;
  std::vector<std::pair<std::string, std::uint64_t>> files;
  bool plugins, shortcuts, env;
  EnvStats expected;
};

// Worked case: 1 MiB in Plugins/x/a.bin and half a MiB in Styles make 1.5, which rounds to 2;
// a.bin is no loader, so the counts are 0 plugins and 1 style. In the case of built-ins at any
// depth, four files of 5 MiB drop out and only the 3 MiB below su_sandbox2 remain.
TEST(CalculateEnvSize, AddsTheSizesOfTheSelectedContent) {
  const std::vector<SizeCase> cases = {
      {"half a MiB rounds up", {{"Plugins/a.rb", 524288}}, true, false, false, {1, 0, 0, 1.0}},
      {"one byte less rounds down", {{"Plugins/a.rb", 524287}}, true, false, false, {1, 0, 0, 0.0}},
      {"one and a half MiB rounds away from zero",
       {{"Plugins/x/a.bin", kMiB}, {"Styles/s.style", kMiB / 2}},
       true,
       false,
       true,
       {0, 0, 1, 2.0}},
      {"built-in folder adds nothing",
       {{"Plugins/su_dynamiccomponents/big.bin", 50 * kMiB}, {"Plugins/a.rb", 100}},
       true,
       false,
       false,
       {1, 0, 0, 0.0}},
      {"built-in folder in any case, any depth, and built-in files",
       {{"Plugins/SU_Sandbox/x.bin", 5 * kMiB},
        {"Plugins/vendor/su_pcp/deep/y.bin", 5 * kMiB},
        {"Plugins/su_pcp.rb", 5 * kMiB},
        {"Plugins/vendor/habitat_analysis_hub.dll", 5 * kMiB},
        {"Plugins/su_sandbox2/z.bin", 3 * kMiB}},
       true,
       false,
       false,
       {0, 0, 0, 3.0}},
      {"built-in names in Styles and Templates are left out, as the backup leaves them",
       {{"Styles/su_sandbox.style", 2 * kMiB},
        {"Templates/su_pcp/t.skp", kMiB},
        {"Templates/mine.skp", kMiB}},
       false,
       false,
       true,
       {0, 0, 1, 1.0}},
      {"styles and templates anywhere below, empty files counted",
       {{"Styles/a.style", 0},
        {"Styles/手绘 风格/b.style", kMiB},
        {"Templates/t.skp", kMiB},
        {"Templates/d/e/f/g/h.skp", 0},
        {"Plugins/p.rb", 9 * kMiB}},
       false,
       false,
       true,
       {0, 0, 4, 2.0}},
      {"plugins switch alone leaves styles out",
       {{"Styles/a.style", 7 * kMiB}, {"Plugins/p/q.dll", 2 * kMiB}},
       true,
       false,
       false,
       {0, 0, 0, 2.0}},
      {"every switch off gives zeros",
       {{"Styles/a.style", 7 * kMiB}, {"Plugins/p.rb", 2 * kMiB}},
       false,
       false,
       false,
       {0, 0, 0, 0.0}},
      {"missing folders are no failure", {}, true, false, true, {0, 0, 0, 0.0}},
      {"a file in place of a folder holds nothing",
       {{"Styles", kMiB}, {"Templates", kMiB / 2}, {"Plugins", kMiB}},
       true,
       false,
       true,
       {0, 0, 0, 0.0}},
      {"preference files add nothing to env",
       {{"Templates/t.skp", 3 * kMiB}},
       false,
       false,
       true,
       {0, 0, 1, 3.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    FakeProfile profile(tree);
    // The shortcuts switch is off in every case of this table, so the 4 written here must never
    // appear in a result.
    profile.install("2024", R"({"Windows Only":{"Settings":{"Num_Shortcuts":4}}})");
    // Clears the name so that each case decides what stands there: nothing, a folder, or a plain
    // file called Plugins. It has to come before the files are written, because fs::remove refuses
    // a folder that isn't empty.
    fs::remove(profile.roaming("2024") / "Plugins");
    for (const auto& [rel, size] : c.files) sized_file(profile, rel, size);
    expect_stats(calculate_env_size("2024", c.plugins, c.shortcuts, c.env), c.expected);
    // The counts alone, as a backup's manifest takes them: the same counts.
    EnvStats counts = c.expected;
    // Everything but the total must agree between the two functions, even though count_env_items
    // doesn't walk Plugins for its size.
    counts.total_mb = 0;
    expect_stats(count_env_items("2024", c.plugins, c.shortcuts, c.env), counts);
  }
}

// A link to a file adds the file's bytes, as the backup archives that file;
// links to folders are never entered.
TEST(CalculateEnvSize, EntersNoLinkedFolderAndCountsALinkedFileAsTheFile) {
  TempTree tree;
  FakeProfile profile(tree);
  profile.install("2024");
  sized_file(profile, "Plugins/real.bin", kMiB);
  tree.mkdir("outside");
  tree.write("outside/big.bin");
  // The size is far above that of real.bin, so an entered folder link would show clearly in the
  // total.
  fs::resize_file(tree.path("outside/big.bin"), 20 * kMiB);
  const fs::path plugins = profile.roaming("2024") / "Plugins";
  if (!try_symlink(tree.path("outside"), plugins / "linked_dir")) GTEST_SKIP() << "no symlinks";
  ASSERT_TRUE(try_symlink(tree.path("outside/big.bin"), plugins / "linked.bin"));
  ASSERT_TRUE(try_symlink(tree.path("outside"), profile.roaming("2024") / "Styles" / "linked"));
  // 1 MiB of real.bin and 20 MiB through linked.bin give 21. Entering linked_dir would add 20
  // more, and entering the link in Styles would also raise env_count to 1.
  expect_stats(calculate_env_size("2024", true, false, true), {0, 0, 0, 21.0});
}

// `length_added` tells whether the bytes of the text are expected in the total, which is separate
// from whether a count could be read from it.
struct ShortcutCase {
  std::string name;
  std::optional<std::string> text;  // nullopt: no file
  std::uint64_t expected_count;
  bool length_added;
};

// Only a non-negative integer at the exact place in strictly valid JSON gives a count; 12.0, "12"
// and -3 all give 0. Text that is valid UTF-8 but bad JSON still adds its length, while invalid
// UTF-8 adds neither count nor length.
TEST(CalculateEnvSize, ReadsTheShortcutCountStrictly) {
  const std::string good = R"({"Windows Only":{"Settings":{"Num_Shortcuts":12,"x":[1,2]}}})";
  const std::vector<ShortcutCase> cases = {
      {"an integer", good, 12, true},
      {"zero", R"({"Windows Only":{"Settings":{"Num_Shortcuts":0}}})", 0, true},
      {"a large integer", R"({"Windows Only":{"Settings":{"Num_Shortcuts":4294967296}}})",
       4294967296ull, true},
      {"a byte-order mark", "\xEF\xBB\xBF" + good, 0, true},
      {"the number 12.0", R"({"Windows Only":{"Settings":{"Num_Shortcuts":12.0}}})", 0, true},
      {"a fraction", R"({"Windows Only":{"Settings":{"Num_Shortcuts":2.5}}})", 0, true},
      {"a string", R"({"Windows Only":{"Settings":{"Num_Shortcuts":"12"}}})", 0, true},
      {"a negative number", R"({"Windows Only":{"Settings":{"Num_Shortcuts":-3}}})", 0, true},
      {"a trailing comma", R"({"Windows Only":{"Settings":{"Num_Shortcuts":12,}}})", 0, true},
      {"text after the value", good + " x", 0, true},
      {"a comment", "// c\n" + good, 0, true},
      {"the member elsewhere", R"({"Windows Only":{"Num_Shortcuts":12}})", 0, true},
      {"Settings is an array", R"({"Windows Only":{"Settings":[12]}})", 0, true},
      {"an array at the top", "[12]", 0, true},
      {"an empty file", "", 0, true},
      {"not valid UTF-8", "{\"Windows Only\":{\"Settings\":{\"Num_Shortcuts\":12,\"n\":\"\xff\"}}}",
       0, false},
      {"no file", std::nullopt, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    FakeProfile profile(tree);
    profile.install("2024");
    const fs::path shared = profile.roaming("2024") / "SharedPreferences.json";
    std::uint64_t length = 0;
    if (c.text) {
      // Binary mode keeps "\n" as one byte on every system, so the size on disk equals the length
      // of the text.
      std::ofstream(shared, std::ios::binary | std::ios::trunc) << *c.text;
      length = c.text->size();
    } else {
      fs::remove(shared);
    }
    // Fill up to exactly half a MiB with the text's length, so that the total
    // rounds to 1 only when the length was added.
    sized_file(profile, "Styles/fill.style", kMiB / 2 - length);
    // For a 60-byte text the fill is 524228 bytes: with the text that makes 524288, or 0.5 MiB,
    // which rounds to 1, and without it the total rounds to 0. At length 0 the fill alone is half
    // a MiB, so an empty file and a missing one both give 1.
    const double mb = c.length_added || length == 0 ? 1.0 : 0.0;
    expect_stats(calculate_env_size("2024", false, true, true), {0, c.expected_count, 1, mb});
    // The count is 0 whenever the switch is off.
    expect_stats(calculate_env_size("2024", false, false, true),
                 {0, 0, 1, length == 0 ? 1.0 : 0.0});
  }
}

TEST(CalculateEnvSize, SharedPreferencesThatIsAFolderAddsNothing) {
  TempTree tree;
  FakeProfile profile(tree);
  profile.install("2024");
  const fs::path shared = profile.roaming("2024") / "SharedPreferences.json";
  // The file has to go first, because a folder can't be created under a name that a file holds.
  fs::remove(shared);
  fs::create_directories(shared);
  expect_stats(calculate_env_size("2024", true, true, true), {0, 0, 0, 0.0});
}

TEST(CalculateEnvSize, FailsOnlyWhenTheRoamingFolderCannotBeResolved) {
  TempTree tree;
  FakeProfile profile(tree);
  profile.install("2024");
  // Each of these holds a path separator, so used as a folder name it could lead out of the place
  // where versions live.
  for (const char* version : {"..\\x", "../2024", "2024/..", "a\\b"}) {
    SCOPED_TRACE(version);
    const auto stats = calculate_env_size(version, true, true, true);
    ASSERT_FALSE(stats.has_value());
    EXPECT_EQ(stats.error(), kNoRoaming);
  }
  {
    // The extra block limits the life of the override; the check on "1999" after it expects the
    // folder to resolve again.
    EnvOverride unset("APPDATA", std::nullopt);
    // With every switch off nothing would be read, yet the call must still fail, because the
    // folder is resolved before the switches are looked at.
    for (bool any : {true, false}) {
      const auto stats = calculate_env_size("2024", any, any, any);
      ASSERT_FALSE(stats.has_value());
      EXPECT_EQ(stats.error(), kNoRoaming);
    }
  }
  // A version that isn't installed resolves to a folder all the same.
  expect_stats(calculate_env_size("1999", true, true, true), {0, 0, 0, 0.0});
}

TEST(CalculateEnvSize, UnreadableFoldersLowerTheFiguresOnly) {
  TempTree tree;
  FakeProfile profile(tree);
  profile.install("2024", R"({"Windows Only":{"Settings":{"Num_Shortcuts":7}}})");
  sized_file(profile, "Plugins/a.rb", kMiB);
  sized_file(profile, "Plugins/locked/b.bin", 4 * kMiB);
  sized_file(profile, "Plugins/open/c.bin", kMiB);
  sized_file(profile, "Styles/s.style", kMiB);
  sized_file(profile, "Styles/locked/t.style", 8 * kMiB);
  sized_file(profile, "Templates/t.skp", kMiB);
  const fs::path roaming = profile.roaming("2024");
  if (!make_unreadable(roaming / "Plugins" / "locked"))
    GTEST_SKIP() << "running as a user that reads everything";
  ASSERT_TRUE(make_unreadable(roaming / "Styles" / "locked"));
  // One MiB each from a.rb, open/c.bin, s.style and t.skp makes 4; the 4 and 8 MiB in the locked
  // folders are missing. The few bytes of the preferences vanish in the rounding.
  expect_stats(calculate_env_size("2024", true, true, true), {1, 7, 2, 4.0});

  // The Plugins folder itself unreadable: no loaders, no bytes, the rest still counted.
  ASSERT_TRUE(make_unreadable(roaming / "Plugins"));
  expect_stats(calculate_env_size("2024", true, true, true), {0, 7, 2, 2.0});

  // Unreadable shared preferences: no count and no length.
  fs::permissions(roaming / "SharedPreferences.json", fs::perms::none);
  expect_stats(calculate_env_size("2024", true, true, true), {0, 0, 2, 2.0});
  // Plugins comes before its subfolder, which can't be reached while its parent is locked. Access
  // is needed again before the contents of these folders can be deleted.
  fs::permissions(roaming / "Plugins", fs::perms::owner_all);
  fs::permissions(roaming / "Plugins" / "locked", fs::perms::owner_all);
  fs::permissions(roaming / "Styles" / "locked", fs::perms::owner_all);
}

TEST(EnvStatsJson, HasExactlyTheFourKeysWithAFloatingTotal) {
  // The values go by position: plugins, shortcuts, env, total. Reordering the fields of EnvStats
  // would change the meaning of every such list here. The four numbers differ, so a value under
  // the wrong key shows.
  const EnvStats stats{3, 20, 4, 2.0};
  // The keys are expected in alphabetical order, not in the order to_json sets them, and the total
  // keeps its ".0" even when it is whole.
  EXPECT_EQ(to_json(stats).dump(),
            R"({"env_count":4,"plugins_count":3,"shortcuts_count":20,"total_mb":2.0})");
  EXPECT_EQ(to_json(EnvStats{}).dump(),
            R"({"env_count":0,"plugins_count":0,"shortcuts_count":0,"total_mb":0.0})");
}

}  // namespace
}  // namespace vedo::env
