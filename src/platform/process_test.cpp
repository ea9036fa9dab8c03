/*
 * Runs the process functions against fake programs that record the arguments they were called with
 * and give a set output or exit code. The tests compare those records with what was passed, so
 * they cover the whole way from lookup on PATH through argument passing to output and exit code.
 * Where a program must not be found, PATH is overridden so that nothing installed on the machine
 * can stand in for the fake.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/text.h"
#include "temp_tree.h"

namespace vedo::platform {
namespace {

using test::EnvOverride;
using test::FakeTools;
using test::TempTree;

TEST(RunCaptured, PassesArgumentsSeparatelyAndCapturesOutput) {
  TempTree tree;
  FakeTools tools(tree);
  tools.set_output("tasklist", "line one\nSketchUp.exe 42\n");
  tools.set_exit_code("tasklist", 3);
  // These hold a space, inner quotes with a trailing backslash, an empty argument, shell
  // characters and non-ASCII text: each would arrive changed if it were quoted wrongly or passed
  // through a shell.
  const std::vector<std::string> args = {
      "/FI", "IMAGENAME eq sketchup.exe", "a \"q\" b\\", "", "%PATH% ^&|<>", "张三 文件"};
  auto run = run_captured("tasklist", args, {.no_console = true});
  // A non-zero exit code is still a successful result; failure is kept for a program that could
  // not be started or waited for.
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exit_code, 3);
  EXPECT_EQ(run->output, "line one\nSketchUp.exe 42\n");
  ASSERT_EQ(tools.calls("tasklist").size(), 1u);
  EXPECT_EQ(tools.calls("tasklist")[0], args);
}

TEST(RunCaptured, MissingProgramGivesTheSystemErrorText) {
  TempTree tree;
  FakeTools tools(tree);
  tools.remove("tasklist");
  EnvOverride only_fakes("PATH", path_to_utf8(tools.bin()));
  auto run = run_captured("tasklist", {});
  ASSERT_FALSE(run);
  EXPECT_FALSE(run.error().empty());
  // A name with a folder in it is never started.
  EXPECT_FALSE(run_captured(path_to_utf8(tools.bin() / "taskkill"), {}));
}

// Changes the current folder until destroyed.
class CurrentFolder {
 public:
  explicit CurrentFolder(const std::filesystem::path& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~CurrentFolder() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

// A folder the user happens to stand in must never supply a program: empty,
// "." and relative PATH entries are passed over, only absolute ones count.
TEST(RunCaptured, SearchesOnlyTheAbsoluteFoldersOfPath) {
  TempTree tree;
  FakeTools tools(tree);
  tools.set_output("tasklist", "found");
  // Declared after `tree`, so the old folder is restored before `tree` is destroyed; Windows does
  // not remove a folder that is some process's current one.
  const CurrentFolder inside(tools.bin());
  const std::string sep = std::filesystem::path::preferred_separator == '\\' ? ";" : ":";
  const std::string bin = path_to_utf8(tools.bin());
  // From inside the bin folder this leads back to that same folder, so a lookup that accepted
  // relative entries would find the program and fail the case.
  const std::string relative = "../" + path_to_utf8(tools.bin().filename());
  struct Case {
    std::string path;
    bool found;
  } cases[] = {
      {"", false},
      {".", false},
      {sep, false},
      {"." + sep + relative, false},
      {relative, false},
      {"./", false},
      {relative + sep + bin, true},
      {bin, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("PATH=" + c.path);
    EnvOverride path("PATH", c.path);
    auto run = run_captured("tasklist", {});
    ASSERT_EQ(run.has_value(), c.found);
    if (run) {
      EXPECT_EQ(run->output, "found");
    }
  }
}

TEST(RunInherited, GivesTheExitCode) {
  TempTree tree;
  FakeTools tools(tree);
  tools.set_exit_code("curl", 7);
  auto code = run_inherited("curl", std::vector<std::string>{"-sL"});
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 7);
  EXPECT_EQ(tools.calls("curl")[0], std::vector<std::string>{"-sL"});
}

TEST(StartDetached, StartsWithoutWaiting) {
  TempTree tree;
  FakeTools tools(tree);
  const std::vector<std::string> args = {"/select,", "C:\\a folder\\b c.vyr"};
  ASSERT_TRUE(start_detached("explorer", args));
  // The call returns before the child has recorded anything, so this polls for up to 200 * 25 ms =
  // 5 seconds.
  for (int i = 0; i < 200 && tools.calls("explorer").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_EQ(tools.calls("explorer").size(), 1u);
  EXPECT_EQ(tools.calls("explorer")[0], args);
  tools.remove("explorer");
  EnvOverride only_fakes("PATH", path_to_utf8(tools.bin()));
  EXPECT_FALSE(start_detached("explorer", args));
}

TEST(EnvUtf8, ReadsSetValuesAndReportsUnsetOnes) {
  EnvOverride set("VEDO_TEST_VAR", "C:\\Users\\张三");
  EXPECT_EQ(env_utf8("VEDO_TEST_VAR"), "C:\\Users\\张三");
  EnvOverride unset("VEDO_TEST_VAR2", std::nullopt);
  EXPECT_EQ(env_utf8("VEDO_TEST_VAR2"), std::nullopt);
}

}  // namespace
}  // namespace vedo::platform
