// The backup library from the command line, as two computers sharing one
// synced folder and the system's scheduler use it: `vyr library`,
// `vyr backup --auto` and `vyr schedule`, each a real process.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive_kit.h"
#include "cli/messages.h"
#include "core/json.h"
#include "core/text.h"
#include "environment/version_lock.h"
#include "fake_schedulers.h"
#include "run_vyr.h"
#include "temp_tree.h"

namespace vedo {
namespace {

namespace fs = std::filesystem;
using test::EnvOverride;
using test::FakeSchedulers;
using test::run_vyr;
using test::TempTree;
using test::VyrRun;
using Args = std::vector<std::string>;

using cli::kUnchanged;

// One computer: its own profile (SketchUp's folders, the tool's folder, the
// documents folder) under `root`, and its own name.
struct Computer {
  fs::path root;
  std::string name;

  // The version's own folder holds a second folder named SketchUp, for example
  // Roaming/SketchUp/SketchUp 2024/SketchUp. Tests also use this path to add plugins and to lock
  // the version.
  fs::path roaming(std::string_view version) const {
    return root / "Roaming" / "SketchUp" / utf8_to_path("SketchUp " + std::string(version)) /
           "SketchUp";
  }
  // Lays out a minimal installed version: a preferences file on the roaming side and one on the
  // local side, and a single plugin, tool.rb, whose text is `plugin`. Different texts give
  // computers or versions different contents.
  void install(std::string_view version, std::string_view plugin) const {
    fs::create_directories(roaming(version) / "Plugins");
    const fs::path local =
        root / "Local" / "SketchUp" / utf8_to_path("SketchUp " + std::string(version)) / "SketchUp";
    fs::create_directories(local);
    std::ofstream(roaming(version) / "SharedPreferences.json", std::ios::binary) << "{}";
    std::ofstream(local / "PrivatePreferences.json", std::ios::binary) << "{}";
    std::ofstream(roaming(version) / "Plugins" / "tool.rb", std::ios::binary) << plugin;
  }
  // The environment vyr sees on this computer, for as long as it lives.
  struct Session {
    // The order must match the braces in enter(), which fill these members by position.
    EnvOverride appdata, local, home, computer;
  };
  // Sets the four variables in the test's own process, from where the vyr it starts takes them.
  // The caller must keep the returned pointer: dropping it ends the session at once.
  std::unique_ptr<Session> enter() const {
    return std::unique_ptr<Session>(new Session{
        {"APPDATA", path_to_utf8(root / "Roaming")},
        {"LOCALAPPDATA", path_to_utf8(root / "Local")},
        {"HOME", path_to_utf8(root / "home")},
        {"VEDO_COMPUTER_NAME", name},
    });
  }
  VyrRun vyr(const TempTree& tree, const Args& args) const {
    // Named so that it lasts until run_vyr has returned. A test that needs the environment for
    // longer, such as while holding a lock, calls enter() itself and then run_vyr directly.
    const auto session = enter();
    return run_vyr(tree, args);
  }
  // Lies under this computer's Local folder, so two computers sharing a library still have
  // separate settings.
  fs::path settings_file() const { return root / "Local" / "VedoZerud" / "settings.json"; }
  // Points this computer at `library` through the real command, with automatic backups off. The
  // default of 10 shows up again in the schedule texts, which say that the latest 10 are kept. A
  // failed ASSERT here leaves only this helper, and the calling test goes on.
  void use_library(const TempTree& tree, const fs::path& library, int keep = 10) const {
    const Json args = {{"libraryFolder", path_to_utf8(library)},
                       {"keepAutoBackups", keep},
                       {"autoBackup", false},
                       {"autoBackupInterval", "daily"},
                       {"autoBackupVersions", Json::array()}};
    const auto run = vyr(tree, {"invoke", "set_library_settings", args.dump()});
    ASSERT_EQ(run.exit_code, 0) << run.err;
  }
};

// Sorted, because a directory iterator promises no order; callers compare the result with a sorted
// list or just count it. The folder must exist, or the iterator throws.
std::vector<std::string> file_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(path_to_utf8(entry.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

// The archive written by a line "SketchUp V: 已备份到 PATH".
std::optional<fs::path> backed_up(const std::string& out, std::string_view version) {
  // For version 2024, the line "SketchUp 2024: 已备份到 /x/a.vyr" gives /x/a.vyr. Nothing is returned
  // when the version has no such line, for example when it was skipped as unchanged, so callers
  // use the result as a yes or no as well.
  const std::string head = "SketchUp " + std::string(version) + ": 已备份到 ";
  const auto at = out.find(head);
  if (at == std::string::npos) return std::nullopt;
  // If the line has no newline, end is npos and the length below becomes huge; substr then just
  // stops at the end of the text.
  const auto end = out.find('\n', at);
  return utf8_to_path(out.substr(at + head.size(), end - at - head.size()));
}


struct Shared {
  // Has to stay the first member: the schedulers, the library path and both computers are
  // initialized from it, and members are built in the order they're declared.
  TempTree tree;
  FakeSchedulers schedulers{tree};
  fs::path library = tree.path("同步盘/澄岚 备份");
  Computer office{tree.path("office"), "办公室"};
  Computer home{tree.path("home-pc"), "家里"};
};

TEST(VyrLibrary, TwoComputersSharingOneFolderSeeEachOthersBackups) {
  Shared s;
  s.office.install("2024", "office tool");
  s.home.install("2024", "home tool, another size");
  s.office.use_library(s.tree, s.library);
  s.home.use_library(s.tree, s.library);

  // The office names its version and the home computer names none. Both must produce a 2024
  // archive, so leaving the versions out means the installed ones.
  const auto office = s.office.vyr(s.tree, {"backup", "--auto", "2024"});
  ASSERT_EQ(office.exit_code, 0) << office.err;
  EXPECT_EQ(office.err, "");
  const auto home = s.home.vyr(s.tree, {"backup", "--auto"});
  ASSERT_EQ(home.exit_code, 0) << home.err;
  const auto office_file = backed_up(office.out, "2024");
  const auto home_file = backed_up(home.out, "2024");
  ASSERT_TRUE(office_file && home_file) << office.out << home.out;
  // Compared as a whole, so a further line, such as one about a deleted archive, would fail the
  // test.
  EXPECT_EQ(office.out, "SketchUp 2024: 已备份到 " + path_to_utf8(*office_file) + "\n");
  EXPECT_EQ(office_file->parent_path(), s.library);
  EXPECT_EQ(home_file->parent_path(), s.library);
  // The computer's name in the file name keeps the two computers' archives apart in the one
  // folder.
  EXPECT_TRUE(path_to_utf8(office_file->filename()).starts_with("SketchUp 2024_办公室_"));
  EXPECT_TRUE(path_to_utf8(home_file->filename()).starts_with("SketchUp 2024_家里_"));
  // Only the two archives: nothing half-written left beside them.
  EXPECT_EQ(file_names(s.library).size(), 2u);

  // Each computer must see the same two archives, its own and the other's, both marked as
  // restorable and automatic.
  for (const Computer* computer : {&s.office, &s.home}) {
    SCOPED_TRACE(computer->name);
    const auto listed = computer->vyr(s.tree, {"library", "--json"});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    const Json answer = test::output_json(listed);
    EXPECT_EQ(answer["folder"], path_to_utf8(s.library));
    std::vector<std::string> rows;
    // Each archive is folded into one line of text, such as "办公室 2024 ok auto 自动备份", so that a
    // mismatch is readable and the rows can be sorted; the listing's own order isn't tested here.
    for (const auto& item : answer["archives"]) {
      rows.push_back(item["computer"].get<std::string>() + " " +
                     item["su_version"].get<std::string>() + " " +
                     item["state"].get<std::string>() + " " +
                     (item["automatic"].get<bool>() ? "auto" : "manual") + " " +
                     item["info"]["data"]["description"].get<std::string>());
    }
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<std::string>{"办公室 2024 ok auto 自动备份",
                                              "家里 2024 ok auto 自动备份"}));

    const auto table = computer->vyr(s.tree, {"library"});
    ASSERT_EQ(table.exit_code, 0) << table.err;
    EXPECT_TRUE(table.out.starts_with("备份库: " + path_to_utf8(s.library) + "\n文件名"))
        << table.out;
    for (const auto& file : {*office_file, *home_file})
      EXPECT_NE(table.out.find(path_to_utf8(file.filename())), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("可恢复（自动备份）"), std::string::npos) << table.out;
    EXPECT_TRUE(table.out.ends_with("共 2 个档案，其中 2 个可恢复\n")) << table.out;
  }
}

TEST(VyrLibrary, AutomaticBackupSkipsAnUnchangedVersionAndTakesAChangedOne) {
  Shared s;
  s.office.install("2024", "one");
  s.office.install("2023", "old");
  s.office.use_library(s.tree, s.library);

  // No version is named, so both installed ones are backed up and later runs have something to
  // compare with.
  const auto first = s.office.vyr(s.tree, {"backup", "--auto"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  ASSERT_TRUE(backed_up(first.out, "2023") && backed_up(first.out, "2024")) << first.out;
  EXPECT_EQ(file_names(s.library).size(), 2u);

  const auto second = s.office.vyr(s.tree, {"backup", "--auto", "2024", "2023"});
  ASSERT_EQ(second.exit_code, 0) << second.err;
  // The lines follow the order of the arguments, 2024 before 2023, not the order of the version
  // numbers.
  EXPECT_EQ(second.out, "SketchUp 2024: " + std::string(kUnchanged) +
                            "\nSketchUp 2023: " + std::string(kUnchanged) + "\n");
  EXPECT_EQ(file_names(s.library).size(), 2u);

  // A plugin added to 2024: only 2024 is backed up again.
  std::ofstream(s.office.roaming("2024") / "Plugins" / "new.rb", std::ios::binary) << "new";
  const auto third = s.office.vyr(s.tree, {"backup", "--auto"});
  ASSERT_EQ(third.exit_code, 0) << third.err;
  const auto again = backed_up(third.out, "2024");
  ASSERT_TRUE(again) << third.out;
  EXPECT_NE(third.out.find("SketchUp 2023: " + std::string(kUnchanged) + "\n"), std::string::npos);
  // Two archives from the first run plus the new one for 2024. The earlier 2024 archive stays, as
  // the limit is 10.
  EXPECT_EQ(file_names(s.library).size(), 3u);
  const auto entries = test::read_entries(*again);
  EXPECT_TRUE(std::any_of(entries.begin(), entries.end(),
                          [](const auto& e) { return e.first == "Plugins/new.rb"; }));

  // The archive the last backup remembers is gone: the next one is taken.
  fs::remove(*again);
  // The first run's archive of 2024 is still in the library, so having some archive of the version
  // isn't enough to skip it.
  const auto fourth = s.office.vyr(s.tree, {"backup", "--auto", "2024"});
  ASSERT_EQ(fourth.exit_code, 0) << fourth.err;
  EXPECT_TRUE(backed_up(fourth.out, "2024")) << fourth.out;
}

TEST(VyrLibrary, AutomaticBackupTellsEachVersionAndFailsOnlyForRealFailures) {
  Shared s;
  s.office.install("2024", "one");
  s.office.use_library(s.tree, s.library);

  // A restore of 2024 holds its lock: skipped, and still a success.
  {
    // The session is entered by hand because the test process itself takes the lock and must hold
    // it while vyr runs, in the same environment.
    const auto session = s.office.enter();
    // Stands in for a restore in progress. It is held to the end of this block, so the later
    // backup of 2024 finds the folder free.
    auto restore =
        env::lock_version_folder(s.office.roaming("2024"), platform::FileLock::Mode::exclusive);
    ASSERT_TRUE(restore.has_value()) << restore.error();
    const auto busy = run_vyr(s.tree, {"backup", "--auto", "2024"});
    EXPECT_EQ(busy.exit_code, 0) << busy.err;
    EXPECT_EQ(busy.out, "SketchUp 2024: 正在恢复此版本，跳过本次自动备份\n");
    // The library folder may be missing or empty, but must hold no file. The order of the two
    // calls matters: is_empty throws if the folder doesn't exist.
    EXPECT_FALSE(fs::exists(s.library) && !fs::is_empty(s.library));
  }

  // A version that isn't installed fails on its own line; the others go on.
  const auto missing = s.office.vyr(s.tree, {"backup", "--auto", "2099", "2024"});
  // One failed version is enough for exit code 1, even though 2024 is backed up in the same run.
  // The failure goes to standard error and the success to standard output.
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "SketchUp 2099: 自动备份失败: 未找到已安装的 SketchUp 2099\n");
  EXPECT_TRUE(backed_up(missing.out, "2024")) << missing.out;

  // --auto names its own archives: an output, a note or a choice of contents
  // is an argument error.
  for (const Args& args :
       {Args{"backup", "--auto", "-o", "x.vyr"}, Args{"backup", "--auto", "--desc", "d"},
        Args{"backup", "--auto", "--no-env", "2024"}}) {
    // args[2] is the option that clashes with --auto, so a failure names the case.
    SCOPED_TRACE(args[2]);
    const auto refused = s.office.vyr(s.tree, args);
    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_TRUE(refused.err.starts_with("参数错误: 选项不能同时使用: ")) << refused.err;
  }
  // Without --auto, one version and an output, as before.
  const auto two = s.office.vyr(s.tree, {"backup", "2024", "2023", "-o", "x.vyr"});
  // The second version is reported as an unknown argument, since only --auto takes several.
  EXPECT_EQ(two.exit_code, 2);
  EXPECT_TRUE(two.err.starts_with("参数错误: 无法识别的参数: 2023\n")) << two.err;
}

// Keeping the newest automatic backups of this computer: nothing written by
// hand, by another computer or by another program is ever deleted.
TEST(VyrLibrary, RetentionDeletesOnlyThisComputersOlderAutomaticBackups) {
  Shared s;
  s.office.install("2024", "one");
  // Keeps 2 instead of the default 10, so a few planted archives are enough to go over the limit.
  s.office.use_library(s.tree, s.library, 2);
  fs::create_directories(s.library);
  // The lines below pick these names by index to give each its description and creator, so
  // reordering the list changes what each case tests.
  const Args kept_by_anyone = {
      "SketchUp 2024_办公室_20250101-0900.vyr",  // by hand: another description
      "SketchUp 2024_家里_20250101-0900.vyr",    // another computer's
      "SketchUp 2024_家里_20250102-0900.vyr",
      "SketchUp 2024_家里_20250103-0900.vyr",
      "SketchUp 2024_办公室_20250104-0900.vyr",  // another program's, same description
      "备份.vyr",                                // not a name the tool gives
      "notes.txt",
  };
  // Writes an archive holding nothing but a manifest, which is all that tells these cases apart
  // besides the file name. The default creator is the one whose archives count as the tool's own.
  const auto write = [&](const std::string& name, std::string_view description,
                         std::string_view creator = "Tidewell Sync") {
    test::write_zip(s.library / utf8_to_path(name),
                    {{"manifest.json", test::described_manifest("2024", description, creator)}});
  };
  write(kept_by_anyone[0], "手动备份");
  // Indexes 1 to 3 are the other computer's. There are three of them, more than the limit of 2, so
  // counting them in would delete at least one.
  for (int i = 1; i <= 3; ++i) write(kept_by_anyone[i], "自动备份");
  // Matches this computer's own archives in name pattern and description; only the creator
  // differs, and that alone must protect it.
  write(kept_by_anyone[4], "自动备份", "Other Tool");
  write(kept_by_anyone[5], "自动备份");
  s.tree.write("同步盘/澄岚 备份/notes.txt", "x");
  // Oldest first. With the new backup there are four automatic archives of this computer, and a
  // limit of 2 leaves the new one and index 2.
  const Args own_old = {"SketchUp 2024_办公室_20250201-0900.vyr",
                        "SketchUp 2024_办公室_20250202-0900.vyr",
                        "SketchUp 2024_办公室_20250203-0900.vyr"};
  for (const auto& name : own_old) write(name, "自动备份");

  const auto run = s.office.vyr(s.tree, {"backup", "--auto", "2024"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto made = backed_up(run.out, "2024");
  ASSERT_TRUE(made) << run.out;
  // The new one and the newest older one stay; two older ones go.
  EXPECT_EQ(run.out, "SketchUp 2024: 已备份到 " + path_to_utf8(*made) + "\n已删除较早的自动备份: " +
                         own_old[1] + "\n已删除较早的自动备份: " + own_old[0] + "\n");
  // Everything from the first list, the newest of the old ones and the new archive: 7 + 1 + 1 = 9
  // names, sorted as file_names sorts them.
  Args expected = kept_by_anyone;
  expected.push_back(own_old[2]);
  expected.push_back(path_to_utf8(made->filename()));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(file_names(s.library), expected);
}

// The scheduler's task, with systemctl standing in on the search path: the
// exact calls, the units, and a task command line vyr itself runs.
TEST(VyrSchedule, OnAndOffRegisterAndRemoveTheTaskAndSaveTheSetting) {
  Shared s;
  s.office.install("2024", "one");
  s.office.install("2023", "old");
  s.office.use_library(s.tree, s.library);
  const fs::path units = s.schedulers.units(s.tree);

  const auto on = s.office.vyr(s.tree, {"schedule", "on", "--weekly", "2024", "2023"});
  ASSERT_EQ(on.exit_code, 0) << on.err;
  EXPECT_EQ(on.out, "自动备份已开启: 每周备份SketchUp 2024、SketchUp 2023，保留最近 10 个\n");
  // The order is part of the check: first whether the user's service manager answers, then a
  // reload so that it knows the new unit files, and only then enabling and restarting the timer.
  const std::vector<Args> registered = {{"--user", "show-environment"},
                                        {"--user", "daemon-reload"},
                                        {"--user", "enable", "vedozerud-auto-backup.timer"},
                                        {"--user", "restart", "vedozerud-auto-backup.timer"}};
  // use_library asked the scheduler whether a task is there, once per call.
  auto calls = s.schedulers.tools().calls("systemctl");
  // Without at least four calls, calls.end() - 4 below would point before the start of the vector.
  ASSERT_GE(calls.size(), registered.size());
  EXPECT_EQ(std::vector<Args>(calls.end() - 4, calls.end()), registered);
  const std::string service = test::read_file(units / "vedozerud-auto-backup.service");
  // Each argument is quoted on its own, and the versions keep the order given to `schedule on`.
  const std::string exec =
      "ExecStart=\"" + std::string(VEDO_VYR_PATH) + "\" \"backup\" \"--auto\" \"2024\" \"2023\"\n";
  EXPECT_NE(service.find(exec), std::string::npos) << service;
  EXPECT_NE(test::read_file(units / "vedozerud-auto-backup.timer").find("OnCalendar=weekly\n"),
            std::string::npos);
  // Read from the file rather than asked of vyr, to show that the setting really was saved along
  // with the task.
  const Json saved = Json::parse(test::read_file(s.office.settings_file()));
  EXPECT_EQ(saved["autoBackup"], true);
  EXPECT_EQ(saved["autoBackupInterval"], "weekly");
  EXPECT_EQ(saved["autoBackupVersions"], Json::parse(R"(["2024", "2023"])"));

  // What the task runs is what vyr takes.
  const auto task = s.office.vyr(s.tree, {"backup", "--auto", "2024", "2023"});
  ASSERT_EQ(task.exit_code, 0) << task.err;
  EXPECT_TRUE(backed_up(task.out, "2024") && backed_up(task.out, "2023")) << task.out;

  const auto status = s.office.vyr(s.tree, {"schedule", "status"});
  ASSERT_EQ(status.exit_code, 0) << status.err;
  EXPECT_EQ(status.out,
            "自动备份: 开启（每周）\n备份的版本: SketchUp 2024、SketchUp 2023\n"
            "保留: 每个版本最近 10 个自动备份\n备份库: " +
                path_to_utf8(s.library) + "\n计划任务: 已注册（systemd）\n");

  // Remembers how many calls there were, so that the comparison below sees only those made by
  // `schedule off`.
  const std::size_t before_off = s.schedulers.tools().calls("systemctl").size();
  const auto off = s.office.vyr(s.tree, {"schedule", "off"});
  ASSERT_EQ(off.exit_code, 0) << off.err;
  EXPECT_EQ(off.out, "自动备份已关闭\n");
  calls = s.schedulers.tools().calls("systemctl");
  // An exact match again: the timer is stopped and disabled first, and the reload comes last, to
  // make the service manager forget the removed units.
  EXPECT_EQ(std::vector<Args>(calls.begin() + static_cast<std::ptrdiff_t>(before_off), calls.end()),
            (std::vector<Args>{{"--user", "show-environment"},
                               {"--user", "disable", "--now", "vedozerud-auto-backup.timer"},
                               {"--user", "daemon-reload"}}));
  EXPECT_FALSE(fs::exists(units / "vedozerud-auto-backup.service"));
  EXPECT_FALSE(fs::exists(units / "vedozerud-auto-backup.timer"));
  // The task and the setting have to change together; a setting left on would claim backups that
  // no task makes.
  EXPECT_EQ(Json::parse(test::read_file(s.office.settings_file()))["autoBackup"], false);
}

TEST(VyrSchedule, WithoutAServiceManagerNothingIsSavedAndTheStatusSaysWhy) {
  Shared s;
  s.office.use_library(s.tree, s.library);
  // Taken after use_library has written its settings, so that the comparison below shows whether
  // the failed command changed even one byte.
  const std::string before = test::read_file(s.office.settings_file());
  // Set only now, after use_library. From here on every systemctl call fails, which is how a
  // system without a user service manager looks to vyr.
  s.schedulers.tools().set_exit_code("systemctl", 1);
  const std::string why = "此系统没有可用的计划任务服务（systemctl --user 无法使用），无法自动备份";

  const auto on = s.office.vyr(s.tree, {"schedule", "on"});
  EXPECT_EQ(on.exit_code, 1);
  EXPECT_EQ(on.out, "");
  EXPECT_EQ(on.err, "开启自动备份失败: " + why + "\n");
  EXPECT_EQ(test::read_file(s.office.settings_file()), before);
  // Not even the units folder may appear, so the check for a service manager has to come before
  // any file is written.
  EXPECT_FALSE(fs::exists(s.schedulers.units(s.tree)));

  const auto status = s.office.vyr(s.tree, {"schedule", "status"});
  // Status is only a question, so it still exits with 0 and gives the reason as a note at the end,
  // where `schedule on` fails with the same text.
  ASSERT_EQ(status.exit_code, 0) << status.err;
  EXPECT_TRUE(status.out.starts_with("自动备份: 关闭\n备份的版本: 所有已安装的 SketchUp 版本\n"))
      << status.out;
  EXPECT_TRUE(status.out.ends_with("计划任务: 不可用\n注意: " + why + "\n")) << status.out;

  const auto both = s.office.vyr(s.tree, {"schedule", "on", "--daily", "--weekly"});
  // Still 2 and not 1, although systemctl fails here: the clash between the options is reported
  // ahead of the scheduler's trouble.
  EXPECT_EQ(both.exit_code, 2);
  EXPECT_TRUE(both.err.starts_with("参数错误: 选项不能同时使用: ")) << both.err;
}

}  // namespace
}  // namespace vedo
