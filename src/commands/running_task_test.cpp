/*
 * Sends commands through dispatch() with a runner that queues the work instead of running it, so
 * that a test can inspect the shared RunningTask before, during and after a task. The replies are
 * collected in Answers, where an empty list means that the command was accepted but hasn't ended.
 * Each test builds its own context, and whether that holds a RunningTask decides if a second task
 * is refused.
 */
#include "commands/running_task.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <vector>

#include "commands/commands.h"
#include "core/text.h"
#include "temp_tree.h"

namespace vedo::commands {
namespace {

using test::FakeProfile;
using test::TempTree;

// Keeps spawned work until the test lets it run: a task "still running".
class HoldingRunner : public TaskRunner {
 public:
  void spawn(std::function<void()> work) override { held.push_back(std::move(work)); }
  // Needs at least one held work, since front() of an empty deque is undefined; the tests check
  // the size or the dispatch first. The work leaves the queue before it runs, so that anything it
  // spawns is simply queued behind the rest.
  void run_next() {
    auto work = std::move(held.front());
    held.pop_front();
    work();
  }
  std::deque<std::function<void()>> held;
};

// The reply captures `this`, so an Answers has to stay where it is until the held work has run or
// is dropped.
struct Answers {
  std::vector<Result<Json>> got;
  Reply reply() {
    return [this](Result<Json> r) { got.push_back(std::move(r)); };
  }
};

Json restore_args(const std::filesystem::path& archive) {
  return {{"filePath", path_to_utf8(archive)},
          {"suVersion", "2024"},
          {"restorePlugins", true},
          {"restoreShortcuts", false},
          {"restoreEnv", false}};
}

// A complete set of arguments that create_backup accepts; the test of argument errors spoils a
// single member of it.
Json backup_args(const std::filesystem::path& output) {
  return {{"suVersion", "2024"},      {"backupPlugins", true},  {"backupShortcuts", false},
          {"backupEnv", false},       {"desc", "d"},            {"outputPath", path_to_utf8(output)},
          {"creatorVersion", "1.0"},  {"useCompression", false}, {"pluginsCount", 1},
          {"shortcutsCount", 0},      {"envCount", 0}};
}

// Asks with a runner of its own, so that the query can't disturb the work a test is holding.
// Without an answer it returns a string rather than null: a test that expects null then fails too,
// instead of taking silence for "no task".
Json running_task(const CommandContext& context) {
  HoldingRunner runner;
  Answers answers;
  EXPECT_TRUE(dispatch("get_running_task", Json::object(), context, runner, answers.reply()));
  EXPECT_TRUE(runner.held.empty()) << "answered on the caller's thread";
  EXPECT_EQ(answers.got.size(), 1u);
  return answers.got.empty() || !answers.got[0] ? Json("no answer") : *answers.got[0];
}

TEST(RunningTask, ASecondBackupOrRestoreIsRefusedWhileOneRuns) {
  TempTree tree;
  FakeProfile profile(tree);
  profile.install("2024");
  CommandContext context;
  context.running = std::make_shared<RunningTask>();
  HoldingRunner runner;
  Answers first, second;
  // The archive doesn't exist, but that shows only when the work runs. Until then the restore is
  // held and keeps the slot taken.
  ASSERT_TRUE(dispatch("execute_restore", restore_args(tree.path("missing.vyr")), context, runner,
                       first.reply()));
  ASSERT_EQ(runner.held.size(), 1u);

  struct Case {
    const char* command;
    Json args;
  };
  const std::vector<Case> cases = {
      {"execute_restore", restore_args(tree.path("other.vyr"))},
      {"create_backup", backup_args(tree.path("out.vyr"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    Answers refused;
    // Both kinds of task are tried against the running restore, because they share the one slot.
    // The refusal arrives at once, without any work being run.
    ASSERT_TRUE(dispatch(c.command, c.args, context, runner, refused.reply()));
    ASSERT_EQ(refused.got.size(), 1u);
    ASSERT_FALSE(refused.got[0].has_value());
    EXPECT_EQ(refused.got[0].error(), kTaskBusyMessage);
    EXPECT_EQ(runner.held.size(), 1u) << "nothing more was started";
  }
  EXPECT_FALSE(std::filesystem::exists(tree.path("out.vyr")));

  // Commands that only read still run beside it.
  ASSERT_TRUE(dispatch("get_app_version", Json::object(), context, runner, second.reply()));
  EXPECT_EQ(second.got.size(), 1u);

  // The restore fails on its missing archive. A failure must free the slot just as a success does,
  // or the backup below would be refused.
  runner.run_next();
  ASSERT_EQ(first.got.size(), 1u);
  EXPECT_FALSE(first.got[0].has_value());
  // Once it has ended, the next one starts.
  Answers third;
  ASSERT_TRUE(dispatch("create_backup", backup_args(tree.path("out.vyr")), context, runner,
                       third.reply()));
  EXPECT_EQ(runner.held.size(), 1u);
  // No answer yet together with one held work means accepted; a refusal would have been answered
  // already.
  EXPECT_TRUE(third.got.empty());
}

TEST(RunningTask, APageLoadedLaterSeesTheTaskItsProgressAndItsOutcome) {
  TempTree tree;
  FakeProfile profile(tree);
  profile.install("2024");
  // Gives the backup a plugin file to pack.
  tree.write("Roaming/SketchUp/SketchUp 2024/SketchUp/Plugins/a.rb", "puts 1");
  CommandContext context;
  context.running = std::make_shared<RunningTask>();
  std::vector<std::string> forwarded;
  // The context's own progress sink is set beside the record, to show that recording the reports
  // doesn't take them away from it.
  context.progress = [&](std::string_view task, const Progress&) {
    forwarded.emplace_back(task);
  };
  std::vector<Json> ended;
  context.running->on_ended([&](const Json& snapshot) { ended.push_back(snapshot); });

  EXPECT_TRUE(running_task(context).is_null()) << "nothing ran yet";

  HoldingRunner runner;
  Answers backup;
  const Json args = backup_args(tree.path("out.vyr"));
  ASSERT_TRUE(dispatch("create_backup", args, context, runner, backup.reply()));
  // The work is still held here, so the record must have been made by dispatch() itself and not by
  // the task's thread.
  Json seen = running_task(context);
  EXPECT_EQ(seen["id"], 1);
  EXPECT_EQ(seen["command"], "create_backup");
  EXPECT_EQ(seen["running"], true);
  EXPECT_EQ(seen["args"], args);
  EXPECT_TRUE(seen["progress"].is_null());
  // "ok" is absent rather than false while the task runs, so a page can tell "not ended" from
  // "failed".
  EXPECT_FALSE(seen.contains("ok"));

  runner.run_next();
  ASSERT_EQ(backup.got.size(), 1u);
  ASSERT_TRUE(backup.got[0].has_value()) << backup.got[0].error();
  seen = running_task(context);
  EXPECT_EQ(seen["running"], false);
  EXPECT_EQ(seen["ok"], true);
  EXPECT_EQ(seen["result"], *backup.got[0]);
  // The last report is the completed run, and the window's own sink still got every one.
  EXPECT_EQ(seen["progress"]["task"], "backup");
  EXPECT_EQ(seen["progress"]["filesDone"], seen["progress"]["filesTotal"]);
  EXPECT_FALSE(forwarded.empty());
  ASSERT_EQ(ended.size(), 1u);
  // finish() clears the running flag before it takes the snapshot, so the listener gets the same
  // value that a later query returns.
  EXPECT_EQ(ended[0], seen);

  // A failure is kept with its message.
  Answers restore;
  ASSERT_TRUE(dispatch("execute_restore", restore_args(tree.path("missing.vyr")), context, runner,
                       restore.reply()));
  runner.run_next();
  ASSERT_EQ(restore.got.size(), 1u);
  ASSERT_FALSE(restore.got[0].has_value());
  seen = running_task(context);
  // The restore has replaced the backup's record and counts on from its id, 1.
  EXPECT_EQ(seen["id"], 2);
  EXPECT_EQ(seen["command"], "execute_restore");
  EXPECT_EQ(seen["ok"], false);
  EXPECT_EQ(seen["error"], restore.got[0].error());
  EXPECT_EQ(ended.size(), 2u);
}

TEST(RunningTask, ArgumentErrorsRecordNothing) {
  CommandContext context;
  context.running = std::make_shared<RunningTask>();
  HoldingRunner runner;
  Answers answers;
  Json bad = backup_args("out.vyr");
  // A string where a boolean belongs. The arguments have to be checked before the slot is claimed,
  // or a mistyped call would leave a record behind.
  bad["useCompression"] = "no";
  ASSERT_TRUE(dispatch("create_backup", bad, context, runner, answers.reply()));
  ASSERT_EQ(answers.got.size(), 1u);
  EXPECT_FALSE(answers.got[0].has_value());
  EXPECT_TRUE(runner.held.empty());
  EXPECT_FALSE(context.running->busy());
  // busy() alone would also be false after a task that began and ended; the null snapshot shows
  // that none ever began.
  EXPECT_TRUE(running_task(context).is_null());
}

TEST(RunningTask, WithoutARecordEveryCallRuns) {
  // vyr: one command per process, nothing to share or refuse.
  TempTree tree;
  HoldingRunner runner;
  Answers answers;
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(dispatch("execute_restore", restore_args(tree.path("missing.vyr")), {}, runner,
                         answers.reply()));
  }
  // The same call twice, and both are held: with an empty context there is no slot to be taken.
  EXPECT_EQ(runner.held.size(), 2u);
  EXPECT_TRUE(answers.got.empty());
  EXPECT_TRUE(running_task({}).is_null());
}

}  // namespace
}  // namespace vedo::commands
