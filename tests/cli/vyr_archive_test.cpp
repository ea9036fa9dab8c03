// `vyr verify` and `vyr plan` as an administrator runs them: real processes
// against a fixture profile and a table of archives.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "archive_kit.h"
#include "core/json.h"
#include "core/text.h"
#include "platform/file.h"
#include "run_vyr.h"
#include "temp_tree.h"

namespace vedo {
namespace {

namespace fs = std::filesystem;
using test::run_vyr;
using test::Snapshot;
using test::write_zip;
using Entries = test::Files;

// Flips one byte inside the stored data `marker` (which must occur once), the
// way a bad sector or a broken download damages an archive.
void damage(const fs::path& path, std::string_view marker) {
  std::string bytes = test::read_file(path);
  const auto at = bytes.find(marker);
  // Also fails when the entry was compressed, since the marker would then not appear literally in
  // the archive.
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(bytes.find(marker, at + 1), std::string::npos);
  // Changing a byte in place keeps sizes and offsets valid, so just the content disagrees with its
  // checksum. For kLate, 59 bytes long, this is index 29: the "e" of "enough" becomes "E".
  bytes[at + marker.size() / 2] ^= 0x20;
  // The temporary stream closes at the end of this statement, so the file is complete before vyr
  // opens it.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The version is pasted in without escaping, so it must need none. The template name matches the
// entry Templates/T.skp in clean_entries.
std::string manifest(std::string_view su_version) {
  return R"({"su_version": ")" + std::string(su_version) +
         R"(", "payload": {"has_plugins": true, "has_env": true, "default_template": "T.skp"}})";
}

// Belongs to the last entry, so a check that stopped early would miss the damage. The text must
// not occur anywhere else in the archive, or damage refuses it.
const std::string kLate = "the last entry's bytes, long enough to damage in the middle";

// Nine entries, counting the folder entry "Plugins/"; the verify test expects that number in the
// output. Sizes matter as well: new.rb and new/lib.rb hold 3 bytes each, the 6 added bytes the
// plan reports.
Entries clean_entries(std::string_view su_version) {
  return {{"manifest.json", manifest(su_version)},
          {"vyr_private_prefs.json", R"({"This Computer Only": {"Extensions": {"a": 1}}})"},
          {"vyr_shared_prefs.json",
           R"({"Windows Only": {"Settings": {"Num_Shortcuts": 2}},
               "Shared for All Computers": {"Preferences": {}}})"},
          {"Plugins/", ""},
          {"Plugins/keep.rb", "new keep"},
          {"Plugins/new.rb", "new"},
          {"Plugins/new/lib.rb", "lib"},
          {"Templates/T.skp", "template"},
          {"Styles/late.style", kLate}};
}

struct Fixture : test::VyrFixture {
  Fixture() {
    put("Plugins/keep.rb", "old keep");
    put("Plugins/old.rb", "old");
    put("Plugins/su_sandbox.rb", "built-in");
    put("Plugins/su_sandbox/x.rb", "built-in");
    put("Styles/gone.style", "gone");
  }
  Snapshot everything() const {
    Snapshot all = profile_files();
    // The prefix keeps a local file from overwriting a roaming one with the same relative path.
    for (auto& [k, v] : test::snapshot(tree.path("Local"))) all["Local/" + k] = v;
    // The archive is included so that a command which altered its own input would be noticed. It
    // must already exist, so call prepare first.
    all["archive"] = test::read_file(archive);
    return all;
  }
};

// One table serves both tests: verify_exit is read by the verify test and warning_kinds by the
// plan test, which expects exit code 0 in each case.
struct Case {
  std::string name;
  std::string su_version;  // the archive's
  bool damaged;
  bool unreadable_private;
  int verify_exit;
  std::vector<std::string> warning_kinds;
};

// The damaged archive has no warning because the plan does not read entry contents. The unreadable
// case uses a 2023 archive, older than the 2024 target, so that no newer_archive warning joins the
// one under test.
const Case kCases[] = {
    {"clean", "2024", false, false, 0, {}},
    {"damaged late entry", "2024", true, false, 1, {}},
    {"from a newer SketchUp", "2026", false, false, 0, {"newer_archive"}},
    {"unreadable target preference file", "2023", false, true, 0, {"unreadable_preferences"}},
};

void prepare(Fixture& f, const Case& c) {
  write_zip(f.archive, clean_entries(c.su_version));
  if (c.damaged) damage(f.archive, kLate);
  if (c.unreadable_private) {
    // JSON cut off in the middle, placed in the target's local profile; the archive itself stays
    // readable.
    f.tree.write("Local/SketchUp/SketchUp 2024/SketchUp/PrivatePreferences.json", "{\"a\": [1,");
  }
}

TEST(VyrVerify, ReportsEachDamagedEntryAndWritesNothing) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new fixture per case, so damage or a broken preference file does not carry over.
    Fixture f;
    prepare(f, c);
    // Taken after prepare, so the deliberate damage counts as part of the starting state.
    const Snapshot before = f.everything();
    const auto run = run_vyr(f.tree, {"verify", path_to_utf8(f.archive)});
    EXPECT_EQ(run.exit_code, c.verify_exit) << run.out << run.err;
    EXPECT_EQ(f.everything(), before);
    if (c.damaged) {
      // The first line must name the damaged entry, and the search below, which needs a line break
      // before the prefix, rules out a second one.
      EXPECT_TRUE(run.out.starts_with("损坏: Styles/late.style — ")) << run.out;
      EXPECT_EQ(run.out.find("\n损坏: "), std::string::npos) << run.out;  // only that one
      EXPECT_NE(run.out.find("档案已损坏: 9 个条目中有 1 个无法完整读出"), std::string::npos)
          << run.out;
    } else {
      EXPECT_TRUE(run.out.starts_with("档案完好: 9 个条目")) << run.out;
    }
  }
}

TEST(VyrVerify, AnArchiveThatCannotBeReadFails) {
  Fixture f;
  // This is the path f.archive points to, so the first case finds a file that is no archive.
  f.tree.write("backup.vyr", "not a zip archive");
  const struct {
    std::string name;
    fs::path file;
    // Each text stops before the part that depends on the system or a temporary path.
    std::string err;
  } cases[] = {{"not a zip", f.archive, "检查档案失败: 不是有效的压缩包格式: "},
               {"missing", f.tree.path("missing.vyr"), "检查档案失败: 无法打开文件: "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = run_vyr(f.tree, {"verify", path_to_utf8(c.file)});
    test::expect_refused(run, 1, c.err);
  }
}

// Keeps the plan's order, so comparing with a list checks the order of the warnings too.
std::vector<std::string> kinds_of(const Json& plan) {
  std::vector<std::string> kinds;
  for (const auto& w : plan.at("warnings")) kinds.push_back(w.at("kind").get<std::string>());
  return kinds;
}

TEST(VyrPlan, ListsWhatTheRestoreWouldChangeAndChangesNothing) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    prepare(f, c);
    const Snapshot before = f.everything();
    const auto run = run_vyr(f.tree, {"plan", path_to_utf8(f.archive), "2024", "--json"});
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(f.everything(), before);
    const Json plan = test::output_json(run);
    ASSERT_TRUE(plan.is_object()) << run.out;
    EXPECT_EQ(kinds_of(plan), c.warning_kinds);
    EXPECT_EQ(plan.at("archive_su_version"), c.su_version);
    EXPECT_EQ(plan.at("engine"), "v2");

    // The plan reads only the directory: a damaged entry still shows as a change.
    const Json& folders = plan.at("folders");
    // An ASSERT, because the indexes 0 to 2 below rely on it.
    ASSERT_EQ(folders.size(), 3u);
    const Json& plugins = folders.at(0);
    EXPECT_EQ(plugins.at("name"), "Plugins");
    // 3 + 3 bytes in two files; the folder entry "Plugins/" is not counted.
    EXPECT_EQ(plugins.at("added"),
              (Json{{"count", 2}, {"bytes", 6}, {"first", Json::array({"new.rb", "new/lib.rb"})}}));
    // Old and new content of keep.rb are both 8 bytes long, so this number does not show which of
    // them is measured.
    EXPECT_EQ(plugins.at("replaced"),
              (Json{{"count", 1}, {"bytes", 8}, {"first", Json::array({"keep.rb"})}}));
    EXPECT_EQ(plugins.at("removed"),
              (Json{{"count", 1}, {"bytes", 3}, {"first", Json::array({"old.rb"})}}));
    // Top-level names: the folder stands for su_sandbox/x.rb inside it. Neither name may appear
    // under removed above.
    EXPECT_EQ(plugins.at("kept_builtin"), Json::array({"su_sandbox", "su_sandbox.rb"}));
    EXPECT_EQ(folders.at(1).at("name"), "Templates");
    EXPECT_EQ(folders.at(1).at("added").at("first"), Json::array({"T.skp"}));
    EXPECT_EQ(folders.at(2).at("name"), "Styles");
    EXPECT_EQ(folders.at(2).at("added").at("count"), 1);
    EXPECT_EQ(folders.at(2).at("removed").at("first"), Json::array({"gone.style"}));

    std::vector<std::string> sections;
    for (const auto& s : plan.at("preference_sections")) {
      sections.push_back(s.at("file").get<std::string>() + ": " +
                         s.at("section").get<std::string>());
    }
    // Sections are named by the target's files, not by the archive's entry names, and an empty
    // section is listed as well. The last line comes from the manifest's default template, not
    // from a preference entry.
    EXPECT_EQ(sections,
              (std::vector<std::string>{
                  "PrivatePreferences.json: This Computer Only/Extensions",
                  "SharedPreferences.json: Windows Only/Settings",
                  "SharedPreferences.json: Shared for All Computers/Preferences",
                  "PrivatePreferences.json: This Computer Only/Preferences/DefaultTemplate24",
              }));
  }
}

TEST(VyrPlan, TextNamesTheChangesAndTheWarnings) {
  Fixture f;
  write_zip(f.archive, clean_entries("2026"));
  // The fake tasklist reports a running SketchUp, which leads to the second warning expected
  // below.
  f.tools.set_output("tasklist",
                     "SketchUp.exe                  4242 Console    1    812,344 K\r\n");
  const auto run = run_vyr(f.tree, {"plan", path_to_utf8(f.archive), "2024", "--no-env"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // Each text spans whole lines, so it also proves that nothing stands between them. In the
  // second, the warnings follow right after Settings: --no-env has dropped the shared Preferences
  // section and the template.
  for (const std::string line : {
           "插件 (Plugins):\n  新增 2 个文件（6 B）: new.rb, new/lib.rb\n"
           "  替换 1 个文件（8 B）: keep.rb\n  删除 1 个文件（3 B）: old.rb\n"
           "  保留内置扩展: su_sandbox, su_sandbox.rb\n",
           "将替换的偏好设置:\n  PrivatePreferences.json: This Computer Only/Extensions\n"
           "  SharedPreferences.json: Windows Only/Settings\n警告:\n",
           "  ⚠ 档案来自较新的 SketchUp 2026，恢复到 SketchUp 2024 后部分插件或设置可能无法使用\n",
           "  ⚠ SketchUp 正在运行，恢复前请先关闭 SketchUp\n",
       }) {
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n---\n" << run.out;
  }
  EXPECT_EQ(run.out.find("Templates"), std::string::npos) << run.out;
}

TEST(VyrPlan, FailsWithTheRestoreMessagesAndUsageErrorsExitTwo) {
  // The archive is never written here, which is what the first case needs.
  Fixture f;
  const struct {
    std::string name;
    std::vector<std::string> args;
    int exit_code;
    // An empty text matches whatever stands on standard error, so for those cases just the exit
    // code and the empty standard output are checked.
    std::string err;
  } cases[] = {
      {"archive missing",
       {"plan", path_to_utf8(f.archive), "2024"},
       1,
       "制定恢复计划失败: 无法打开档案: "},
      {"version missing", {"plan", path_to_utf8(f.archive)}, 2, ""},
      {"verify without an archive", {"verify"}, 2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = run_vyr(f.tree, c.args);
    test::expect_refused(run, c.exit_code, c.err);
  }
}

}  // namespace
}  // namespace vedo
