// The two archive commands as the page calls them: argument reading in table
// order, where each runs, and the JSON that comes back.
#include <gtest/gtest.h>

#include "archive_kit.h"
#include "commands/commands.h"
#include "core/text.h"

namespace vedo::archive {
namespace {

using vedo::test::FakeProfile;
using vedo::test::TempTree;
namespace fs = std::filesystem;

// Keeps spawned work until the test runs it, so that a task is seen as a task.
class HeldRunner : public commands::TaskRunner {
 public:
  void spawn(std::function<void()> work) override { held.push_back(std::move(work)); }
  // In the order spawned. Work stays here after it has run, so the size tells how many tasks were
  // started.
  std::vector<std::function<void()>> held;
};

// The result starts as a failure and the replies are counted, so a command that never answers, or
// answers twice, can't pass for a good one.
struct Outcome {
  bool routed = false;
  int replies = 0;
  Result<Json> result = fail("no reply");
};

// Dispatches a command and then runs what it spawned, so the outcome is complete on return. The
// reply callback refers to the local outcome: work left in the runner must not be run again
// afterwards.
Outcome call(std::string_view name, const Json& args, HeldRunner& runner) {
  Outcome o;
  o.routed = commands::dispatch(name, args, commands::CommandContext{}, runner, [&o](Result<Json> r) {
    ++o.replies;
    o.result = std::move(r);
  });
  // Runs everything the runner holds, including work from an earlier call. A runner can be shared
  // between calls only while the earlier ones spawned nothing.
  for (auto& work : runner.held) work();
  return o;
}

// A complete, valid set that the error cases spoil one member at a time. The counts 4 and 12 are
// made up, so finding them in the manifest shows that they were passed through and not counted.
Json backup_args(const fs::path& output) {
  return Json{{"suVersion", "2024"},
              {"backupPlugins", true},
              {"backupShortcuts", false},
              {"backupEnv", true},
              {"desc", "命令行 \"备份\""},
              {"outputPath", path_to_utf8(output)},
              {"creatorVersion", "9.9.9"},
              {"useCompression", true},
              {"pluginsCount", 4},
              {"shortcutsCount", 0},
              {"envCount", 12}};
}

TEST(BackupCommands, CreateBackupRunsAsATaskAndRecordsTheArguments) {
  TempTree tree;
  FakeProfile profile(tree);
  profile.install("2024");
  tree.write("Roaming/SketchUp/SketchUp 2024/SketchUp/Plugins/a.rb", "a");
  const fs::path output = tree.path("备份 文件.vyr");
  HeldRunner runner;
  Outcome o;
  // Dispatched directly because `call` would run the task at once, and the state between dispatch
  // and run is what the next checks look at.
  o.routed = commands::dispatch("create_backup", backup_args(output), commands::CommandContext{}, runner,
                            [&o](Result<Json> r) {
                              ++o.replies;
                              o.result = std::move(r);
                            });
  ASSERT_TRUE(o.routed);
  EXPECT_EQ(o.replies, 0) << "the backup must not run on the calling thread";
  ASSERT_EQ(runner.held.size(), 1u);
  // Even the output file must wait for the task.
  EXPECT_FALSE(fs::exists(output));
  runner.held.front()();
  ASSERT_EQ(o.replies, 1);
  ASSERT_TRUE(o.result) << o.result.error();
  EXPECT_EQ(*o.result, Json("备份创建成功！"));

  // Reading an archive touches the disk: it runs as a task too, off the
  // calling (UI) thread.
  HeldRunner info_runner;
  // Reads back the archive made above, so the arguments are followed from the page's JSON into the
  // manifest and out again.
  const Outcome info = call("read_backup_info", {{"filePath", path_to_utf8(output)}}, info_runner);
  EXPECT_EQ(info_runner.held.size(), 1u);
  ASSERT_TRUE(info.result) << info.result.error();
  const Json& data = info.result->at("data");
  EXPECT_EQ(info.result->at("engine"), "v2");
  // Just "engine" and "data".
  EXPECT_EQ(info.result->size(), 2u);
  EXPECT_EQ(data.at("creator_version"), "9.9.9");
  EXPECT_EQ(data.at("description"), "命令行 \"备份\"");
  EXPECT_EQ(data.at("su_version"), "2024");
  // The environment is included, yet there is no "default_template" member: a template that isn't
  // found is left out, not written as null. plugins_count stays 4 although one plugin file was
  // added, since no selection was given.
  EXPECT_EQ(data.at("payload"), (Json{{"env_count", 12},
                                      {"has_env", true},
                                      {"has_plugins", true},
                                      {"has_shortcuts", false},
                                      {"plugins_count", 4},
                                      {"shortcuts_count", 0}}));
  // Method 8 is deflate in the ZIP format, which shows that useCompression reached the writer, for
  // the JSON entries too.
  const auto raw = test::parse_zip(test::read_file(output));
  ASSERT_FALSE(raw.entries.empty());
  for (const auto& c : raw.entries) EXPECT_EQ(c.method, 8) << c.name;
}

TEST(BackupCommands, ArgumentErrorsStopBeforeAnythingIsWritten) {
  TempTree tree;
  FakeProfile profile(tree);
  profile.install("2024");
  const fs::path output = tree.path("never.vyr");
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    // Compared as a prefix: where it ends after the colon, the detail that follows is left open.
    std::string message;
  } cases[] = {
      {"negative count", [](Json& a) { a["pluginsCount"] = -1; },
       "invalid args `pluginsCount` for command `create_backup`: "},
      {"fractional count", [](Json& a) { a["pluginsCount"] = 2.5; },
       "invalid args `pluginsCount` for command `create_backup`: "},
      {"count as a string", [](Json& a) { a["envCount"] = "3"; },
       "invalid args `envCount` for command `create_backup`: "},
      {"missing key", [](Json& a) { a.erase("useCompression"); },
       "invalid args `useCompression` for command `create_backup`: command create_backup missing "
       "required key useCompression"},
      {"first problem in table order wins",
       [](Json& a) {
         // Two faults at once. `desc` is read before `shortcutsCount`, so its error is the one
         // reported, although the missing key was made first.
         a.erase("shortcutsCount");
         a["desc"] = 5;
       },
       "invalid args `desc` for command `create_backup`: "},
      {"boolean as a number", [](Json& a) { a["backupEnv"] = 1; },
       "invalid args `backupEnv` for command `create_backup`: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json args = backup_args(output);
    c.change(args);
    HeldRunner runner;
    const Outcome o = call("create_backup", args, runner);
    EXPECT_TRUE(o.routed);
    // Arguments are read before a task is spawned, so the reply comes straight from dispatch.
    EXPECT_TRUE(runner.held.empty());
    ASSERT_EQ(o.replies, 1);
    ASSERT_FALSE(o.result);
    EXPECT_TRUE(o.result.error().starts_with(c.message)) << o.result.error();
    EXPECT_FALSE(fs::exists(output));
  }
}

TEST(BackupCommands, ReadBackupInfoFailuresAreTheOperationsMessages) {
  TempTree tree;
  const fs::path text = tree.write("plain.txt", "hello");
  HeldRunner runner;
  // Spawns nothing, which is what lets the same runner serve the second call.
  const Outcome missing_arg = call("read_backup_info", Json::object(), runner);
  ASSERT_FALSE(missing_arg.result);
  EXPECT_EQ(missing_arg.result.error(),
            "invalid args `filePath` for command `read_backup_info`: command read_backup_info "
            "missing required key filePath");
  // The file exists but is no archive, so this error comes out of the task.
  const Outcome not_zip = call("read_backup_info", {{"filePath", path_to_utf8(text)}}, runner);
  ASSERT_FALSE(not_zip.result);
  EXPECT_TRUE(not_zip.result.error().starts_with("不是有效的压缩包格式: "))
      << not_zip.result.error();
  // The argument error answers at once; only the read ran as a task.
  EXPECT_EQ(runner.held.size(), 1u);
}

}  // namespace
}  // namespace vedo::archive
