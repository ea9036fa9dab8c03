// The throttle between a worker's reports and the page, and the progress the
// backup and restore commands report through the context.
#include "commands/progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/commands.h"
#include "core/text.h"
#include "temp_tree.h"

namespace vedo::commands {
namespace {

using namespace std::chrono_literals;
using vedo::test::FakeProfile;
using vedo::test::TempTree;
namespace fs = std::filesystem;

// Steps a hand-set clock through short runs of reports, each with a fresh throttle, so no case
// inherits the last pass of another.
TEST(ProgressThrottle, PassesStartsCompletionsAndOneReportPerInterval) {
  struct Step {
    // Counted from the start of the case, not from the step before.
    int at_ms;
    std::uint64_t files;
    bool admitted;
  };
  // With a 200 ms interval the limit itself passes: 199 is dropped, 200 let through. In the third
  // case 260 passes as 260 ms after 0; 400 is then only 140 ms later and dropped, and 460 is
  // exactly 200 ms later and passes.
  const struct {
    std::string name;
    std::vector<Step> steps;
  } cases[] = {
      {"the start always passes, even right after another report", {{0, 0, true}, {10, 0, true}}},
      {"reports inside the interval are dropped",
       {{0, 0, true}, {50, 1, false}, {199, 2, false}, {200, 3, true}, {250, 4, false}}},
      {"the interval counts from the last report let through",
       {{0, 1, true}, {150, 2, false}, {260, 3, true}, {400, 4, false}, {460, 5, true}}},
      {"the last file passes however soon it comes", {{0, 0, true}, {1, 5, false}, {2, 10, true}}},
      {"the first report of a throttle passes mid-run", {{0, 4, true}, {1, 5, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::chrono::steady_clock::time_point now{};
    // The clock reads now by reference, so setting it below moves the throttle's time without any
    // waiting.
    ProgressThrottle throttle(200ms, [&] { return now; });
    for (const Step& step : c.steps) {
      SCOPED_TRACE(step.at_ms);
      now = std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(step.at_ms);
      // Bytes grow in step with files, so 0 files is a start in both figures and 10 files, with
      // 1000 bytes, is complete in both.
      const Progress p{
          .files = step.files, .bytes = step.files * 100, .files_total = 10, .bytes_total = 1000};
      EXPECT_EQ(throttle.admit(p), step.admitted);
    }
  }
}

TEST(ProgressThrottle, ThrottledSinkForwardsTheTaskAndFiguresItLetsThrough) {
  std::vector<std::pair<std::string, Progress>> seen;
  // An hour can't pass during the loop, so of the 51 reports only the start at 0 and the
  // completion at 50 get through.
  const ProgressSink sink = throttled(1h, [&](std::string_view task, const Progress& p) {
    // The task is copied into a string, since a view need not stay valid after the call.
    seen.emplace_back(std::string(task), p);
  });
  for (std::uint64_t i = 0; i <= 50; ++i) {
    sink("restore", Progress{.files = i, .bytes = i, .files_total = 50, .bytes_total = 50});
  }
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, "restore");
  EXPECT_EQ(seen[0].second.files, 0u);
  EXPECT_EQ(seen[1].second.files, 50u);
  EXPECT_EQ(progress_json(seen[1].first, seen[1].second), (Json{{"task", "restore"},
                                                                {"filesDone", 50},
                                                                {"filesTotal", 50},
                                                                {"bytesDone", 50},
                                                                {"bytesTotal", 50}}));
  EXPECT_FALSE(throttled(1h, {}));
}

class InlineRunner : public TaskRunner {
 public:
  // Runs the whole command inside dispatch, so the reports and the outcome are complete when it
  // returns.
  void spawn(std::function<void()> work) override { work(); }
};

// A backup and then its restore, both as the page calls them, with a sink in
// the context: each reports from nothing done up to its totals.
TEST(ProgressThrottle, BackupAndRestoreCommandsReportThroughTheContext) {
  TempTree tree;
  FakeProfile profile(tree);
  profile.install("2023");
  // The version restored into; the files and the backup belong to 2023.
  profile.install("2024");
  std::uint64_t bytes = 0;
  for (int i = 0; i < 12; ++i) {
    // Sizes run from 1000 to 1011 bytes, so the files can be told apart by size. They add up to
    // 12066, and the 5 bytes of the style file below make 12071.
    const std::string data(static_cast<std::size_t>(1000 + i), 'p');
    tree.write("Roaming/SketchUp/SketchUp 2023/SketchUp/Plugins/p" + std::to_string(i) + ".rb",
               data);
    bytes += data.size();
  }
  tree.write("Roaming/SketchUp/SketchUp 2023/SketchUp/Styles/s.style", "style");
  bytes += 5;
  const fs::path archive = tree.path("out.vyr");

  std::vector<std::pair<std::string, Progress>> seen;
  CommandContext context;
  // No throttle here: the sink records every report, which the exact count below needs.
  context.progress = [&](std::string_view task, const Progress& p) {
    seen.emplace_back(std::string(task), p);
  };
  InlineRunner runner;
  const Json backup{{"suVersion", "2023"},
                    {"backupPlugins", true},
                    {"backupShortcuts", true},
                    {"backupEnv", true},
                    {"desc", ""},
                    {"outputPath", path_to_utf8(archive)},
                    {"creatorVersion", "1"},
                    {"useCompression", true},
                    {"pluginsCount", 12},
                    {"shortcutsCount", 0},
                    {"envCount", 1}};
  const Json restore{{"filePath", path_to_utf8(archive)},
                     {"suVersion", "2024"},
                     {"restorePlugins", true},
                     {"restoreShortcuts", true},
                     {"restoreEnv", true}};
  // The order matters: the restore reads the archive that the backup has just written.
  for (const auto& [name, args, task] : {std::tuple{"create_backup", backup, "backup"},
                                         std::tuple{"execute_restore", restore, "restore"}}) {
    SCOPED_TRACE(name);
    seen.clear();
    // Starts as a failure, so a reply that never comes fails the check below instead of passing
    // unnoticed.
    Result<Json> outcome = fail("no reply");
    ASSERT_TRUE(
        dispatch(name, args, context, runner, [&](Result<Json> r) { outcome = std::move(r); }));
    ASSERT_TRUE(outcome) << outcome.error();
    // Twelve plugins and one style make 13 files; with the report of nothing done that is 14, for
    // the backup and the restore alike.
    ASSERT_EQ(seen.size(), 14u);
    for (std::size_t i = 0; i < seen.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(seen[i].first, task);
      // Each report is one file further than the last, with none skipped or repeated, while the
      // totals are right from the first one on.
      EXPECT_EQ(seen[i].second.files, i);
      EXPECT_EQ(seen[i].second.files_total, 13u);
      EXPECT_EQ(seen[i].second.bytes_total, bytes);
    }
    EXPECT_EQ(seen.back().second.bytes, bytes);
  }
}

}  // namespace
}  // namespace vedo::commands
