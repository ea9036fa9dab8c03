/*
 * Checks which command lines the SketchUp process functions start and how they read the outcome.
 * FakeTools takes the place of tasklist, taskkill and explorer: a test sets the output and exit
 * code of a tool, calls the function, then compares the arguments the fake recorded. Whether
 * SketchUp runs is judged by the printed text alone, and whether it was ended by the exit code
 * alone. The last test removes the fakes to see the system's own error come through.
 */
#include "environment/process_control.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/text.h"
#include "platform/process.h"
#include "temp_tree.h"

namespace vedo::env {
namespace {

using test::EnvOverride;
using test::FakeTools;
using test::TempTree;

using Args = std::vector<std::string>;

// What the system says when a program isn't on the search path.
std::string not_found_text() {
#ifdef _WIN32
  // The wording depends on the system and its language, so it is built from the error code at run
  // time instead of being written out.
  return platform::system_error_text(
      std::error_code(2 /* ERROR_FILE_NOT_FOUND */, std::system_category()));
#else
  return platform::system_error_text(std::error_code(ENOENT, std::system_category()));
#endif
}

// The file manager is started without waiting; give the fake a moment to
// record its call before looking.
std::vector<Args> wait_for_calls(const FakeTools& tools, const std::string& tool, std::size_t n) {
  // Waits at most 500 times 10 ms, about 5 seconds, and returns as soon as enough calls are
  // recorded.
  for (int i = 0; i < 500; ++i) {
    const auto calls = tools.calls(tool);
    if (calls.size() >= n) return calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // On timeout the calls seen so far are returned, so the caller's comparison fails and shows them
  // instead of hanging.
  return tools.calls(tool);
}

// `output` is the raw bytes the fake prints, which need not be UTF-8; `running` is the expected
// answer.
struct TasklistCase {
  std::string name;
  std::string output;
  int exit_code;
  bool running;
};

// The whole image name has to appear: "SketchUpHelper.exe" breaks off after "SketchUp" and
// "sketchup.ex" lacks its last letter, so neither counts. The exit code changes nothing in either
// direction.
TEST(CheckSuRunning, LooksForTheImageNameInAnyLetterCase) {
  // These bytes aren't valid UTF-8. Cleaning them up must not damage an ASCII name that follows,
  // which one of the cases below checks.
  const std::string gbk_notice =
      "\xd0\xc5\xcf\xa2: \xc3\xbb\xd3\xd0\xd4\xcb\xd0\xd0\xb5\xc4\xc8\xce\xce\xf1\xc6\xa5\xc5\xe4"
      "\xd6\xb8\xb6\xa8\xb1\xea\xd7\xbc\xa1\xa3\r\n";
  const std::vector<TasklistCase> cases = {
      {"listed as SketchUp.exe",
       "\r\nSketchUp.exe                 12345 Console                    1    812,340 K\r\n", 0,
       true},
      {"upper case", "SKETCHUP.EXE 1 Console 1 100 K\r\n", 0, true},
      {"lower case", "sketchup.exe 1 Console 1 100 K\r\n", 0, true},
      {"two processes", "SketchUp.exe 1 Console 1 1 K\r\nSketchUp.exe 2 Console 1 1 K\r\n", 0,
       true},
      {"exit code ignored", "SketchUp.exe 1 Console 1 1 K\r\n", 1, true},
      {"after bytes that aren't UTF-8", gbk_notice + "SketchUp.exe 1 Console 1 1 K\r\n", 0, true},
      {"Chinese notice in the console's code page", gbk_notice, 0, false},
      {"Chinese notice in UTF-8", "信息: 没有运行的任务匹配指定标准。\r\n", 0, false},
      {"English notice", "INFO: No tasks are running which match the specified criteria.\r\n", 0,
       false},
      {"notice with a failing exit code", "INFO: No tasks are running.\r\n", 1, false},
      {"nothing printed", "", 0, false},
      {"another program", "SketchUpHelper.exe 1 Console 1 1 K\r\nsketchup.ex\r\n", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    FakeTools tools(tree);
    tools.set_output("tasklist", c.output);
    tools.set_exit_code("tasklist", c.exit_code);
    const auto running = check_su_running();
    ASSERT_TRUE(running.has_value()) << running.error();
    EXPECT_EQ(*running, c.running);
    EXPECT_EQ(tools.calls("tasklist"),
              (std::vector<Args>{{"/FI", "IMAGENAME eq sketchup.exe", "/NH"}}));
    // Asking whether SketchUp runs must never try to end it.
    EXPECT_TRUE(tools.calls("taskkill").empty());
  }
}

// SketchUp has ended when taskkill ended it (0) or found none (128); any other
// exit leaves it running, and the restore must not go on as if it had ended.
TEST(KillSuProcess, TaskkillsExitCodeDecides) {
  // The output plays no part in the decision: 128 succeeds although an error is printed, and 255
  // fails with nothing printed.
  const std::vector<std::pair<std::string, int>> cases = {
      {"SUCCESS: The process \"SketchUp.exe\" with PID 12345 has been terminated.\r\n", 0},
      {"ERROR: The process \"sketchup.exe\" not found.\r\n", 128},
      {"\xb4\xed\xce\xf3: \xc3\xbb\xd3\xd0\xd5\xd2\xb5\xbd\xbd\xf8\xb3\xcc "
       "\"sketchup.exe\"\xa1\xa3\r\n",
       1},
      {"", 255},
  };
  for (const auto& [output, code] : cases) {
    SCOPED_TRACE(output + " / " + std::to_string(code));
    TempTree tree;
    FakeTools tools(tree);
    tools.set_output("taskkill", output);
    tools.set_exit_code("taskkill", code);
    const auto done = kill_su_process();
    if (code == 0 || code == 128) {
      EXPECT_TRUE(done.has_value()) << done.error();
    } else {
      ASSERT_FALSE(done.has_value());
      // The code is part of the message, after the fixed prefix and a single space.
      EXPECT_EQ(done.error(), "结束 SketchUp 进程失败: taskkill 退出码 " + std::to_string(code));
    }
    EXPECT_EQ(tools.calls("taskkill"), (std::vector<Args>{{"/F", "/IM", "sketchup.exe"}}));
  }
}

TEST(ShowInFolder, PassesThePathAsOneArgumentAfterSelect) {
  // None of these paths has to exist, and the empty one is passed on as well. Spaces, quotes and
  // shell characters must arrive unchanged, as one argument.
  const std::vector<std::string> paths = {
      "C:\\Users\\张三\\My Backups\\SketchUp 2024 环境.vyr",
      "/home/u/backups/with space.vyr",
      "C:\\does\\not\\exist.vyr",
      "name \"quoted\" & | ; $(x).vyr",
      "",
  };
  for (const auto& path : paths) {
    SCOPED_TRACE(path);
    TempTree tree;
    FakeTools tools(tree);
    const auto shown = show_in_folder(path);
    ASSERT_TRUE(shown.has_value()) << shown.error();
    // show_in_folder returns before the fake has necessarily run, so reading the calls straight
    // away could find none.
    EXPECT_EQ(wait_for_calls(tools, "explorer", 1), (std::vector<Args>{{"/select,", path}}));
  }
}

TEST(ProcessControl, ReportsTheSystemErrorWhenAToolCannotBeStarted) {
  TempTree tree;
  FakeTools tools(tree);
  tools.remove("tasklist");
  tools.remove("taskkill");
  tools.remove("explorer");
  // Only the fake folder on the search path, so the real tools can't stand in.
  EnvOverride path("PATH", path_to_utf8(tools.bin()));
  const std::string expected = not_found_text();
  // Guards the comparisons below, which would prove little against an empty text.
  ASSERT_FALSE(expected.empty());

  const auto running = check_su_running();
  ASSERT_FALSE(running.has_value()) << "answered " << *running << " instead of failing";
  EXPECT_EQ(running.error(), expected);

  const auto killed = kill_su_process();
  ASSERT_FALSE(killed.has_value());
  // Only kill_su_process puts its own message in front; the other two functions hand on the
  // system's text as it is.
  EXPECT_EQ(killed.error(), "结束 SketchUp 进程失败: " + expected);

  const auto shown = show_in_folder("C:\\a b\\c.vyr");
  ASSERT_FALSE(shown.has_value());
  EXPECT_EQ(shown.error(), expected);

  // The fake curl is still there and untouched: nothing else was started.
  EXPECT_TRUE(tools.calls("curl").empty());
}

}  // namespace
}  // namespace vedo::env
