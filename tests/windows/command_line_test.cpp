// Programs started with separate arguments reach them unchanged through the
// one command line Windows passes, and are found on the search path only.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/text.h"
#include "environment/process_control.h"
#include "platform/process.h"
#include "temp_tree.h"

namespace vedo {
namespace {

namespace fs = std::filesystem;
using test::EnvOverride;
using test::FakeTools;
using test::TempTree;

std::vector<std::string> last_lines(const fs::path& file) {
  std::vector<std::string> lines;
  std::string text = test::read_file(file), line;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  return lines;
}

TEST(CommandLine, EveryArgumentArrivesUnchanged) {
  TempTree tree;
  FakeTools tools(tree);
  const std::vector<std::string> cases = {
      "plain",
      "two words",
      "",
      "\"quoted\"",
      "a \"q\" b",
      "trailing\\",
      "trailing space\\",
      "C:\\a folder\\",
      "\\\\server\\share\\",
      "back\\\\\"slash",
      "\\\"",
      "\t tab",
      "%PATH% %USERNAME%",
      "^&|<>()!",
      "a^ b & c | d > e",
      "张三 的 文件\\",
      "引号\"与\\反斜杠\\\\",
  };
  for (const auto& arg : cases) {
    SCOPED_TRACE("[" + arg + "]");
    const std::vector<std::string> args = {"x", arg, "y"};
    auto run = platform::run_captured("tasklist", args, {.no_console = true});
    ASSERT_TRUE(run) << run.error();
    ASSERT_FALSE(tools.calls("tasklist").empty());
    EXPECT_EQ(tools.calls("tasklist").back(), args);
  }
}

TEST(CommandLine, ProgramsAreFoundOnThePathOnly) {
  TempTree tree;
  FakeTools tools(tree);
  // A copy in the current folder and in a relative PATH entry is never started.
  const fs::path here = tree.mkdir("here");
  fs::copy_file(tools.bin() / "tasklist.exe", here / "tasklist.exe");
  tools.remove("tasklist");
  const fs::path before = fs::current_path();
  fs::current_path(here);
  {
    EnvOverride path("PATH", ".;here;" + path_to_utf8(tools.bin()));
    auto run = platform::run_captured("tasklist", {});
    EXPECT_FALSE(run);
    if (!run) {
      EXPECT_FALSE(run.error().empty());
    }
  }
  fs::current_path(before);
  EXPECT_TRUE(tools.calls("tasklist").empty());
  // Names with a folder or a drive are refused outright.
  for (const std::string name : {"here\\tasklist", "C:tasklist", "./tasklist"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(platform::run_captured(name, {}));
  }
}

TEST(CommandLine, ShowInFolderGivesExplorerSelectThenTheQuotedPath) {
  TempTree tree;
  FakeTools tools(tree);
  const std::string path = "C:\\Users\\张三\\My Backups\\SketchUp 2024 备份.vyr";
  ASSERT_TRUE(env::show_in_folder(path));
  for (int i = 0; i < 200 && tools.calls("explorer").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_EQ(tools.calls("explorer").size(), 1u);
  EXPECT_EQ(tools.calls("explorer")[0], (std::vector<std::string>{"/select,", path}));
  // Explorer reads its own command line: "/select," bare, the path in quotes.
  const auto lines = last_lines(tools.bin().parent_path() / "fake-state" / "explorer.cmdline");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with(" /select, \"" + path + "\"")) << lines[0];
  // The program itself comes first, by its full path from the search.
  EXPECT_TRUE(lines[0].starts_with(path_to_utf8(tools.bin() / "explorer.exe") + " /select, "))
      << lines[0];
}

}  // namespace
}  // namespace vedo
