// End-to-end runs of the `vyr` program against a fixture profile.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/text.h"
#include "platform/process.h"
#include "run_vyr.h"
#include "temp_tree.h"
#include "vedo/version.h"

namespace vedo {
namespace {

namespace fs = std::filesystem;
using test::EnvOverride;
using test::FakeTools;
using test::TempTree;

using test::run_vyr;
using test::VyrRun;

// Content whose figures are known: two loaders and a built-in folder in
// Plugins, a style and a template, three shortcuts; about 0.52 MiB in all.
// SketchUp 2017 is installed too.
struct KnownContent : test::VyrFixture {
  KnownContent() {
    // Num_Shortcuts is the source of the shortcuts_count of 3 that the inventory rows expect.
    // Change it and those rows and the readable inventory text must change too.
    profile.install("2024", R"({"Windows Only":{"Settings":{"Num_Shortcuts":3}}})");
    profile.install("2017");
    // The sizes matter together. 300000 + 10 + 5000 + 220000 is 525010 bytes, just over half a
    // MiB, so the full inventory reports 1.0. Without the style it is 305010 bytes, about 0.29
    // MiB, which reports as 0.0. Growing or shrinking a file can tip either figure.
    put("Plugins/a.rb", std::string(300000, 'a'));
    put("Plugins/工具 箱.rbe", std::string(10, 'b'));
    // Neither a .rb nor a .rbe file, so it stays out of plugins_count (2), yet its 5000 bytes are
    // part of the backup's byte total and it is listed as an extension of kind "other".
    put("Plugins/notes.txt", std::string(5000, 'c'));
    // Large on purpose: if this built-in folder were counted, its 2 MiB would lift the inventory
    // from 1.0 to about 3 and break the backup's byte total. Only list_extensions reports it, with
    // builtin set to true.
    put("Plugins/su_sandbox/big.bin", std::string(2 * 1024 * 1024, 'd'));
    put("Styles/手绘 风格/s.style", std::string(220000, 'e'));
    // An empty file adds nothing to the byte totals but still counts as an item: it is the second
    // of env_count's 2 and the fifth of filesTotal's 5.
    put("Templates/t.skp", "");
  }
};

// One run of vyr and what it must answer. The rows fill the fields by position, so a new field
// belongs at the end with a default, as unset_appdata has; otherwise the existing rows shift.
struct InvokeCase {
  std::string name;
  std::vector<std::string> args;
  int exit_code;
  std::string out;                          // exact standard output
  std::optional<std::string> err_contains;  // checked when set; else stderr must be empty
  bool unset_appdata = false;
};

TEST(VyrInvoke, PrintsOneJsonLineAndExitsByOutcome) {
  const KnownContent f;
  const TempTree& tree = f.tree;
  const FakeTools& tools = f.tools;
  // The process list check_su_running reads; the SketchUp.exe line is what makes its answer true.
  tools.set_output("tasklist", "SketchUp.exe    4242 Console    1   512,000 K\r\n");
  tools.set_output("taskkill", "ERROR: The process \"sketchup.exe\" not found.\r\n");
  tools.set_exit_code("taskkill", 128);

  const std::string all_on =
      R"({"suVersion":"2024","backupPlugins":true,"backupShortcuts":true,"backupEnv":true})";
  const std::string usage =
      "参数错误: 参数必须是一个 JSON 对象\n用法: vyr invoke [选项] <命令> [<参数>]\n";
  // The answer is printed as JSON, hence the quotes. This plain concatenation works as long as the
  // version has no character that JSON escapes.
  const std::string quoted_version = "\"" + std::string(vedo::kVersion) + "\"\n";
  // The rows follow three outcomes. Exit code 0 puts the command's result on standard output, 1
  // puts the error there as a JSON string, and 2 means the arguments weren't a JSON object:
  // standard output stays empty and the usage text goes to standard error.
  const std::vector<InvokeCase> cases = {
      {"app version", {"invoke", "get_app_version"}, 0, quoted_version, {}},
      {"app version ignores its arguments",
       {"invoke", "get_app_version", R"({"x":[1]})"},
       0,
       quoted_version,
       {}},
      {"versions in order", {"invoke", "detect_su_versions", "{}"}, 0, "[\"2017\",\"2024\"]\n", {}},
      {"inventory with every switch",
       {"invoke", "calculate_env_size", all_on},
       0,
       R"({"env_count":2,"plugins_count":2,"shortcuts_count":3,"total_mb":1.0})"
       "\n",
       {}},
      {"inventory of plugins only",
       {"invoke", "calculate_env_size",
        R"({"suVersion":"2024","backupPlugins":true,"backupShortcuts":false,"backupEnv":false})"},
       0,
       R"({"env_count":0,"plugins_count":2,"shortcuts_count":0,"total_mb":0.0})"
       "\n",
       {}},
      {"missing key",
       {"invoke", "calculate_env_size", R"({"suVersion":"2024"})"},
       1,
       "\"invalid args `backupPlugins` for command `calculate_env_size`: command "
       "calculate_env_size "
       "missing required key backupPlugins\"\n",
       {}},
      {"unresolvable version",
       {"invoke", "calculate_env_size",
        R"({"suVersion":"..\\x","backupPlugins":true,"backupShortcuts":true,"backupEnv":true})"},
       1,
       "\"无法定位 SU Roaming 目录\"\n",
       {}},
      {"no APPDATA",
       {"invoke", "detect_su_versions"},
       1,
       "\"无法获取系统 APPDATA (Roaming) 目录\"\n",
       {},
       true},
      {"unknown name",
       {"invoke", "Get_app_version"},
       1,
       "\"Command Get_app_version not found\"\n",
       {}},
      {"SketchUp running", {"invoke", "check_su_running"}, 0, "true\n", {}},
      {"kill answers null", {"invoke", "kill_su_process", "{}"}, 0, "null\n", {}},
      {"process arguments",
       {"invoke", "get_cli_args"},
       0,
       Json(std::vector<std::string>{VEDO_VYR_PATH, "invoke", "get_cli_args"}).dump() + "\n",
       {}},
      {"arguments that aren't UTF-8 reach the page replaced",
       {"invoke", "get_cli_args", "{\"a\":\"\xff\"}"},
       0,
       Json(std::vector<std::string>{VEDO_VYR_PATH, "invoke", "get_cli_args",
                                     "{\"a\":\"\xEF\xBF\xBD\"}"})
               .dump() +
           "\n",
       {}},
      {"extensions of a version, in name order",
       {"invoke", "list_extensions", R"({"suVersion":"2024"})"},
       0,
       R"([{"builtin":false,"bytes":300000,"files":1,"id":"a.rb","kind":"script","name":"a",)"
       R"("native":false},{"builtin":false,"bytes":5000,"files":1,"id":"notes.txt","kind":"other",)"
       R"("name":"notes.txt","native":false},{"builtin":true,"bytes":2097152,"files":1,)"
       R"("id":"su_sandbox","kind":"other","name":"su_sandbox","native":false},)"
       R"({"builtin":false,"bytes":10,"files":1,"id":"工具 箱.rbe","kind":"script",)"
       R"("name":"工具 箱","native":false}])"
       "\n",
       {}},
      {"extensions of a version and an archive at once",
       {"invoke", "list_extensions", R"({"suVersion":"2024","filePath":"x.vyr"})"},
       1,
       "\"invalid args `filePath` for command `list_extensions`: command list_extensions takes "
       "suVersion or filePath, not both\"\n",
       {}},
      {"extensions of a version not installed",
       {"invoke", "list_extensions", R"({"suVersion":"2023"})"},
       1,
       "\"未找到已安装的 SketchUp 2023\"\n",
       {}},
      {"array arguments", {"invoke", "get_app_version", "[1]"}, 2, "", usage},
      {"string arguments", {"invoke", "get_app_version", "\"x\""}, 2, "", usage},
      {"broken JSON", {"invoke", "calculate_env_size", "{\"suVersion\":"}, 2, "", usage},
      {"trailing comma", {"invoke", "get_app_version", "{\"a\":1,}"}, 2, "", usage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop so that the override ends with its own case; the rows after "no
    // APPDATA" need the fixture's value again.
    std::optional<EnvOverride> appdata;
    if (c.unset_appdata) appdata.emplace("APPDATA", std::nullopt);
    const VyrRun run = run_vyr(tree, c.args);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.out, c.out);
    if (c.err_contains) {
      // A search rather than an exact match, so standard error may hold more text around the
      // expected part.
      EXPECT_NE(run.err.find(*c.err_contains), std::string::npos) << run.err;
    } else {
      EXPECT_EQ(run.err, "");
    }
    // Rows with exit code 2 are left out, since their standard output is empty and has no JSON to
    // parse.
    if (run.exit_code == 0 || run.exit_code == 1) {
      // Exactly one line, and it parses as JSON.
      ASSERT_FALSE(run.out.empty());
      // The first newline must also be the last character, which rules out both a second line and
      // a missing line end. The check above keeps size() - 1 from wrapping around on empty output.
      EXPECT_EQ(run.out.find('\n'), run.out.size() - 1);
      test::output_json(run);
    }
  }
  // Counted over all the rows: check_su_running accounts for the one tasklist call and
  // kill_su_process for the one taskkill call, so no other command may start either tool.
  EXPECT_EQ(tools.calls("tasklist").size(), 1u);
  EXPECT_EQ(tools.calls("taskkill").size(), 1u);
}

// With --events, a backup's progress comes as event lines on standard error,
// from its totals up to all of them; without, standard error stays empty.
TEST(VyrInvoke, EventsFlagWritesProgressLinesOnStandardError) {
  const KnownContent f;
  const TempTree& tree = f.tree;
  // The path goes into the JSON text unescaped, which holds only while the temporary path has no
  // quote or backslash.
  const std::string args = R"({"suVersion":"2024","backupPlugins":true,"backupShortcuts":true,)"
                           R"("backupEnv":true,"desc":"","outputPath":")" +
                           path_to_utf8(tree.path("out.vyr")) +
                           R"(","creatorVersion":"1","useCompression":false,)"
                           R"("pluginsCount":2,"shortcutsCount":3,"envCount":2})";
  const VyrRun quiet = run_vyr(tree, {"invoke", "create_backup", args});
  EXPECT_EQ(quiet.exit_code, 0) << quiet.out;
  EXPECT_EQ(quiet.err, "");

  // The same arguments as the quiet run, output path included, so the flags are the only
  // difference. The interval of 0 goes with the check below that no step between 0 and 5 files is
  // missing.
  const VyrRun run =
      run_vyr(tree, {"invoke", "--events", "--event-interval", "0", "create_backup", args});
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_EQ(run.out, "\"备份创建成功！\"\n");
  std::vector<Json> details;
  // Cuts standard error at each newline, with start moved past it in the body. The assertion on
  // end also guards the loop: npos + 1 is 0, which would start it over from the beginning.
  for (std::size_t start = 0; start < run.err.size();) {
    const std::size_t end = run.err.find('\n', start);
    ASSERT_NE(end, std::string::npos) << run.err;
    const auto line = parse_json_strict(run.err.substr(start, end - start));
    ASSERT_TRUE(line) << run.err;
    EXPECT_EQ((*line)["event"], "progress");
    details.push_back((*line)["detail"]);
    start = end + 1;
  }
  // a.rb, 工具 箱.rbe, notes.txt, the style and the empty template.
  constexpr std::uint64_t kBytes = 300000 + 10 + 5000 + 220000;
  // One event for the totals before any file is done, then one for each of the five files, so
  // filesDone equals the index, 0 to 5.
  ASSERT_EQ(details.size(), 6u) << run.err;
  for (std::size_t i = 0; i < details.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(details[i]["task"], "backup");
    EXPECT_EQ(details[i]["filesDone"], i);
    EXPECT_EQ(details[i]["filesTotal"], 5);
    EXPECT_EQ(details[i]["bytesTotal"], kBytes);
  }
  // Only the last event's bytesDone is checked; the values in between depend on the order the
  // files are packed in, which this test leaves open.
  EXPECT_EQ(details.back()["bytesDone"], kBytes);
}

TEST(VyrInvoke, EnvironmentSubcommandsPrintReadableText) {
  const KnownContent f;
  const TempTree& tree = f.tree;
  {
    const VyrRun run = run_vyr(tree, {"versions"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "SketchUp 2017\nSketchUp 2024\n");
  }
  {
    // Without styles and templates, their count is 0 and only the plugins' 305010 bytes remain,
    // shown as 0 MB.
    const VyrRun run = run_vyr(tree, {"inventory", "2024", "--no-env"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out,
              "SketchUp 2024\n插件: 2 个\n快捷键: 3 个\n样式与模板: 0 个\n预计大小: 0 MB\n");
  }
  {
    // The same failure as in the invoke test, but here the message is plain text on standard error
    // and standard output stays empty, instead of a JSON string on standard output.
    EnvOverride appdata("APPDATA", std::nullopt);
    const VyrRun run = run_vyr(tree, {"inventory", "2024"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "统计备份内容失败: 无法获取系统 APPDATA (Roaming) 目录\n");
  }
}

}  // namespace
}  // namespace vedo
