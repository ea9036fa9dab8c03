#include "archive/library_settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "archive/library.h"
#include "core/text.h"
#include "fake_schedulers.h"
#include "temp_tree.h"

namespace vedo::archive {
namespace {

namespace fs = std::filesystem;
using test::FakeSchedulers;
using test::TempTree;
using Args = std::vector<std::string>;

// What turning the task off is expected to run: a query for the task, then its deletion. /F has
// schtasks delete without asking for confirmation, which nobody would be there to answer.
const Args kQuery = {"/Query", "/TN", "澄岚 SketchUp 自动备份"};
const Args kDelete = {"/Delete", "/TN", "澄岚 SketchUp 自动备份", "/F"};

// The folder is not created, since the settings checks look only at the form of the path. Its name
// is not ASCII, so a round trip covers the UTF-8 conversion too, and the versions run downwards,
// so a sorted list would not compare equal.
LibrarySettings chosen(const TempTree& tree) {
  LibrarySettings s;
  s.library_folder = tree.path("同步盘/备份库");
  s.keep_auto_backups = 3;
  s.auto_backup = true;
  s.interval = env::ScheduleInterval::weekly;
  s.auto_backup_versions = {"2024", "2023"};
  return s;
}

TEST(LibrarySettings, DefaultsWhenTheFileIsMissingOrBroken) {
  TempTree tree;
  // The defaults are first held against literal values and only then used as the yardstick below,
  // so a changed default fails here instead of passing unnoticed.
  const LibrarySettings defaults = default_library_settings();
  EXPECT_EQ(defaults.keep_auto_backups, 10u);
  EXPECT_FALSE(defaults.auto_backup);
  EXPECT_EQ(defaults.interval, env::ScheduleInterval::daily);
  EXPECT_TRUE(defaults.auto_backup_versions.empty());
  // The documents folder differs between machines, so the path is compared with what the lookup
  // gives, and only its last part with a fixed name.
  const auto folder = default_library_folder();
  ASSERT_TRUE(folder.has_value()) << folder.error();
  EXPECT_EQ(defaults.library_folder, *folder);
  EXPECT_EQ(path_to_utf8(defaults.library_folder.filename()), "澄岚 SketchUp 备份");

  EXPECT_EQ(read_library_settings(tree.path("none/settings.json")), defaults);
  // Each text fails in its own way: empty, no JSON, JSON that is an array or a string, a trailing
  // comma, and a byte order mark before good JSON. A more lenient parser would accept the last two
  // and turn autoBackup on.
  for (const std::string text : {"", "not json", "[1, 2]", "\"text\"", "{\"autoBackup\": true,}",
                                 "\xEF\xBB\xBF{\"autoBackup\": true}"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(read_library_settings(tree.write("settings.json", text)), defaults);
  }
}

// Each member that can't be taken falls back alone; the others stay.
TEST(LibrarySettings, TakesEachGoodMemberAndDefaultsEachBadOne) {
  TempTree tree;
  const LibrarySettings defaults = default_library_settings();
  const std::string folder = path_to_utf8(tree.path("库"));
  struct Case {
    std::string json;
    LibrarySettings expected;
  };
  LibrarySettings all_good = defaults;
  all_good.library_folder = tree.path("库");
  all_good.keep_auto_backups = 1000;
  all_good.auto_backup = true;
  all_good.interval = env::ScheduleInterval::weekly;
  all_good.auto_backup_versions = {"2024"};
  LibrarySettings folder_only = defaults;
  folder_only.library_folder = tree.path("库");
  // Going through Json lets dump() quote and escape the path, which matters when it holds
  // backslashes, as Windows paths can.
  const Json good_folder = folder;
  // The first case sits on the upper bound, 1000, and carries an unknown member, "theme". The next
  // three spoil all five members, with bad values (0, 1001, "hourly", a repeated version) and with
  // wrong types. The last has one good member among bad and missing ones, which shows that a
  // failure doesn't spill over.
  const std::vector<Case> cases = {
      {R"({"libraryFolder": )" + good_folder.dump() +
           R"(, "keepAutoBackups": 1000, "autoBackup": true, "autoBackupInterval": "weekly",
               "autoBackupVersions": ["2024"], "theme": "dark"})",
       all_good},
      {R"({"libraryFolder": "relative/库", "keepAutoBackups": 0, "autoBackup": "yes",
           "autoBackupInterval": "hourly", "autoBackupVersions": ["2024 & calc"]})",
       defaults},
      {R"({"libraryFolder": "", "keepAutoBackups": 1001, "autoBackup": 1,
           "autoBackupInterval": "Weekly", "autoBackupVersions": ["2024", "2024"]})",
       defaults},
      {R"({"libraryFolder": 7, "keepAutoBackups": 2.5, "autoBackup": null,
           "autoBackupInterval": 1, "autoBackupVersions": "2024"})",
       defaults},
      {R"({"libraryFolder": )" + good_folder.dump() +
           R"(, "keepAutoBackups": -3, "autoBackupVersions": [2024]})",
       folder_only},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(read_library_settings(tree.write("settings.json", c.json)), c.expected);
  }
}

TEST(LibrarySettings, SavesInOneStepAndReadsBackKeepingOtherMembers) {
  TempTree tree;
  // The folder doesn't exist yet, so the first save also has to make it.
  const fs::path file = tree.path("工具/settings.json");
  const LibrarySettings wanted = chosen(tree);
  ASSERT_TRUE(save_library_settings(file, wanted).has_value());
  EXPECT_EQ(read_library_settings(file), wanted);

  // A member this build doesn't know stays; the five are replaced.
  tree.write("工具/settings.json", R"({"autoBackup": false, "newer": {"a": 1}})");
  ASSERT_TRUE(save_library_settings(file, wanted).has_value());
  EXPECT_EQ(read_library_settings(file), wanted);
  // Parsed as plain JSON, because read_library_settings would drop the unknown member and hide how
  // the values are spelled on disk.
  const auto saved = parse_json_strict(test::read_file(file));
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ((*saved)["newer"], Json::parse(R"({"a": 1})"));
  EXPECT_EQ((*saved)["autoBackupInterval"], "weekly");
  EXPECT_EQ((*saved)["autoBackupVersions"], Json::parse(R"(["2024", "2023"])"));
  EXPECT_EQ((*saved)["keepAutoBackups"], 3);
  // Nothing but the file itself: no temporary left beside it.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(tree.path("工具")))
    names.push_back(path_to_utf8(entry.path().filename()));
  EXPECT_EQ(names, std::vector<std::string>{"settings.json"});

  // A folder that can't be made fails and names the step.
  tree.write("a-file", "");
  // A regular file stands where the folder would have to be. Only the start of the message is
  // compared, as the rest is the system's own text.
  const auto refused = save_library_settings(tree.path("a-file/settings.json"), wanted);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("无法保存设置: ")) << refused.error();
}

TEST(LibrarySettings, ChecksEveryValueAndNamesIt) {
  TempTree tree;
  struct Case {
    std::string name;
    // A plain function pointer will do, since the lambdas capture nothing. Each one spoils a
    // single member of a valid value, so the error can only come from that member.
    void (*change)(LibrarySettings&);
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no folder", [](LibrarySettings& s) { s.library_folder.clear(); }, "未设置备份库文件夹"},
      {"relative folder", [](LibrarySettings& s) { s.library_folder = utf8_to_path("备份/库"); },
       "备份库文件夹须是完整路径: 备份/库"},
      {"keep none", [](LibrarySettings& s) { s.keep_auto_backups = 0; },
       "保留的自动备份数量应为 1 到 1000 之间的整数: 0"},
      {"keep too many", [](LibrarySettings& s) { s.keep_auto_backups = 1001; },
       "保留的自动备份数量应为 1 到 1000 之间的整数: 1001"},
      {"version a command line can't carry",
       [](LibrarySettings& s) {
         // The good name comes first, so the message has to pick out the bad one and not just the
         // head of the list.
         s.auto_backup_versions = {"2024", "2024 & calc"};
       },
       "SketchUp 版本名称无效: 2024 & calc"},
      {"version named twice",
       [](LibrarySettings& s) {
         // The repeat is not next to its twin; a check that compared only neighbours would miss
         // it.
         s.auto_backup_versions = {"2024", "2023", "2024"};
       },
       "SketchUp 版本重复: 2024"},
  };
  // The unspoiled value has to pass, or the refusals below would prove nothing.
  EXPECT_TRUE(check_library_settings(chosen(tree)).has_value());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LibrarySettings s = chosen(tree);
    c.change(s);
    const auto checked = check_library_settings(s);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error(), c.error);
  }
}

// Writing settings through apply_library_settings: the scheduler first when
// the automatic backup changes, and the file only when the scheduler agreed.
class ApplySettings : public ::testing::Test {
 protected:
  // Stays the first member: members are built in the order declared, and the three below are all
  // made from it.
  TempTree tree;
  FakeSchedulers fake{tree};
  fs::path file = tree.path("工具/settings.json");
  // The program has to exist as a regular file, or bring_schedule_to refuses before it calls the
  // scheduler. The space in its folder's name makes the quotes in the task's command necessary.
  // Naming schtasks here keeps the expected command lines the same on every platform.
  ScheduleTarget target{tree.write("张三 的程序/vyr", ""), env::Scheduler::schtasks};

  // Builds the command line expected for `s`. For chosen() the /TR value ends in "backup --auto
  // 2024 2023", and /SC WEEKLY /D MON /ST 12:30 /F follow it.
  Args create(const LibrarySettings& s) const {
    Args args = {"/Create", "/TN", "澄岚 SketchUp 自动备份", "/TR",
                 "\"" + path_to_utf8(target.program) + "\" backup --auto"};
    // args.back() is still the /TR value here, so the versions become part of the task's command
    // and not arguments of schtasks. That holds only until /SC is pushed.
    for (const auto& v : s.auto_backup_versions) args.back() += " " + v;
    args.push_back("/SC");
    if (s.interval == env::ScheduleInterval::daily) {
      args.push_back("DAILY");
    } else {
      args.insert(args.end(), {"WEEKLY", "/D", "MON"});
    }
    // With /F schtasks overwrites a task of the same name, so a replacement shows as one /Create
    // with no /Delete before it.
    args.insert(args.end(), {"/ST", "12:30", "/F"});
    return args;
  }
};

// One value is changed step by step, and `calls` holds every call expected so far. A step after
// which the list is unchanged shows that the scheduler was left alone.
TEST_F(ApplySettings, RegistersReplacesAndRemovesTheTaskAsTheSettingsChange) {
  LibrarySettings s = chosen(tree);
  ASSERT_TRUE(apply_library_settings(file, s, target).has_value());
  EXPECT_EQ(read_library_settings(file), s);
  std::vector<Args> calls = {create(s)};
  EXPECT_EQ(fake.tools().calls("schtasks"), calls);

  // Only the folder and the count: the task stays as it is.
  s.keep_auto_backups = 20;
  s.library_folder = tree.path("另一个库");
  ASSERT_TRUE(apply_library_settings(file, s, target).has_value());
  EXPECT_EQ(read_library_settings(file), s);
  EXPECT_EQ(fake.tools().calls("schtasks"), calls);

  // Another interval or other versions replace it.
  s.interval = env::ScheduleInterval::daily;
  s.auto_backup_versions = {"2024"};
  ASSERT_TRUE(apply_library_settings(file, s, target).has_value());
  calls.push_back(create(s));
  EXPECT_EQ(fake.tools().calls("schtasks"), calls);

  // Asked to, it registers again with nothing changed.
  ASSERT_TRUE(apply_library_settings(file, s, target, true).has_value());
  calls.push_back(create(s));
  EXPECT_EQ(fake.tools().calls("schtasks"), calls);

  // Off removes the task (the query finds it: the stand-in exits 0).
  s.auto_backup = false;
  ASSERT_TRUE(apply_library_settings(file, s, target).has_value());
  calls.insert(calls.end(), {kQuery, kDelete});
  EXPECT_EQ(fake.tools().calls("schtasks"), calls);
  EXPECT_EQ(read_library_settings(file), s);

  // Off and still off: the scheduler isn't asked.
  s.keep_auto_backups = 5;
  ASSERT_TRUE(apply_library_settings(file, s, target).has_value());
  EXPECT_EQ(fake.tools().calls("schtasks"), calls);
}

TEST_F(ApplySettings, SavesNothingWhenTheSchedulerRefusesOrTheValuesAreBad) {
  LibrarySettings before = chosen(tree);
  // The saved state is off and the cases ask for on, so the schedule differs each time and the
  // good values get as far as the scheduler step.
  before.auto_backup = false;
  ASSERT_TRUE(save_library_settings(file, before).has_value());
  // Kept as text rather than as settings, so a rewrite that means the same but is laid out
  // differently would be noticed too.
  const std::string saved = test::read_file(file);

  struct Case {
    std::string name;
    std::function<void()> arrange;
    LibrarySettings wanted;
    std::string error;
  };
  LibrarySettings on = chosen(tree);
  LibrarySettings bad = on;
  bad.keep_auto_backups = 0;
  // Nothing undoes an earlier case. The second still gets its own error because the program is
  // looked for before the scheduler is called, and the third because the values are checked before
  // either.
  const std::vector<Case> cases = {
      {"scheduler fails", [&] { fake.tools().set_exit_code("schtasks", 1); }, on,
       "无法创建计划任务: schtasks 退出代码 1"},
      {"no program to start", [&] { fs::remove(target.program); }, on,
       "找不到命令行程序 vyr: " + path_to_utf8(target.program)},
      {"bad value", [] {}, bad, "保留的自动备份数量应为 1 到 1000 之间的整数: 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    const auto done = apply_library_settings(file, c.wanted, target);
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error(), c.error);
    EXPECT_EQ(test::read_file(file), saved);
  }
}

TEST_F(ApplySettings, PutsTheTaskBackWhenTheFileCannotBeSaved) {
  // The settings file's folder is a file: the save fails after the task was
  // registered, which is then removed again, as the (default) settings say.
  tree.write("工具", "");
  const auto done = apply_library_settings(file, chosen(tree), target);
  ASSERT_FALSE(done.has_value());
  EXPECT_TRUE(done.error().starts_with("无法保存设置: ")) << done.error();
  // Shows both halves in order: the registration, then the query and deletion that take it back.
  // The error checked above is still that of the save.
  EXPECT_EQ(fake.tools().calls("schtasks"),
            (std::vector<Args>{create(chosen(tree)), kQuery, kDelete}));
}

TEST_F(ApplySettings, SchedulerStateTellsAMissingOrLeftOverTask) {
  struct Case {
    bool on;
    int query_exit;
    bool registered;
    std::optional<std::string> note;
  } cases[] = {
      {true, 0, true, std::nullopt},
      {false, 1, false, std::nullopt},
      {true, 1, false,
       "自动备份已开启，但系统的计划任务中没有它（可能已被删除），再次保存设置即可重新创建"},
      {false, 0, true, "自动备份已关闭，但系统的计划任务中仍有它，再次保存设置即可删除"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.on) + " " + std::to_string(c.query_exit));
    fake.tools().set_exit_code("schtasks", c.query_exit);
    LibrarySettings s = chosen(tree);
    s.auto_backup = c.on;
    const auto state = scheduler_state(s, env::Scheduler::schtasks);
    EXPECT_EQ(state.name, std::optional<std::string>("schtasks"));
    EXPECT_EQ(state.registered, c.registered);
    EXPECT_EQ(state.note, c.note);
  }
  // Where the user's service manager doesn't answer, there is no scheduler.
  fake.tools().set_exit_code("systemctl", 1);
  // The scheduler is picked by the argument, not by the platform. The settings are on here too,
  // but the note tells of the missing service and not of a missing task.
  const auto state = scheduler_state(chosen(tree), env::Scheduler::systemd_user);
  EXPECT_EQ(state.name, std::nullopt);
  EXPECT_EQ(state.note,
            std::optional<std::string>(
                "此系统没有可用的计划任务服务（systemctl --user 无法使用），无法自动备份"));
}

}  // namespace
}  // namespace vedo::archive
