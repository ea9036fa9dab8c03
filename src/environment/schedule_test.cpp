/*
 * Checks the automatic backup's registration, query and removal against fake scheduler tools that
 * record their argument lists and exit with a chosen code. The scheduler is always named
 * explicitly, so neither path depends on the platform's default. Most checks compare the recorded
 * calls word for word and in order, since the order of steps is part of what the code promises.
 * Unit files are read back from the temporary tree and compared as whole texts.
 */
#include "environment/schedule.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/text.h"
#include "fake_schedulers.h"
#include "temp_tree.h"

namespace vedo::env {
namespace {

namespace fs = std::filesystem;
using test::EnvOverride;
using test::FakeSchedulers;
using test::TempTree;
using Args = std::vector<std::string>;

// The folder name holds Chinese letters and a space, so the tests that use it also cover quoting
// and the conversion to UTF-8.
fs::path vyr_in(const TempTree& tree) {
#ifdef _WIN32
  return tree.path("张三 的程序/vyr.exe");
#else
  return tree.path("张三 的程序/vyr");
#endif
}

TEST(AutoBackupArguments, TakesPlainVersionsOnly) {
  const auto args = auto_backup_arguments({"2024", "2023", "2021.1-beta"});
  ASSERT_TRUE(args.has_value()) << args.error();
  EXPECT_EQ(*args, (Args{"backup", "--auto", "2024", "2023", "2021.1-beta"}));
  EXPECT_EQ(*auto_backup_arguments({}), (Args{"backup", "--auto"}));
  // Each bad value follows a good one, so a single bad version has to fail the whole list.
  // "--restore" is made of permitted characters and falls to the leading dash rule; the last value
  // has 33 characters, one over the limit.
  for (const std::string& bad :
       std::vector<std::string>{"", "2024 & calc", "2024\"", "--restore", "20 24", "2024\n",
                                "二〇二四", std::string(33, '1')}) {
    SCOPED_TRACE(bad);
    const auto refused = auto_backup_arguments({"2024", bad});
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().starts_with("SketchUp 版本名称无效: ")) << refused.error();
  }
}

TEST(Schtasks, RegistersADailyOrWeeklyTaskOfThisUser) {
  // `schedule` holds the separate words expected after /TR's text; `tail` is what follows the
  // quoted program inside that one text.
  struct Case {
    ScheduleInterval interval;
    std::vector<std::string> versions;
    Args schedule;
    std::string tail;
  } cases[] = {
      {ScheduleInterval::daily, {"2024"}, {"/SC", "DAILY"}, " backup --auto 2024"},
      {ScheduleInterval::weekly,
       {"2024", "2023"},
       {"/SC", "WEEKLY", "/D", "MON"},
       " backup --auto 2024 2023"},
      {ScheduleInterval::daily, {}, {"/SC", "DAILY"}, " backup --auto"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail);
    // Made anew for each case, so the recorded calls start empty and exactly one is expected.
    TempTree tree;
    FakeSchedulers fake(tree);
    const fs::path program = vyr_in(tree);
    const auto done = register_auto_backup({c.interval, c.versions, program}, Scheduler::schtasks);
    ASSERT_TRUE(done.has_value()) << done.error();
    // Program and arguments form a single element after /TR. As the whole list is compared, an
    // extra word such as /RU, which would name another account, fails the test.
    Args expected = {"/Create", "/TN", "澄岚 SketchUp 自动备份", "/TR",
                     "\"" + path_to_utf8(program) + "\"" + c.tail};
    expected.insert(expected.end(), c.schedule.begin(), c.schedule.end());
    expected.insert(expected.end(), {"/ST", "12:30", "/F"});
    EXPECT_EQ(fake.tools().calls("schtasks"), std::vector<Args>{expected});
  }
}

TEST(Schtasks, ReportsAFailedCreateAndRefusesUnsafeInput) {
  TempTree tree;
  FakeSchedulers fake(tree);
  // The tool runs but exits with 1, so the error must be built from its name and exit code.
  fake.tools().set_exit_code("schtasks", 1);
  const auto failed =
      register_auto_backup({ScheduleInterval::daily, {"2024"}, vyr_in(tree)}, Scheduler::schtasks);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "无法创建计划任务: schtasks 退出代码 1");

  // Each request meets a different check: the version's characters, the relative path, the quote
  // in the path, and the length, where 300 letters alone exceed the 261 units allowed.
  const std::vector<ScheduleRequest> refused = {
      {ScheduleInterval::daily, {"2024\" /RU SYSTEM"}, vyr_in(tree)},
      {ScheduleInterval::daily, {"2024"}, fs::path("vyr")},
      {ScheduleInterval::daily, {"2024"}, tree.path("a\"b/vyr")},
      {ScheduleInterval::daily, {"2024"}, tree.path(std::string(300, 'x')) / "vyr"},
  };
  for (const auto& request : refused) {
    SCOPED_TRACE(path_to_utf8(request.program));
    EXPECT_FALSE(register_auto_backup(request, Scheduler::schtasks).has_value());
  }
  // The one call is the failed create above; the refused requests never got as far as schtasks.
  EXPECT_EQ(fake.tools().calls("schtasks").size(), 1u);
}

TEST(Schtasks, QueriesAndRemovesByName) {
  const Args query = {"/Query", "/TN", "澄岚 SketchUp 自动备份"};
  const Args remove = {"/Delete", "/TN", "澄岚 SketchUp 自动备份", "/F"};
  // The code applies to every schtasks call of the round: 0 means the task is found and deleted, 1
  // that the query finds none.
  for (const int exit_code : {0, 1}) {
    SCOPED_TRACE(exit_code);
    TempTree tree;
    FakeSchedulers fake(tree);
    fake.tools().set_exit_code("schtasks", exit_code);
    const auto status = query_auto_backup(Scheduler::schtasks);
    ASSERT_TRUE(status.has_value()) << status.error();
    EXPECT_TRUE(status->available);
    EXPECT_EQ(status->registered, exit_code == 0);
    // Removal makes a query of its own, which is why two are expected below.
    const auto removed = remove_auto_backup(Scheduler::schtasks);
    ASSERT_TRUE(removed.has_value()) << removed.error();
    // Nothing to delete when the query finds no task.
    std::vector<Args> expected = {query, query};
    if (exit_code == 0) expected.push_back(remove);
    EXPECT_EQ(fake.tools().calls("schtasks"), expected);
  }
}

TEST(SystemdTimer, WritesTheUnitsAndEnablesTheTimer) {
  TempTree tree;
  FakeSchedulers fake(tree);
  // A space, a percent sign and a dollar sign in one path: the space needs the quotes, and the two
  // signs have to be doubled in ExecStart=.
  const fs::path program = tree.path("opt/澄岚 100%/bin$HOME/vyr");
  const auto done = register_auto_backup({ScheduleInterval::weekly, {"2024", "2023"}, program},
                                         Scheduler::systemd_user);
  ASSERT_TRUE(done.has_value()) << done.error();
  // The reload has to come before enable and restart, or the manager would act on units it hasn't
  // read.
  EXPECT_EQ(fake.tools().calls("systemctl"),
            (std::vector<Args>{{"--user", "show-environment"},
                               {"--user", "daemon-reload"},
                               {"--user", "enable", "vedozerud-auto-backup.timer"},
                               {"--user", "restart", "vedozerud-auto-backup.timer"}}));
  std::string quoted = path_to_utf8(program);
  std::string escaped;
  for (char c : quoted) {
    if (c == '\\' || c == '"') escaped += '\\';
    if (c == '%') escaped += '%';
    if (c == '$') escaped += '$';
    escaped += c;
  }
  EXPECT_EQ(test::read_file(fake.units(tree) / "vedozerud-auto-backup.service"),
            "[Unit]\nDescription=澄岚 SketchUp 自动备份\n\n[Service]\nType=oneshot\nExecStart=\"" +
                escaped + "\" \"backup\" \"--auto\" \"2024\" \"2023\"\n");
  // A fixed text beside the loop above, so that a mistake made in both the loop and the tested
  // code would still show.
  EXPECT_NE(escaped.find("100%%/bin$$HOME"), std::string::npos);
  EXPECT_EQ(test::read_file(fake.units(tree) / "vedozerud-auto-backup.timer"),
            "[Unit]\nDescription=澄岚 SketchUp 自动备份\n\n[Timer]\nOnCalendar=weekly\n"
            "Persistent=true\n\n[Install]\nWantedBy=timers.target\n");

  // This query adds two calls to the record, show-environment and is-enabled, before the removal
  // starts.
  const auto status = query_auto_backup(Scheduler::systemd_user);
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_TRUE(status->available);
  EXPECT_TRUE(status->registered);

  ASSERT_TRUE(remove_auto_backup(Scheduler::systemd_user).has_value());
  EXPECT_FALSE(fs::exists(fake.units(tree) / "vedozerud-auto-backup.service"));
  EXPECT_FALSE(fs::exists(fake.units(tree) / "vedozerud-auto-backup.timer"));
  const auto calls = fake.tools().calls("systemctl");
  // Without three calls, the end() - 3 below would point before the start of the list.
  ASSERT_GE(calls.size(), 3u);
  // Only the last three calls belong to the removal. Its disable must come before the reload that
  // follows the deletion.
  EXPECT_EQ(std::vector<Args>(calls.end() - 3, calls.end()),
            (std::vector<Args>{{"--user", "show-environment"},
                               {"--user", "disable", "--now", "vedozerud-auto-backup.timer"},
                               {"--user", "daemon-reload"}}));
}

TEST(SystemdTimer, SaysSoWhenTheUserManagerIsNotThere) {
  // Two ways to have no manager: systemctl exits with 1, or it isn't found at all.
  for (const bool missing : {false, true}) {
    SCOPED_TRACE(missing ? "no systemctl" : "systemctl fails");
    TempTree tree;
    FakeSchedulers fake(tree);
    fake.tools().set_exit_code("systemctl", 1);
    // Declared out here so that the changed PATH lasts to the end of the round, not just to the
    // end of the if block.
    std::optional<EnvOverride> path;
    if (missing) {
      fake.tools().remove("systemctl");
      // PATH is cut down to the fakes' folder, or a real systemctl on the machine could be found.
      path.emplace("PATH", path_to_utf8(fake.tools().bin()));
    }
    const auto status = query_auto_backup(Scheduler::systemd_user);
    ASSERT_TRUE(status.has_value()) << status.error();
    EXPECT_FALSE(status->available);
    EXPECT_FALSE(status->registered);
    EXPECT_NE(status->message.find("systemctl --user"), std::string::npos);
    const auto done = register_auto_backup({ScheduleInterval::daily, {"2024"}, vyr_in(tree)},
                                           Scheduler::systemd_user);
    ASSERT_FALSE(done.has_value());
    // Query and registration must give the same reason, one as a status message and the other as
    // an error.
    EXPECT_EQ(done.error(), status->message);
    // The unit folder doesn't exist, which shows that the manager is asked before anything is
    // created.
    EXPECT_FALSE(fs::exists(fake.units(tree)));
    // Nothing registered: turning it off succeeds without a manager.
    EXPECT_TRUE(remove_auto_backup(Scheduler::systemd_user).has_value());
  }
}

}  // namespace
}  // namespace vedo::env
