// What `vyr` says when it is used wrongly, and what its help pages and its
// description of an archive read like: Chinese throughout, with the exit code a
// script can rely on.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "archive_kit.h"
#include "core/text.h"
#include "run_vyr.h"
#include "temp_tree.h"

namespace vedo {
namespace {

namespace fs = std::filesystem;
using test::EnvOverride;
using test::FakeProfile;
using test::run_vyr;
using test::TempTree;
using test::write_zip;

// Pins down the wording of `vyr` by running it and comparing its output, exactly for misuse and by
// required lines for help pages and archive descriptions. Misuse is a table of arguments with the
// full error text, and help pages are scanned for Latin words outside a list of permitted names.
// Archive descriptions are checked by writing small manifests and reading back what `info` and
// `plan` print under a fixed time zone. This list is part of two expected messages, so adding,
// renaming or reordering a subcommand means changing it too.
const std::string kSubcommands =
    "invoke、versions、inventory、backup、info、restore、verify、plan、extensions、library、schedule";

// One wrong call and its outcome. Code 2 marks arguments that could not be accepted, and code 1 a
// well-formed command that then failed, such as a backup of a version that is not installed.
struct Misuse {
  std::string name;
  std::vector<std::string> args;
  int exit_code;
  std::string err;  // exact standard error
};

TEST(VyrUsage, MisuseIsToldInChineseWithTheUsageLineAndItsExitCode) {
  test::VyrFixture f;
  TempTree& tree = f.tree;
  tree.write("backup.vyr", "");
  // A regular file that a later case uses as if it were a folder, to get a different message from
  // that of a folder that does not exist.
  tree.write("a-file", "");
  const std::string archive = path_to_utf8(f.archive);
  const std::string out = path_to_utf8(tree.path("out.vyr"));
  const std::string missing_folder = path_to_utf8(tree.path("no such folder"));
  const std::string file_folder = path_to_utf8(tree.path("a-file"));
  // Shared by the three backup cases that fail on their options: an unknown flag, a missing value
  // and a missing option.
  const std::string backup_usage =
      "用法: vyr backup [选项] <版本>\n运行 vyr backup --help 查看说明。\n";
  // Both the missing value and the missing option quote the flag with its description, so a change
  // to that help text shows up in both.
  const std::string output_text = "-o,--output（档案文件 (.vyr)，所在文件夹须已存在）";

  // Built at run time because several messages contain paths from the temporary tree. In the case
  // with the byte FF, which is not valid UTF-8, the expected text has EF BF BD, the replacement
  // character U+FFFD, in its place.
  const std::vector<Misuse> cases = {
      {"no subcommand",
       {},
       2,
       "参数错误: 缺少子命令，可用的子命令: " + kSubcommands +
           "\n用法: vyr [选项] <子命令>\n运行 vyr --help 查看说明。\n"},
      {"unknown subcommand",
       {"bakup", "2024"},
       2,
       "参数错误: 未知的子命令: bakup（可用的子命令: " + kSubcommands +
           "）\n用法: vyr [选项] <子命令>\n运行 vyr --help 查看说明。\n"},
      {"an unknown word that is not UTF-8 comes back replaced",
       {"bakup\xff"},
       2,
       "参数错误: 未知的子命令: bakup\xEF\xBF\xBD（可用的子命令: " + kSubcommands +
           "）\n用法: vyr [选项] <子命令>\n运行 vyr --help 查看说明。\n"},
      {"unknown flag before the subcommand",
       {"--bogus"},
       2,
       "参数错误: 无法识别的参数: --bogus\n用法: vyr [选项] <子命令>\n运行 vyr --help "
       "查看说明。\n"},
      {"unknown flag",
       {"backup", "2024", "-o", out, "--bogus"},
       2,
       "参数错误: 无法识别的参数: --bogus\n" + backup_usage},
      {"missing value",
       {"backup", "2024", "-o"},
       2,
       "参数错误: 选项缺少取值: " + output_text + "\n" + backup_usage},
      {"missing option",
       {"backup", "2024"},
       2,
       "参数错误: 缺少选项 " + output_text + "\n" + backup_usage},
      {"missing version",
       {"plan", archive},
       2,
       "参数错误: 缺少参数 <版本>（目标 SketchUp 版本，例如 2024）\n"
       "用法: vyr plan [选项] <档案> <版本>\n运行 vyr plan --help 查看说明。\n"},
      {"one argument too many",
       {"info", archive, "2024"},
       2,
       "参数错误: 无法识别的参数: 2024\n用法: vyr info [选项] <档案>\n运行 vyr info --help "
       "查看说明。\n"},
      {"a flag given a value it can't take",
       {"restore", archive, "2024", "--no-env=maybe"},
       2,
       "参数错误: 取值无效: --no-env = maybe\n"
       "用法: vyr restore [选项] <档案> <版本>\n运行 vyr restore --help 查看说明。\n"},
      {"a number out of range",
       {"invoke", "--event-interval", "70000", "get_app_version"},
       2,
       "参数错误: 取值无效: --event-interval（应为整数，范围 0 到 60000）\n"
       "用法: vyr invoke [选项] <命令> [<参数>]\n运行 vyr invoke --help 查看说明。\n"},
      {"not a number",
       {"invoke", "--event-interval", "soon", "get_app_version"},
       2,
       "参数错误: 取值无效: --event-interval（应为整数，范围 0 到 60000）\n"
       "用法: vyr invoke [选项] <命令> [<参数>]\n运行 vyr invoke --help 查看说明。\n"},
      {"invoke arguments that are not an object",
       {"invoke", "get_app_version", "[1]"},
       2,
       "参数错误: 参数必须是一个 JSON 对象\n用法: vyr invoke [选项] <命令> [<参数>]\n"},
      {"missing output folder",
       {"backup", "2024", "-o", missing_folder + "/x.vyr"},
       1,
       "备份失败: 保存档案的文件夹不存在: " + missing_folder + "\n"},
      {"output folder is a file",
       {"backup", "2024", "-o", file_folder + "/x.vyr"},
       1,
       "备份失败: 保存档案的位置不是文件夹: " + file_folder + "\n"},
      {"version not installed",
       {"backup", "2099", "-o", out},
       1,
       "备份失败: 未找到已安装的 SketchUp 2099\n"},
      {"restore to a version not installed",
       {"restore", archive, "2099", "--safety-backup", out},
       1,
       "恢复失败: 未找到已安装的 SketchUp 2099\n"},
      {"plan for a version not installed",
       {"plan", archive, "2099"},
       1,
       "制定恢复计划失败: 未找到已安装的 SketchUp 2099\n"},
      {"inventory of a version not installed",
       {"inventory", "2099"},
       1,
       "统计备份内容失败: 未找到已安装的 SketchUp 2099\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one tree, which works because none of them should write to it.
    const auto run = run_vyr(tree, c.args);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
    // Checked after each run, so an archive left behind is first reported under the case that made
    // it.
    EXPECT_FALSE(fs::exists(tree.path("out.vyr")));
  }
}

// Every word of a help page is Chinese, apart from the program's, the
// subcommands' and the flags' own names and a few proper names.
TEST(VyrUsage, HelpPagesAreChineseApartFromNames) {
  TempTree tree;
  // Compared whole and with case, so "SketchUp" passes but "Sketchup" would not. A new Latin name
  // on a help page has to be added here.
  const std::set<std::string> names = {
      "vyr",  "invoke",   "versions", "inventory",          "backup", "info",  "restore", "verify",
      "plan", "SketchUp", "JSON",     "detect_su_versions", "event",  "detail",
      // The ids --only takes, as `vyr extensions` lists them.
      "extensions", "ID",
      // The backup library and the automatic backup's subcommands.
      "library", "schedule", "on", "off", "status"};
  // A flag counts only at the start or after white space, a comma or an opening bracket. That
  // character is captured so the replacement can put it back: "  -h,--help" becomes "  ,". A
  // hyphen inside a word is therefore not taken for a flag.
  const std::regex flag(R"((^|[\s,\[])-{1,2}[A-Za-z][A-Za-z-]*)");
  // Two or more ASCII letters or underscores, so single letters pass, detect_su_versions stays one
  // word, and the bytes of Chinese text in UTF-8 do not match.
  const std::regex word(R"([A-Za-z_]{2,})");
  const std::vector<std::vector<std::string>> pages = {
      {"--help"},           {"invoke", "--help"}, {"versions", "--help"}, {"inventory", "--help"},
      {"backup", "--help"}, {"info", "-h"},       {"restore", "--help"},  {"verify", "--help"},
      {"plan", "--help"},   {"extensions", "--help"}, {"library", "--help"},
      {"schedule", "--help"}, {"schedule", "on", "--help"}, {"schedule", "status", "--help"}};
  for (const auto& args : pages) {
    // Just the top page has a single argument. Nested pages use their first word, so `schedule on
    // --help` is looked up as "vyr schedule", which is still the start of its usage line.
    const std::string page = args.size() == 1 ? "vyr" : "vyr " + args.front();
    SCOPED_TRACE(page);
    const auto run = run_vyr(tree, args);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find("用法: " + page + " "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("  -h,--help"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("显示此帮助并退出"), std::string::npos) << run.out;
    // Flags go first, or the words inside a name such as --safety-backup would be reported as
    // untranslated.
    const std::string text = std::regex_replace(run.out, flag, "$1");
    // The iterator points into `text`, which is why the stripped page is kept in a named variable
    // instead of being passed as a temporary.
    for (auto it = std::sregex_iterator(text.begin(), text.end(), word);
         it != std::sregex_iterator(); ++it) {
      EXPECT_TRUE(names.contains(it->str())) << "\"" << it->str() << "\" in\n" << run.out;
    }
  }
}

TEST(VyrUsage, NoInstalledVersionSaysSketchUpMustBeStartedOnce) {
  TempTree tree;
  FakeProfile profile(tree);
  const auto run = run_vyr(tree, {"versions"});
  // An empty list is a valid answer for `versions`, so the hint goes to standard output with code
  // 0. The backup below cannot go on without a version and gives the same hint as an error with
  // code 1.
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "未找到任何已安装的 SketchUp：请先安装 SketchUp 并至少启动一次，再回来操作\n");
  const auto backup = run_vyr(tree, {"backup", "2024", "-o", path_to_utf8(tree.path("x.vyr"))});
  EXPECT_EQ(backup.exit_code, 1);
  EXPECT_EQ(
      backup.err,
      "备份失败: 未找到任何已安装的 SketchUp：请先安装 SketchUp 并至少启动一次，再回来操作\n");
  EXPECT_FALSE(fs::exists(tree.path("x.vyr")));
}

// The creator in one wording (the manifest's own name and the version), and
// the stored time in this machine's local time, to the minute.
TEST(VyrInfo, ShowsOneCreatorWordingAndTheLocalCreationTime) {
  const test::VyrFixture f;
  const TempTree& tree = f.tree;
  // POSIX reverses the sign in TZ, so "CST-8" is eight hours ahead of UTC. The expected times
  // below depend on it, including the one from `plan` at the end, so it has to stay in force for
  // the whole test.
  EnvOverride zone("TZ", "CST-8");
  // Times with an offset are converted: 11:02:04 UTC becomes 19:02, and 20:00 at -05:00 on 31
  // December is 01:00 UTC, shown as 09:00 on 1 January. A time without an offset is shown as it
  // stands, cut to the minute, and text that is not a time comes back unchanged.
  const struct {
    std::string name;
    test::Files entries;
    std::vector<std::string> lines;
  } cases[] = {
      {"this program's archive",
       {{"manifest.json",
         R"({"created_at": "2026-12-16T11:02:04.300543429+00:00", "creator": "Tidewell Sync",
             "creator_version": "0.5.2", "version": "1.0", "su_version": "2024"})"}},
       {"创建程序: Tidewell Sync 0.5.2\n", "创建时间: 2026-12-16 19:02\n"}},
      {"no creator version",
       {{"manifest.json",
         R"({"created_at": "2026-12-16T19:02:00+08:00", "creator": "Tidewell Sync"})"}},
       {"创建程序: Tidewell Sync\n", "创建时间: 2026-12-16 19:02\n"}},
      {"no creator name",
       {{"manifest.json",
         R"({"created_at": "2025-12-31T20:00:00-05:00", "creator_version": "0.4.0"})"}},
       {"创建程序: Tidewell Sync 0.4.0\n", "创建时间: 2026-01-01 09:00\n"}},
      {"no time", {{"manifest.json", R"({"creator": "Tidewell Sync"})"}}, {"创建时间: 未知\n"}},
      {"a time that is not one",
       {{"manifest.json", R"({"created_at": "上周五"})"}},
       {"创建时间: 上周五\n"}},
      {"legacy archive without an offset",
       {{"metadata.json",
         R"({"created_at": "2024-05-01T10:20:30.123456", "manager_version": "1.2"})"}},
       {"档案格式: v1（旧版扩展档案）\n", "创建时间: 2024-05-01 10:20\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = tree.path("a.vyr");
    // Each case writes to the same path, so the archive described is the one from the current
    // case.
    write_zip(file, c.entries);
    const auto run = run_vyr(tree, {"info", path_to_utf8(file)});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    for (const auto& line : c.lines) {
      // The expected lines end in a newline, so extra text after the creator or seconds after the
      // minute would fail even though this is a substring search.
      EXPECT_NE(run.out.find(line), std::string::npos) << line << "---\n" << run.out;
    }
  }

  const fs::path file = tree.path("a.vyr");
  write_zip(file,
            {{"manifest.json", R"({"created_at": "2026-12-16T11:02:04Z", "su_version": "2024"})"}});
  // `plan` puts the time in a sentence of its own, so it is checked separately: 11:02:04Z must
  // give the same 19:02 that `info` shows.
  const auto plan = run_vyr(tree, {"plan", path_to_utf8(file), "2024"});
  EXPECT_EQ(plan.exit_code, 0) << plan.err;
  EXPECT_NE(plan.out.find("档案格式: v2，来源 SketchUp 2024，创建于 2026-12-16 19:02\n"),
            std::string::npos)
      << plan.out;
}

}  // namespace
}  // namespace vedo
