#include "commands/commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "core/text.h"
#include "temp_tree.h"

namespace vedo::commands {
namespace {

namespace fs = std::filesystem;
using test::FakeProfile;
using test::FakeTools;
using test::TempTree;

// Runs spawned work at once but remembers that it was asked to.
class CountingRunner : public TaskRunner {
 public:
  // Running the work before returning means a task's reply arrives while dispatch is still on the
  // stack. The helper below relies on this, because its reply callback writes to a local variable.
  void spawn(std::function<void()> work) override {
    ++spawned;
    work();
  }
  int spawned = 0;
};

// What one dispatch did. The reply count is kept apart from the result because a second reply
// would overwrite the first and otherwise go unnoticed. The result stays empty when no reply came,
// so check found or replies before dereferencing it.
struct Outcome {
  bool found = false;
  int replies = 0;
  std::optional<Result<Json>> result;
};

// Makes one call and gathers its outcome. The callback captures a local by reference, which works
// because CountingRunner finishes the work before dispatch returns; a runner that deferred the
// work would leave that reference dangling. The default context has no RunningTask, so exclusive
// commands are neither recorded nor refused here.
Outcome call(std::string_view name, const Json& args, const CommandContext& context = {}) {
  CountingRunner runner;
  Outcome out;
  out.found = dispatch(name, args, context, runner, [&](Result<Json> r) {
    ++out.replies;
    out.result = std::move(r);
  });
  return out;
}

Json parse(std::string_view text) { return Json::parse(text); }

// What a row of the dispatcher table expects: a JSON result, an error text,
// or that the name isn't found at all.
struct DispatchCase {
  // A row that sets neither result nor error expects the name not to be found, with no reply at
  // all.
  std::string command;
  // JSON text rather than a Json value, so that a row can also be printed as written when it
  // fails.
  std::string args;
  std::optional<std::string> result;  // JSON text of the answer
  std::optional<std::string> error;
  // Whether this row should start tasklist, exactly once. Rows that leave it false also assert
  // that the tool was not started.
  bool tasklist_runs = false;
};

TEST(Dispatch, ReadsArgumentsInOrderAndRoutesByExactName) {
  TempTree tree;
  FakeProfile profile(tree);
  // The 5 written here comes back as shortcuts_count 5 in the stats below, and the single a.rb as
  // plugins_count 1. Change these together.
  profile.install("2024", R"({"Windows Only":{"Settings":{"Num_Shortcuts":5}}})");
  tree.write("Roaming/SketchUp/SketchUp 2024/SketchUp/Plugins/a.rb", "x");
  FakeTools tools(tree);
  // The reply tasklist gives when no process matches, which is why the check_su_running row
  // expects false.
  tools.set_output("tasklist",
                   "INFO: No tasks are running which match the specified criteria.\r\n");

  const std::string all_on =
      R"({"suVersion":"2024","backupPlugins":true,"backupShortcuts":true,"backupEnv":true})";
  // Compared with the answer as dumped text, so the member order and the 0.0 number format matter
  // as well as the values.
  const std::string stats =
      R"({"env_count":0,"plugins_count":1,"shortcuts_count":5,"total_mb":0.0})";
  const std::string prefix = "invalid args `";
  // A complete create_backup call but for the count written as `count`.
  const std::string out_path = path_to_utf8(tree.path("out.vyr"));
  // The count is spliced in as raw JSON, so a caller can pass a negative number, a fraction or a
  // quoted string: backup_args("\"3\"") yields "pluginsCount":"3". The other arguments are valid,
  // which leaves the count as the one thing that can fail. Dumping the path through Json quotes it
  // and escapes any backslashes.
  const auto backup_args = [&](std::string_view count) {
    return R"({"suVersion":"2024","backupPlugins":true,"backupShortcuts":true,"backupEnv":true,)"
           R"("desc":"d","outputPath":)" +
           Json(out_path).dump() + R"(,"creatorVersion":)" + Json(std::string(kVersion)).dump() +
           R"(,"useCompression":true,"pluginsCount":)" + std::string(count) +
           R"(,"shortcutsCount":0,"envCount":0})";
  };
  // Several rows are wrong in more than one way and pin which problem is reported:
  // {"suVersion":2024} also lacks the three flags, yet the error names suVersion because it is
  // read first. A null for a required key is a type error, not a missing key, while an array in
  // place of the object counts as missing keys. Unknown members are ignored. "../2024" is a valid
  // string, so it passes the reader and fails in the operation, hence no "invalid args" lead.
  const std::vector<DispatchCase> cases = {
      {"calculate_env_size", all_on, stats, {}},
      {"calculate_env_size",
       R"({"suVersion":"2024","backupPlugins":true,"backupShortcuts":false,"backupEnv":false,"extra":[1]})",
       R"({"env_count":0,"plugins_count":1,"shortcuts_count":0,"total_mb":0.0})",
       {}},
      {"calculate_env_size",
       "{}",
       {},
       "invalid args `suVersion` for command `calculate_env_size`: command calculate_env_size "
       "missing "
       "required key suVersion"},
      {"calculate_env_size",
       "[]",
       {},
       "invalid args `suVersion` for command `calculate_env_size`: command calculate_env_size "
       "missing "
       "required key suVersion"},
      {"calculate_env_size",
       R"({"suVersion":"2024","backupPlugins":true,"backupShortcuts":true})",
       {},
       "invalid args `backupEnv` for command `calculate_env_size`: command calculate_env_size "
       "missing "
       "required key backupEnv"},
      {"calculate_env_size",
       R"({"suVersion":2024})",
       {},
       "invalid args `suVersion` for command `calculate_env_size`: invalid type: integer `2024`, "
       "expected a string"},
      {"calculate_env_size",
       R"({"suVersion":null,"backupPlugins":true})",
       {},
       "invalid args `suVersion` for command `calculate_env_size`: invalid type: null, expected a "
       "string"},
      {"calculate_env_size",
       R"({"suVersion":"2024","backupPlugins":"true"})",
       {},
       "invalid args `backupPlugins` for command `calculate_env_size`: invalid type: string "
       "\"true\", "
       "expected a boolean"},
      {"calculate_env_size",
       R"({"suVersion":"2024","backupPlugins":true,"backupShortcuts":1,"backupEnv":true})",
       {},
       "invalid args `backupShortcuts` for command `calculate_env_size`: invalid type: integer "
       "`1`, "
       "expected a boolean"},
      {"calculate_env_size",
       R"({"suVersion":"../2024","backupPlugins":true,"backupShortcuts":true,"backupEnv":true})",
       {},
       "无法定位 SU Roaming 目录"},
      {"show_in_folder",
       "{}",
       {},
       "invalid args `path` for command `show_in_folder`: command show_in_folder missing required "
       "key "
       "path"},
      {"show_in_folder",
       R"({"path":["a"]})",
       {},
       "invalid args `path` for command `show_in_folder`: invalid type: sequence, expected a "
       "string"},
      {"show_in_folder",
       R"({"Path":"/x"})",
       {},
       "invalid args `path` for command `show_in_folder`: command show_in_folder missing required "
       "key "
       "path"},
      {"create_backup",
       backup_args("-1"),
       {},
       "invalid args `pluginsCount` for command `create_backup`: invalid type: integer `-1`, "
       "expected "
       "u64"},
      {"create_backup",
       backup_args("2.5"),
       {},
       "invalid args `pluginsCount` for command `create_backup`: invalid type: floating point "
       "`2.5`, "
       "expected u64"},
      {"create_backup",
       backup_args("\"3\""),
       {},
       "invalid args `pluginsCount` for command `create_backup`: invalid type: string \"3\", "
       "expected "
       "u64"},
      {"read_backup_info",
       R"({"filePath":7})",
       {},
       "invalid args `filePath` for command `read_backup_info`: invalid type: integer `7`, "
       "expected a "
       "string"},
      {"execute_restore",
       R"({"suVersion":"2024"})",
       {},
       "invalid args `filePath` for command `execute_restore`: command execute_restore missing "
       "required key filePath"},
      {"get_app_version", R"({"anything":1})", Json(std::string(kVersion)).dump(), {}},
      {"get_app_version", "[1,2]", Json(std::string(kVersion)).dump(), {}},
      {"detect_su_versions", "{}", R"(["2024"])", {}},
      {"check_su_running", R"({"ignored":true})", "false", {}, true},
      {"kill_su_process", "{}", "null", {}},
      // Names are compared exactly: nothing is found and nothing runs.
      {"Check_su_running", "{}", {}, {}},
      {"CHECK_SU_RUNNING", "{}", {}, {}},
      {"check_su_running ", "{}", {}, {}},
      {"checkSuRunning", "{}", {}, {}},
      {"", "{}", {}, {}},
      {"unknown_command", all_on, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args);
    // The fake tools are shared by all rows, so the recorded calls add up. Taking the count before
    // each call lets the row check just its own difference.
    const auto before = tools.calls("tasklist").size();
    const Outcome out = call(c.command, parse(c.args));
    EXPECT_EQ(tools.calls("tasklist").size(), before + (c.tasklist_runs ? 1 : 0));
    // An argument error stops the call before anything is written.
    EXPECT_FALSE(fs::exists(tree.path("out.vyr")));
    // Such a row has no result to look at, so the loop must move on before the dereference below.
    if (!c.result && !c.error) {
      EXPECT_FALSE(out.found);
      EXPECT_EQ(out.replies, 0);
      continue;
    }
    // These two are ASSERTs because the next step dereferences the optional, which is filled only
    // by a reply.
    ASSERT_TRUE(out.found);
    ASSERT_EQ(out.replies, 1);
    const Result<Json>& r = *out.result;
    if (c.result) {
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(r->dump(), *c.result);
    } else {
      ASSERT_FALSE(r.has_value()) << r->dump();
      EXPECT_EQ(r.error(), *c.error);
    }
  }
}

TEST(Dispatch, AnArgumentErrorStopsBeforeTheOperationStarts) {
  TempTree tree;
  FakeTools tools(tree);
  const Outcome out = call("show_in_folder", parse(R"({"path":42})"));
  ASSERT_TRUE(out.found);
  ASSERT_EQ(out.replies, 1);
  ASSERT_FALSE(out.result->has_value());
  EXPECT_EQ(
      out.result->error(),
      "invalid args `path` for command `show_in_folder`: invalid type: integer `42`, expected a "
      "string");
  // No explorer call shows that the bad path was caught before the operation; the error text alone
  // would not prove that.
  EXPECT_TRUE(tools.calls("explorer").empty());
  EXPECT_TRUE(tools.calls("taskkill").empty());
}

TEST(Dispatch, NotFoundMessageNamesTheCommand) {
  EXPECT_EQ(not_found_message("foo"), "Command foo not found");
  // Text outside ASCII passes through unchanged, and an empty name leaves two spaces in a row,
  // since nothing is trimmed or replaced.
  EXPECT_EQ(not_found_message("检测"), "Command 检测 not found");
  EXPECT_EQ(not_found_message(""), "Command  not found");
}

// Keeps spawned work without running it, so that nothing the task would do
// (read the disk, start a program) happens.
class HoldingRunner : public TaskRunner {
 public:
  // Each held entry is one spawn, so the size of the list tells how many calls reached the runner.
  void spawn(std::function<void()> work) override { held.push_back(std::move(work)); }
  std::vector<std::function<void()>> held;
};

// Where a command runs is seen from outside: an inline one answers before
// dispatch returns and hands the runner nothing; a task is left to the
// runner; an exclusive task is recorded as the running task as well, and a
// second call of it while the first is held is refused at once.
TEST(Dispatch, EachCommandAnswersOnTheThreadItRunsOn) {
  TempTree tree;
  // The archive is never created. That does not matter here, because reading the arguments does
  // not open it and the held work is not run.
  const std::string archive = path_to_utf8(tree.path("in.vyr"));
  const Json restore_args = {{"filePath", archive},
                             {"suVersion", "2024"},
                             {"restorePlugins", true},
                             {"restoreShortcuts", true},
                             {"restoreEnv", true}};
  const Json backup_args = {{"suVersion", "2024"},
                            {"backupPlugins", true},
                            {"backupShortcuts", true},
                            {"backupEnv", true},
                            {"desc", ""},
                            {"outputPath", path_to_utf8(tree.path("out.vyr"))},
                            {"creatorVersion", "0"},
                            {"useCompression", false},
                            {"pluginsCount", 0},
                            {"shortcutsCount", 0},
                            {"envCount", 0}};
  const Json settings_args = {{"libraryFolder", path_to_utf8(tree.path("备份库"))},
                              {"keepAutoBackups", 4},
                              {"autoBackup", false},
                              {"autoBackupInterval", "weekly"},
                              {"autoBackupVersions", {"2024"}}};
  // The expected way of running is written out by hand and compared with observed behaviour, not
  // with the table's own field, so a wrong entry in the table shows up.
  struct Case {
    std::string name;
    Json args;
    Runs runs;
  };
  // Each row needs a complete, well-typed set of arguments: an argument error is answered at once
  // on the calling thread, and a task would then look as if it had run inline.
  const std::vector<Case> cases = {
      {"get_app_version", Json::object(), Runs::inline_},
      {"get_cli_args", Json::object(), Runs::inline_},
      {"get_running_task", Json::object(), Runs::inline_},
      {"detect_su_versions", Json::object(), Runs::task},
      {"calculate_env_size",
       {{"suVersion", "2024"},
        {"backupPlugins", true},
        {"backupShortcuts", true},
        {"backupEnv", true}},
       Runs::task},
      {"show_in_folder", {{"path", path_to_utf8(tree.root())}}, Runs::task},
      {"read_backup_info", {{"filePath", archive}}, Runs::task},
      {"check_su_running", Json::object(), Runs::task},
      {"kill_su_process", Json::object(), Runs::task},
      {"plan_restore", restore_args, Runs::task},
      {"list_extensions", {{"filePath", archive}}, Runs::task},
      {"get_library_settings", Json::object(), Runs::task},
      {"set_library_settings", settings_args, Runs::task},
      {"propose_backup_path", {{"suVersion", "2024"}}, Runs::task},
      {"list_library", Json::object(), Runs::task},
      {"create_backup", backup_args, Runs::exclusive},
      {"execute_restore", restore_args, Runs::exclusive},
  };
  // Holds views into the names stored in cases, which outlives it. Iterating over copies of the
  // rows instead of references would leave these views dangling.
  std::vector<std::string_view> routed;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CommandContext context;
    // A fresh record for each row. With a shared one, the held create_backup would still count as
    // running and execute_restore would be refused on its first call. Without any record, the
    // refusal could not be seen at all.
    context.running = std::make_shared<RunningTask>();
    HoldingRunner runner;
    std::vector<Result<Json>> answers;
    // Makes the identical call each time, so a different outcome the second time can come only
    // from what the first one left behind.
    const auto call_once = [&] {
      return dispatch(c.name, c.args, context, runner,
                      [&answers](Result<Json> r) { answers.push_back(std::move(r)); });
    };
    ASSERT_TRUE(call_once());
    if (c.runs == Runs::inline_) {
      ASSERT_EQ(answers.size(), 1u);
      EXPECT_TRUE(answers.front().has_value()) << answers.front().error();
      EXPECT_TRUE(runner.held.empty());
    } else {
      EXPECT_TRUE(answers.empty()) << "a task must not answer on the calling thread";
      EXPECT_EQ(runner.held.size(), 1u);
    }
    // The work is still held at this point, so an exclusive task must be recorded when it is
    // dispatched and not when it starts to run.
    EXPECT_EQ(context.running->busy(), c.runs == Runs::exclusive);

    // Drops the first call's answer so that the checks below count the second call alone. The
    // runner's list is kept, so its size is the total over both calls.
    answers.clear();
    ASSERT_TRUE(call_once());
    if (c.runs == Runs::exclusive) {
      ASSERT_EQ(answers.size(), 1u);
      ASSERT_FALSE(answers.front().has_value());
      EXPECT_EQ(answers.front().error(), kTaskBusyMessage);
      // Still one after two calls: the refused call was answered directly and never reached the
      // runner.
      EXPECT_EQ(runner.held.size(), 1u);
    } else {
      // Ordinary tasks are not limited to one at a time, so both calls are waiting. Inline
      // commands have still handed over nothing.
      EXPECT_EQ(runner.held.size(), c.runs == Runs::task ? 2u : 0u);
    }
    routed.push_back(c.name);
  }
  // A command added to the table gets a row here.
  for (const Command& row : command_table())
    EXPECT_NE(std::find(routed.begin(), routed.end(), row.name), routed.end()) << row.name;
}

TEST(Dispatch, TaskCommandsGoToTheRunnerOnlyOnceTheirArgumentsAreRead) {
  TempTree tree;
  FakeProfile profile(tree);
  profile.install("2024");
  // The archive does not exist, so this restore is not expected to succeed. The test counts spawns
  // and replies and does not look at the result.
  const Json good = {{"filePath", path_to_utf8(tree.path("missing.vyr"))},
                     {"suVersion", "2024"},
                     {"restorePlugins", false},
                     {"restoreShortcuts", false},
                     {"restoreEnv", false}};
  Json bad = good;
  // One wrongly typed flag among otherwise good arguments is enough to keep the call from the
  // runner.
  bad["restoreEnv"] = "no";
  struct Case {
    std::string name;
    Json args;
    int spawned;
  };
  const std::vector<Case> cases = {
      {"execute_restore", good, 1},
      {"execute_restore", bad, 0},
      {"get_app_version", Json::object(), 0},
      {"calculate_env_size",
       {{"suVersion", "2024"},
        {"backupPlugins", true},
        {"backupShortcuts", true},
        {"backupEnv", true}},
       1},
      {"get_running_task", Json::object(), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.args.dump());
    CountingRunner runner;
    int replies = 0;
    ASSERT_TRUE(dispatch(c.name, c.args, {}, runner, [&](Result<Json>) { ++replies; }));
    EXPECT_EQ(runner.spawned, c.spawned);
    // One reply in each row, whether the command ran inline, ran as a task or was turned down for
    // its arguments.
    EXPECT_EQ(replies, 1);
  }
}

TEST(Dispatch, GetCliArgsAnswersTheProcessArgumentsInOrder) {
  // Covers a single argument, a path with spaces, backslashes and non-ASCII letters, then U+FFFD
  // in UTF-8 followed by an empty string, which must not be dropped. Every list needs at least one
  // entry, because the trace below reads the first.
  const std::vector<std::vector<std::string>> cases = {
      {"/opt/vedozerud/vedozerud"},
      {"vedozerud.exe", "--restore", "C:\\Users\\张三\\My Backups\\env 2024.vyr", "2024"},
      {"vedozerud", "\xEF\xBF\xBD", ""},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.front());
    // The braces fill the context in member order: arguments, an empty progress sink, no running
    // task.
    const Outcome out = call("get_cli_args", Json::object(), CommandContext{args, {}, {}});
    ASSERT_TRUE(out.found);
    ASSERT_TRUE(out.result->has_value());
    // The first star opens the optional and the second the Result, which is why both are asserted
    // just before.
    EXPECT_EQ(**out.result, Json(args));
    EXPECT_TRUE((*out.result)->is_array());
  }
}

TEST(Dispatch, GetAppVersionIsTheConfiguredVersion) {
  const Outcome out = call("get_app_version", Json::object());
  ASSERT_TRUE(out.result->has_value());
  EXPECT_EQ(**out.result, Json(std::string(kVersion)));
  // CMake's project version: three numbers.
  EXPECT_TRUE(std::regex_match(std::string(kVersion), std::regex(R"(\d+\.\d+\.\d+)"))) << kVersion;
}

// An empty value means the read must fail, and error_detail is then compared; otherwise
// error_detail is not looked at.
struct UnsignedCase {
  std::string args;
  std::optional<std::uint64_t> value;
  std::string error_detail;  // after "invalid args `pluginsCount` for command `create_backup`: "
};

TEST(ArgReader, UnsignedIntegerTakesOnlyWholeNonNegativeNumbers) {
  // The JSON type decides, not the numeric value: 1.0 is whole but still refused as floating
  // point. 18446744073709551615 is the largest 64-bit value and must come back exact, which a
  // detour through a signed integer or a double would spoil. The last row has a key spelled
  // differently, so it is reported as missing.
  const std::vector<UnsignedCase> cases = {
      {R"({"pluginsCount":0})", 0, ""},
      {R"({"pluginsCount":42})", 42, ""},
      {R"({"pluginsCount":18446744073709551615})", std::numeric_limits<std::uint64_t>::max(), ""},
      {R"({"pluginsCount":-1})", {}, "invalid type: integer `-1`, expected u64"},
      {R"({"pluginsCount":2.5})", {}, "invalid type: floating point `2.5`, expected u64"},
      {R"({"pluginsCount":1.0})", {}, "invalid type: floating point `1.0`, expected u64"},
      {R"({"pluginsCount":"3"})", {}, "invalid type: string \"3\", expected u64"},
      {R"({"pluginsCount":true})", {}, "invalid type: boolean `true`, expected u64"},
      {R"({"pluginsCount":null})", {}, "invalid type: null, expected u64"},
      {R"({"pluginsCount":{}})", {}, "invalid type: map, expected u64"},
      {R"({"plugins_count":3})", {}, "command create_backup missing required key pluginsCount"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    // Needs a name of its own because ArgReader keeps a reference to the Json, not a copy. The
    // reader itself may be a temporary, since it is used within the same statement.
    const Json args = parse(c.args);
    const auto got = ArgReader(args, "create_backup").unsigned_integer("pluginsCount");
    if (c.value) {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(*got, *c.value);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(),
                "invalid args `pluginsCount` for command `create_backup`: " + c.error_detail);
    }
  }
}

TEST(ArgReader, StringsAndBooleansAcceptOnlyTheirOwnType) {
  // An empty string is a valid value, and 0 does not pass for false. Keys are case-sensitive, so
  // asking for S does not find s.
  const Json args = parse(R"({"s":"文本","b":false,"n":0,"e":""})");
  const ArgReader in(args, "cmd");
  EXPECT_EQ(in.string("s").value(), "文本");
  EXPECT_EQ(in.string("e").value(), "");
  EXPECT_EQ(in.boolean("b").value(), false);
  EXPECT_EQ(in.boolean("n").error(),
            "invalid args `n` for command `cmd`: invalid type: integer `0`, expected a boolean");
  EXPECT_EQ(in.string("b").error(),
            "invalid args `b` for command `cmd`: invalid type: boolean `false`, expected a string");
  EXPECT_EQ(in.boolean("S").error(),
            "invalid args `S` for command `cmd`: command cmd missing required key S");
}

// list_extensions takes a version or an archive, exactly one of them; the
// other commands' extension arguments are optional and typed.
TEST(Dispatch, ExtensionArgumentsAreCheckedBeforeAnythingRuns) {
  TempTree tree;
  FakeProfile profile(tree);
  profile.install("2024");
  // These two lines are 41 and 18 bytes with their newlines, which gives the "bytes":59 expected
  // below. The name A and version 1.0 in that answer come from this text too, so edit both
  // together.
  tree.write("Roaming/SketchUp/SketchUp 2024/SketchUp/Plugins/a.rb",
             "e = SketchupExtension.new('A', 'a/main')\ne.version = '1.0'\n");
  const std::string archive = path_to_utf8(tree.path("in.vyr"));
  const std::string output = path_to_utf8(tree.path("out.vyr"));
  const std::string lead = "invalid args `";
  // A list of members without the outer braces, so that each row can add one more member and close
  // the object itself.
  const std::string restore_args =
      R"("suVersion":"2024","restorePlugins":true,"restoreShortcuts":true,"restoreEnv":true,)"
      R"("filePath":)" + Json(archive).dump();
  const std::string backup_args =
      R"("suVersion":"2024","backupPlugins":true,"backupShortcuts":true,"backupEnv":true,)"
      R"("desc":"","creatorVersion":"0","useCompression":false,"pluginsCount":0,)"
      R"("shortcutsCount":0,"envCount":0,"outputPath":)" + Json(output).dump();
  // Two nulls count as neither key given, while a value of the wrong type is still an error. A bad
  // array element is reported under the array's key but described by its own value, as in integer
  // `1`. Version 2023 and extension b.rb are well-formed arguments, so they are refused by the
  // operation itself and their errors carry no "invalid args" lead.
  const std::vector<DispatchCase> cases = {
      {"list_extensions", "{}", {},
       lead + "suVersion` for command `list_extensions`: command list_extensions missing required "
              "key suVersion or filePath"},
      {"list_extensions", R"({"suVersion":null,"filePath":null})", {},
       lead + "suVersion` for command `list_extensions`: command list_extensions missing required "
              "key suVersion or filePath"},
      {"list_extensions", R"({"suVersion":"2024","filePath":"x.vyr"})", {},
       lead + "filePath` for command `list_extensions`: command list_extensions takes suVersion "
              "or filePath, not both"},
      {"list_extensions", R"({"suVersion":2024})", {},
       lead + "suVersion` for command `list_extensions`: invalid type: integer `2024`, expected "
              "a string"},
      {"list_extensions", R"({"filePath":["x"]})", {},
       lead + "filePath` for command `list_extensions`: invalid type: sequence, expected a "
              "string"},
      {"list_extensions", R"({"suVersion":"2023"})", {}, "未找到已安装的 SketchUp 2023"},
      {"list_extensions", R"({"suVersion":"2024"})",
       R"([{"builtin":false,"bytes":59,"files":1,"id":"a.rb","kind":"extension","name":"A",)"
       R"("native":false,"version":"1.0"}])",
       {}},
      {"create_backup", "{" + backup_args + R"(,"extensions":"a.rb"})", {},
       lead + "extensions` for command `create_backup`: invalid type: string \"a.rb\", "
              "expected a sequence"},
      {"create_backup", "{" + backup_args + R"(,"extensions":["a.rb",1]})", {},
       lead + "extensions` for command `create_backup`: invalid type: integer `1`, expected a "
              "string"},
      {"create_backup", "{" + backup_args + R"(,"extensions":["b.rb"]})", {}, "找不到扩展: b.rb"},
      {"plan_restore", "{" + restore_args + R"(,"keepOtherExtensions":"yes"})", {},
       lead + "keepOtherExtensions` for command `plan_restore`: invalid type: string \"yes\", "
              "expected a boolean"},
      {"execute_restore", "{" + restore_args + R"(,"extensions":{}})", {},
       lead + "extensions` for command `execute_restore`: invalid type: map, expected a "
              "sequence"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args);
    const Outcome out = call(c.command, parse(c.args));
    ASSERT_TRUE(out.found);
    ASSERT_EQ(out.replies, 1);
    const Result<Json>& r = *out.result;
    if (c.result) {
      ASSERT_TRUE(r.has_value()) << r.error();
      // Compares parsed values, so unlike the first table the member order in the expected text
      // does not matter.
      EXPECT_EQ(*r, parse(*c.result));
    } else {
      ASSERT_FALSE(r.has_value()) << r->dump();
      EXPECT_EQ(r.error(), *c.error);
    }
    // Holds for the b.rb row as well, whose arguments are accepted: the unknown extension is
    // refused with no output file left behind.
    EXPECT_FALSE(fs::exists(tree.path("out.vyr")));
  }
}

TEST(ArgReader, OptionalMembersAreNoneWhenMissingOrNull) {
  const Json args = parse(R"({"s":"x","n":null,"b":true,"a":["p","q"],"e":[]})");
  const ArgReader in(args, "cmd");
  EXPECT_EQ(in.optional_string("s").value(), "x");
  EXPECT_EQ(in.optional_string("n").value(), std::nullopt);
  EXPECT_EQ(in.optional_string("missing").value(), std::nullopt);
  EXPECT_EQ(in.optional_boolean("b").value(), true);
  EXPECT_EQ(in.optional_boolean("n").value(), std::nullopt);
  EXPECT_EQ(in.optional_string_array("a").value(), (std::vector<std::string>{"p", "q"}));
  // An empty list is a value in its own right and must stay distinct from none, which is what the
  // null on the next line gives.
  EXPECT_EQ(in.optional_string_array("e").value(), std::vector<std::string>{});
  EXPECT_EQ(in.optional_string_array("n").value(), std::nullopt);
  // Optional covers absence and null but not a wrong type: a member that is present is checked as
  // strictly as a required one.
  EXPECT_EQ(in.optional_boolean("s").error(),
            "invalid args `s` for command `cmd`: invalid type: string \"x\", expected a boolean");
  EXPECT_EQ(in.optional_string("b").error(),
            "invalid args `b` for command `cmd`: invalid type: boolean `true`, expected a string");
  // The second key is absent, so exactly one was given. The pair carries the key along with its
  // value, so the caller can tell which of the two it was.
  const auto one = in.one_string_of("s", "missing");
  ASSERT_TRUE(one) << one.error();
  EXPECT_EQ(one->first, "s");
  EXPECT_EQ(one->second, "x");
}

}  // namespace
}  // namespace vedo::commands
