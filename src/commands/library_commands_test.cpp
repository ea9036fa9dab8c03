/*
 * Runs the library commands by name through the dispatcher, as a caller of the command layer
 * would, and checks both the answers and what is left on disk. Work runs inline, so an answer is
 * there as soon as the call returns. Each test builds its own profile in a temporary tree, with
 * redirected folders and recording schedulers, and so starts without saved settings. Tests that
 * need the library elsewhere than in the default folder save settings first, with the automatic
 * backup off.
 */
#include "commands/library_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "archive/library.h"
#include "archive/library_settings.h"
#include "archive_kit.h"
#include "core/text.h"
#include "environment/schedule.h"
#include "fake_schedulers.h"
#include "temp_tree.h"

namespace vedo::commands {
namespace {

namespace fs = std::filesystem;
using test::EnvOverride;
using test::FakeProfile;
using test::FakeSchedulers;
using test::TempTree;

class Runner : public TaskRunner {
 public:
  // Runs the work before returning, on the caller's thread; the helper below relies on this, as
  // its callback writes to a local variable.
  void spawn(std::function<void()> work) override { work(); }
};

// Runs one command to its end and hands back its answer.
Result<Json> call(std::string_view name, const Json& args) {
  Runner runner;
  std::optional<Result<Json>> answer;
  // EXPECT and not ASSERT, because ASSERT returns without a value and so can't be used in a
  // function that returns one.
  EXPECT_TRUE(dispatch(name, args, {}, runner, [&](Result<Json> r) { answer = std::move(r); }));
  // An unknown name or a reply that never came leaves this empty; it becomes an ordinary error so
  // that nothing dereferences an empty optional.
  if (!answer) return fail(std::string("no answer"));
  return std::move(*answer);
}

// A profile of its own: the tool's folder (settings, cache) below
// LOCALAPPDATA, the documents folder below HOME, a computer of a known name,
// and schedulers that only record.
struct Fixture {
  // Must stay the first member: the others are initialised from it in order of declaration, and it
  // is destroyed after them.
  TempTree tree;
  FakeProfile profile{tree};
  FakeSchedulers schedulers{tree};
  EnvOverride home{"HOME", path_to_utf8(tree.path("home"))};
  // The underscore is deliberate: archive names use it between version, computer and time, so it
  // has to come out as a hyphen, "设计部-01".
  EnvOverride computer{"VEDO_COMPUTER_NAME", "设计部_01"};
  fs::path settings_file = tree.path("Local/VedoZerud/settings.json");
  // Only a path; the fixture doesn't make the folder. The tests below depend on its being absent
  // at first.
  fs::path library = tree.path("同步盘/备份库");

  // A complete, valid set of arguments. Its count of 4, weekly interval, version list and folder
  // differ from the defaults (10, daily, none, the documents folder), so a saved value can't be
  // mistaken for a default.
  Json settings_args(bool on) const {
    return {{"libraryFolder", path_to_utf8(library)},
            {"keepAutoBackups", 4},
            {"autoBackup", on},
            {"autoBackupInterval", "weekly"},
            {"autoBackupVersions", {"2024"}}};
  }
};

TEST(LibraryCommands, ArgumentErrorsStopBeforeAnythingIsSaved) {
  Fixture f;
  const std::string prefix = "invalid args `";
  struct Case {
    std::string command;
    Json args;
    std::string error;
  };
  // These two helpers change one key of a valid set, so the error a case expects can come from
  // that key alone.
  const auto without = [&](std::string_view key) {
    Json args = f.settings_args(false);
    args.erase(std::string(key));
    return args;
  };
  const auto with = [&](std::string_view key, Json value) {
    Json args = f.settings_args(false);
    args[std::string(key)] = std::move(value);
    return args;
  };
  const std::string set = "set_library_settings";
  // The cases follow the order of checking: missing keys and wrong types first, stopped by the
  // argument reading, then values of the right type that are out of bounds. A count of -1
  // therefore gets a type error and 0 gets the range text.
  const std::vector<Case> cases = {
      {set, Json::object(),
       prefix + "libraryFolder` for command `set_library_settings`: command set_library_settings "
                "missing required key libraryFolder"},
      {set, without("keepAutoBackups"),
       prefix + "keepAutoBackups` for command `set_library_settings`: command "
                "set_library_settings missing required key keepAutoBackups"},
      {set, without("autoBackupVersions"),
       prefix + "autoBackupVersions` for command `set_library_settings`: command "
                "set_library_settings missing required key autoBackupVersions"},
      {set, with("autoBackup", "yes"),
       prefix + "autoBackup` for command `set_library_settings`: invalid type: string \"yes\", "
                "expected a boolean"},
      {set, with("keepAutoBackups", -1),
       prefix + "keepAutoBackups` for command `set_library_settings`: invalid type: integer "
                "`-1`, expected u64"},
      {set, with("autoBackupVersions", Json::array({2024})),
       prefix + "autoBackupVersions` for command `set_library_settings`: invalid type: integer "
                "`2024`, expected a string"},
      {set, with("autoBackupInterval", "hourly"), "自动备份间隔应为 daily 或 weekly: hourly"},
      {set, with("keepAutoBackups", 0), "保留的自动备份数量应为 1 到 1000 之间的整数: 0"},
      {set, with("libraryFolder", "相对/路径"), "备份库文件夹须是完整路径: 相对/路径"},
      {set, with("autoBackupVersions", {"2024", "2024"}), "SketchUp 版本重复: 2024"},
      {"propose_backup_path", Json::object(),
       prefix + "suVersion` for command `propose_backup_path`: command propose_backup_path "
                "missing required key suVersion"},
      {"list_library",
       {{"recent", "a.vyr"}},
       prefix + "recent` for command `list_library`: invalid type: string \"a.vyr\", expected a "
                "sequence"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    const auto answer = call(c.command, c.args);
    ASSERT_FALSE(answer.has_value()) << answer->dump();
    EXPECT_EQ(answer.error(), c.error);
  }
  // Checked once after the loop, since all cases share one fixture: a single case that got as far
  // as saving would leave the file behind.
  EXPECT_FALSE(fs::exists(f.settings_file));
  EXPECT_TRUE(f.schedulers.tools().calls("schtasks").empty());
}

// The answer of get_library_settings and set_library_settings: the five
// settings and what the system offers.
TEST(LibraryCommands, SettingsAreAnsweredWithTheDefaultFolderAndTheScheduler) {
  Fixture f;
  // The stand-in scheduler says "no": systemctl --user doesn't answer, and
  // schtasks finds no task.
  f.schedulers.tools().set_exit_code("systemctl", 1);
  f.schedulers.tools().set_exit_code("schtasks", 1);
  // The expected scheduler and note depend on the system the test is built for: a failing schtasks
  // query still leaves a scheduler to name, a failing systemctl leaves none and brings the note.
  const bool windows = env::kSystemScheduler == env::Scheduler::schtasks;
  const auto fallback = archive::default_library_folder();
  ASSERT_TRUE(fallback.has_value()) << fallback.error();
  // Nothing has been saved yet, so these are the defaults, and libraryFolder equals
  // defaultLibraryFolder.
  Json expected = {
      {"libraryFolder", path_to_utf8(*fallback)},
      {"keepAutoBackups", 10},
      {"autoBackup", false},
      {"autoBackupInterval", "daily"},
      {"autoBackupVersions", Json::array()},
      {"defaultLibraryFolder", path_to_utf8(*fallback)},
      {"scheduler", windows ? Json("schtasks") : Json()},
      {"schedulerNote",
       windows ? Json()
               : Json("此系统没有可用的计划任务服务（systemctl --user 无法使用），无法自动备份")},
  };
  auto got = call("get_library_settings", Json::object());
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(*got, expected);

  auto saved = call("set_library_settings", f.settings_args(false));
  ASSERT_TRUE(saved.has_value()) << saved.error();
  Json after = expected;
  // Kept in a variable because items() refers to the Json it is called on, which has to outlive
  // the loop.
  const Json sent = f.settings_args(false);
  // Overlays the five sent keys. defaultLibraryFolder, scheduler and schedulerNote keep their
  // values, so the default folder must still be reported after another one was chosen.
  for (const auto& [key, value] : sent.items()) after[key] = value;
  EXPECT_EQ(*saved, after);
  // A second, separate read shows that the answer came from what was stored.
  EXPECT_EQ(*call("get_library_settings", Json::object()), after);
  EXPECT_EQ(archive::read_library_settings(f.settings_file).keep_auto_backups, 4u);
}

// Turning the automatic backup on needs the vyr program beside the running
// one; a test program has none, so the task can't be made and the settings
// stay off.
TEST(LibraryCommands, AnAutomaticBackupThatCannotBeScheduledIsNotSavedAsOn) {
  Fixture f;
  // Saved as off first, so that there is a file whose bytes can be compared after the refusal.
  ASSERT_TRUE(call("set_library_settings", f.settings_args(false)).has_value());
  const std::string before = test::read_file(f.settings_file);
  const auto refused = call("set_library_settings", f.settings_args(true));
  ASSERT_FALSE(refused.has_value());
  // Only the start is compared, as the rest of the message depends on where the test program runs.
  EXPECT_TRUE(refused.error().starts_with("找不到命令行程序 vyr: ")) << refused.error();
  EXPECT_EQ(test::read_file(f.settings_file), before);
  const auto got = call("get_library_settings", Json::object());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ((*got)["autoBackup"], false);
}

TEST(LibraryCommands, ProposesAnUnusedNameInTheLibraryItMakesAndNoFile) {
  Fixture f;
  ASSERT_TRUE(call("set_library_settings", f.settings_args(false)).has_value());
  const auto first = call("propose_backup_path", {{"suVersion", "2024"}});
  ASSERT_TRUE(first.has_value()) << first.error();
  const fs::path path = utf8_to_path(first->get<std::string>());
  EXPECT_EQ(path.parent_path(), f.library);
  // Parsing the name back checks its form without fixing the time in it.
  const auto name = archive::parse_backup_name(path_to_utf8(path.filename()));
  ASSERT_TRUE(name.has_value()) << path_to_utf8(path);
  EXPECT_EQ(name->version, "2024");
  EXPECT_EQ(name->computer, "设计部-01");
  // The folder is made, so that a first backup there works; no file is.
  EXPECT_TRUE(fs::is_directory(f.library));
  EXPECT_FALSE(fs::exists(path));

  // A file of that name is there: the next number follows the minute. (Two
  // calls may straddle a minute; the name is then new anyway.)
  f.tree.write(path_to_utf8(fs::relative(path, f.tree.root())), "taken");
  const auto second = call("propose_backup_path", {{"suVersion", "2024"}});
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_NE(*second, *first);
  EXPECT_FALSE(fs::exists(utf8_to_path(second->get<std::string>())));
}

TEST(LibraryCommands, ListsTheLibraryAndTheRecentArchivesOutsideIt) {
  Fixture f;
  ASSERT_TRUE(call("set_library_settings", f.settings_args(false)).has_value());
  // No folder yet: nothing listed, no failure.
  auto empty = call("list_library", Json::object());
  ASSERT_TRUE(empty.has_value()) << empty.error();
  // The folder is named even though it doesn't exist yet, so the page can show where archives will
  // go.
  EXPECT_EQ(*empty, (Json{{"folder", path_to_utf8(f.library)}, {"archives", Json::array()}}));

  const std::string manifest =
      R"({"su_version": "2024", "creator": "Tidewell Sync", "description": "办公室", "version": "1.0"})";
  fs::create_directories(f.library);
  fs::create_directories(f.tree.path("下载"));
  // A whole archive with a well-formed name; the computer in its row is the one in that name.
  test::write_zip(f.library / utf8_to_path("SketchUp 2024_设计部-01_20260314-0930.vyr"),
                  {{"manifest.json", manifest}, {"Plugins/a.rb", "a"}});
  // Starts like a zip but has no more to it, so it is listed as incomplete, with the computer
  // still taken from the name. The space after \x04 also ends the escape: without it the c would
  // be read as another hex digit.
  f.tree.write("同步盘/备份库/SketchUp 2024_家里-PC_20260315-2100.vyr", "PK\x03\x04 cut short");
  // Must not appear among the rows at all.
  f.tree.write("同步盘/备份库/notes.txt", "not an archive");
  // Lies outside the library, and its name doesn't follow the pattern: it is found through the
  // recent list only and has no computer, shown as "-" below.
  const fs::path elsewhere = f.tree.path("下载/旧的.vyr");
  test::write_zip(elsewhere, {{"manifest.json", manifest}});
  // The relative entry has to vanish without failing the command.
  const auto listed = call("list_library", {{"recent", {path_to_utf8(elsewhere), "relative.vyr"}}});
  ASSERT_TRUE(listed.has_value()) << listed.error();
  std::vector<std::string> rows;
  for (const auto& item : (*listed)["archives"]) {
    // Flattens each entry to file name, state, computer and a mark for recent ones, so that one
    // comparison covers them all.
    rows.push_back(item["file_name"].get<std::string>() + " " + item["state"].get<std::string>() +
                   " " + (item["computer"].is_null() ? "-" : item["computer"].get<std::string>()) +
                   (item["recent"].get<bool>() ? " recent" : ""));
  }
  // Sorted by bytes, so this test doesn't depend on the order in which the command lists archives.
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "SketchUp 2024_家里-PC_20260315-2100.vyr incomplete 家里-PC",
                      "SketchUp 2024_设计部-01_20260314-0930.vyr ok 设计部-01",
                      "旧的.vyr ok - recent",
                  }));
  // What was read is kept for the next listing, in the tool's own folder.
  EXPECT_TRUE(fs::exists(f.tree.path("Local/VedoZerud/library-cache.json")));
}

}  // namespace
}  // namespace vedo::commands
