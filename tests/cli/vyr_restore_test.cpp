// `vyr restore` as a user runs it: a real process against a fixture profile.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive_kit.h"
#include "core/json.h"
#include "core/text.h"
#include "platform/file.h"
#include "platform/process.h"
#include "run_vyr.h"
#include "temp_tree.h"
#include "zip/reader.h"

namespace vedo {
namespace {

namespace fs = std::filesystem;
using test::run_vyr;
using test::Snapshot;
using test::VyrRun;
using test::write_zip;

// Drives `vyr restore` as a separate process and judges it by exit code, output text and the files
// left in the profile. The fixture puts old plugin and style files in the profile and writes an
// archive holding differently named new ones, so a replaced folder can be told from a merged or
// untouched one. The tests that expect no change take a snapshot of the profile before the run and
// compare it afterwards. Looped cases build a new fixture per case, so one case cannot colour the
// next.
struct Fixture : test::VyrFixture {
  Fixture() {
    put("Plugins/old.rb", "old");
    put("Styles/old.style", "old style");
    write_zip(archive, {{"manifest.json", R"({"payload": {"has_plugins": true, "has_env": true}})"},
                        {"Plugins/new.rb", "new"},
                        {"Styles/new.style", "new style"}});
  }
};

TEST(VyrRestore, RefusesWhileSketchUpRunsOrCannotBeChecked) {
  const struct {
    std::string name;
    bool running;  // else tasklist is missing
    std::string err;
    // A running SketchUp has its own code, 3, while a check that could not be made is an ordinary
    // failure, 1.
    int exit_code;
  } cases[] = {
      {"running", true, "SketchUp 正在运行，请先关闭 SketchUp 再恢复环境。\n", 3},
      {"no process list", false, "检测 SketchUp 进程失败: ", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    if (c.running) {
      f.tools.set_output("tasklist",
                         "SketchUp.exe                  4242 Console    1    812,344 K\r\n");
    } else {
      // With no process list the answer is unknown, and the restore must refuse rather than assume
      // that SketchUp is closed.
      f.tools.remove("tasklist");
    }
    const Snapshot before = f.profile_files();
    const auto run = run_vyr(f.tree, {"restore", path_to_utf8(f.archive), "2024", "--safety-backup",
                                      path_to_utf8(f.tree.path("safety.vyr"))});
    test::expect_refused(run, c.exit_code, c.err);
    EXPECT_EQ(f.profile_files(), before);
    // The safety backup was asked for, so its absence shows that the process check comes before
    // anything is written.
    EXPECT_FALSE(fs::exists(f.tree.path("safety.vyr")));
  }
}

TEST(VyrRestore, SafetyBackupHoldsWhatTheRestoreReplaces) {
  Fixture f;
  const fs::path safety = f.tree.path("safety.vyr");
  const auto run = run_vyr(f.tree, {"restore", path_to_utf8(f.archive), "2024", "--no-shortcuts",
                                    "--safety-backup", path_to_utf8(safety)});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "安全备份已保存: " + path_to_utf8(safety) + "\n环境部署完毕\n");
  // The whole map is compared, so a leftover old.rb or old.style would fail here.
  // SharedPreferences.json is not in the archive and has to survive the restore.
  EXPECT_EQ(f.profile_files(),
            (Snapshot{{"SketchUp/SketchUp 2024/SketchUp/Plugins/new.rb", "new"},
                      {"SketchUp/SketchUp 2024/SketchUp/SharedPreferences.json", "{}"},
                      {"SketchUp/SketchUp 2024/SketchUp/Styles/new.style", "new style"}}));

  auto file = platform::File::open_read(safety);
  ASSERT_TRUE(file);
  auto reader = zip::Reader::open(std::move(*file));
  ASSERT_TRUE(reader) << reader.error();
  Snapshot entries;
  for (std::size_t i = 0; i < reader->entries().size(); ++i) {
    // Method 0 is the zip code for stored, so the safety backup must hold its entries
    // uncompressed.
    EXPECT_EQ(reader->entries()[i].method, 0) << reader->entries()[i].name;
    entries[reader->entries()[i].name] = *reader->read_entry(i);
  }
  EXPECT_EQ(entries.at("Plugins/old.rb"), "old");
  EXPECT_EQ(entries.at("Styles/old.style"), "old style");
  auto manifest = parse_json_strict(entries.at("manifest.json"));
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->at("description"), "执行恢复操作前自动生成的安全备份");
  // The run had --no-shortcuts, and the safety backup's manifest has to reflect that switch, not
  // just the restore itself.
  EXPECT_EQ(manifest->at("payload").at("has_shortcuts"), false);
  EXPECT_EQ(manifest->at("payload").at("has_plugins"), true);
}

TEST(VyrRestore, FailuresExitNonZeroWithTheMessage) {
  const struct {
    std::string name;
    std::vector<std::string> extra;
    bool missing_archive;
    // Only the start of the message; the cause that follows it is left open.
    std::string err;
  } cases[] = {
      {"archive missing", {}, true, "恢复失败: 无法打开档案: "},
      {"safety backup cannot be written",
       {"--safety-backup", "/nonexistent-folder/x.vyr"},
       false,
       "环境备份失败，为保护您的数据，恢复流程已终止。\n\n错误: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // The fixture has just written the archive, so it is removed here to get a path that points at
    // nothing.
    if (c.missing_archive) fs::remove(f.archive);
    const Snapshot before = f.profile_files();
    std::vector<std::string> args = {"restore", path_to_utf8(f.archive), "2024"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const auto run = run_vyr(f.tree, args);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(run.err.starts_with(c.err)) << run.err;
    // A bare prefix plus a newline is exactly one character longer than the prefix, so being
    // longer than that proves a cause was given.
    EXPECT_GT(run.err.size(), c.err.size() + 1);
    EXPECT_EQ(f.profile_files(), before);
  }
}

TEST(VyrRestore, SwitchesLeaveTheirContentAlone) {
  Fixture f;
  // The manifest declares plugins, so it is the switch that keeps old.rb in place. Styles are
  // still replaced, which shows that the switch reaches no further than its own content.
  const auto run = run_vyr(f.tree, {"restore", path_to_utf8(f.archive), "2024", "--no-plugins"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "环境部署完毕\n");
  EXPECT_EQ(test::read_file(f.roaming / "Plugins" / "old.rb"), "old");
  EXPECT_FALSE(fs::exists(f.roaming / "Styles" / "old.style"));
  EXPECT_EQ(test::read_file(f.roaming / "Styles" / "new.style"), "new style");
}

// A deployment script reads only the exit code: each outcome has its own, and
// --help lists them.
TEST(VyrRestore, ExitCodesTellUsageErrorsFromFailures) {
  const struct {
    std::string name;
    std::vector<std::string> args;
    int exit_code;
  } cases[] = {
      {"restore without a version", {"restore", "x.vyr"}, 2},
      {"restore with an unknown switch", {"restore", "x.vyr", "2024", "--no-such"}, 2},
      {"backup without an output", {"backup", "2024"}, 2},
      {"no subcommand", {}, 2},
      {"restore --help", {"restore", "--help"}, 0},
      {"backup --help", {"backup", "--help"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    const Snapshot before = f.profile_files();
    const auto run = run_vyr(f.tree, c.args);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.out << run.err;
    // Neither a usage error nor a help page may touch the profile.
    EXPECT_EQ(f.profile_files(), before);
    // Code 0 is expected just for the two help pages, so this picks them out without another field
    // in the table.
    if (c.exit_code == 0) {
      EXPECT_NE(run.out.find("退出码"), std::string::npos) << run.out;
      EXPECT_NE(run.out.find("  2  参数错误"), std::string::npos) << run.out;
    }
  }
  // Checked apart from the loop because code 3 is looked for on the restore page alone, not on the
  // backup page.
  Fixture f;
  const auto help = run_vyr(f.tree, {"restore", "--help"});
  EXPECT_NE(help.out.find("  3  SketchUp 正在运行"), std::string::npos) << help.out;
}

}  // namespace
}  // namespace vedo
