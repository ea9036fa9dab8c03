// Fault injection over whole restores and backups, in the manner of SQLite's
// tests: every file-system change of a run is made to fail in turn, and the
// run is killed right before each change in turn. After a failure nothing may
// be lost; after a kill, the next run (a good one, a failing one, or just the
// start of the tool) must leave each folder and preference file exactly as it
// was before or exactly as the restore makes it, and a backup's file must be
// the former one or the complete new one.
#include "platform/fault.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <thread>

#include "archive/backup.h"
#include "archive_kit.h"
#include "core/json.h"
#include "core/text.h"
#include "environment/version_lock.h"
#include "environment/versions.h"
#include "platform/process.h"
#include "restore/restore.h"
#include "restore_kit.h"
#include "zip/reader.h"

namespace vedo::restore {
namespace {

namespace fs = std::filesystem;
using test::RawEntry;
using test::tree_of;
using vedo::test::EnvOverride;
using vedo::test::FakeProfile;
using vedo::test::read_file;
using vedo::test::TempTree;
using Snapshot = std::map<std::string, std::string>;

constexpr std::string_view kVersion = "2024";
// No run here needs more changes than this; a loop that gets there is stuck.
constexpr std::uint64_t kMostPoints = 5000;

using test::kNoPackage;

// The folder of the child program that runs a restore or a backup with a kill
// point armed; programs are started by name from PATH only.
std::string child_folder() {
  std::string dir = VEDO_FAULT_CHILD_DIR;
#ifdef _WIN32
  // Built on Linux and run under wine, which shows the root as drive Z:.
  if (dir.starts_with("/")) dir = "Z:" + dir;
  std::replace(dir.begin(), dir.end(), '/', '\\');
#endif
  return dir;
}

struct ChildRun {
  bool killed = false;
  bool succeeded = false;
  std::atomic<bool> exited{false};

  ChildRun() = default;
  ChildRun(bool k, bool s) : killed(k), succeeded(s) {}
  ChildRun& operator=(const ChildRun& other) {
    killed = other.killed;
    succeeded = other.succeeded;
    exited.store(true);
    return *this;
  }
};

ChildRun run_child_with(const std::string& point, const std::vector<std::string>& args) {
  std::vector<std::string> all = {point};
  all.insert(all.end(), args.begin(), args.end());
#ifdef _WIN32
  constexpr char kSeparator = ';';
#else
  constexpr char kSeparator = ':';
#endif
  EnvOverride path("PATH", child_folder() + kSeparator + platform::env_utf8("PATH").value_or(""));
  auto run = platform::run_captured("vedo_fault_child", all);
  // Wine under load now and then fails to create or follow a process
  // ("内部错误"); such a run is tried once more. A child that did run and
  // changed something would still fail the state checks that follow.
  if (!run) run = platform::run_captured("vedo_fault_child", all);
  EXPECT_TRUE(run) << (run ? "" : run.error());
  if (!run) return {};
  EXPECT_TRUE(run->exit_code == 0 || run->exit_code == platform::fault::kKilledExitCode ||
              run->exit_code == 1)
      << run->exit_code;
  return {run->exit_code == platform::fault::kKilledExitCode, run->exit_code == 0};
}

ChildRun run_child(std::uint64_t kill_at, const std::vector<std::string>& args) {
  return run_child_with(std::to_string(kill_at), args);
}

// Names that only an unfinished replacement or write leaves behind.
std::vector<std::string> leftovers(const fs::path& root, bool count_temporaries) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = path_to_utf8(entry.path().filename());
    if (name.find("_vyrbak_") != std::string::npos ||
        (count_temporaries && name.find(".vyrtmp-") != std::string::npos)) {
      found.push_back(path_to_utf8(entry.path().lexically_relative(root)));
    }
  }
  return found;
}

// The places a restore changes, each compared whole.
struct State {
  Snapshot plugins, templates, styles;
  std::string private_prefs, shared_prefs;
  bool plugins_present = false;
};

// A target version with something in every place, the archive that restores
// into it and one whose Plugins entry is damaged.
struct Fixture {
  TempTree tree;
  FakeProfile profile{tree};
  fs::path roaming = profile.roaming(kVersion);
  fs::path local = profile.local(kVersion);
  fs::path archive = tree.path("new.vyr");
  fs::path damaged = tree.path("damaged.vyr");

  Fixture() {
    tree.write_all(
        {{rel(roaming / "Plugins/old.rb"), "old"},
         {rel(roaming / "Plugins/old/lib.rb"), "old lib"},
         {rel(roaming / "Plugins/su_sandbox.rb"), "SketchUp's own"},
         {rel(roaming / "Templates/old.skp"), "old template"},
         {rel(roaming / "Styles/old.style"), "old style"},
         {rel(roaming / "SharedPreferences.json"), R"({"Windows Only": {"Settings": 1}})"},
         {rel(local / "PrivatePreferences.json"), R"({"This Computer Only": {"A": 1}})"}});
    const std::string manifest = write_json(
        {{"payload", {{"has_plugins", true}, {"has_env", true}, {"default_template", "T.skp"}}}});
    test::write_zip(archive,
                    {{"manifest.json", manifest},
                     {"vyr_private_prefs.json", R"({"This Computer Only": {"B": 2}})"},
                     {"vyr_shared_prefs.json", R"({"Windows Only": {"Settings": 2}})"},
                     {"Plugins/new.rb", "new"},
                     {"Plugins/new/a.rb", "new a"},
                     {"Plugins/new/b.rb", "new b"},
                     {"Templates/T.skp", "new template"},
                     {"Styles/new.style", "new style"}},
                    true);
    test::write_raw_zip(
        damaged,
        {{"manifest.json", manifest}, {"Plugins/x.rb", "x"}, {"Plugins/bad.rb", "bad", 0, 7u}});
  }

  std::string rel(const fs::path& p) const {
    return path_to_utf8(p.lexically_relative(tree.root()));
  }

  State state() const {
    std::error_code ec;
    // The default template is written as a full path: each fixture's own.
    std::string private_prefs = read_file(local / "PrivatePreferences.json");
    const std::string root = slashed(tree.root());
    for (auto at = private_prefs.find(root); at != std::string::npos;
         at = private_prefs.find(root)) {
      private_prefs.replace(at, root.size(), "ROOT");
    }
    return {tree_of(roaming / "Plugins"),
            tree_of(roaming / "Templates"),
            tree_of(roaming / "Styles"),
            private_prefs,
            read_file(roaming / "SharedPreferences.json"),
            fs::is_directory(roaming / "Plugins", ec)};
  }

  // A preference file copied from `other` names the default template below
  // this fixture's folder instead.
  void move_template_path_from(const Fixture& other) const {
    const fs::path file = local / "PrivatePreferences.json";
    std::string text = read_file(file);
    const std::string from = slashed(other.tree.root()), to = slashed(tree.root());
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  }

  // A journal copied from `other` names this fixture's folders instead, under
  // this fixture's key: it is found by its data folder.
  void move_journal_from(const Fixture& other) const {
    const fs::path dir = profile.local_root() / "VedoZerud" / "restores";
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return;
    const std::string from_key = env::data_folder_key(*env::su_roaming_dir(kVersion));
    const auto json_text = [](const fs::path& root) {
      const std::string quoted = write_json(Json(path_to_utf8(root)));
      return quoted.substr(1, quoted.size() - 2);
    };
    const std::string from = json_text(other.tree.root()), to = json_text(tree.root());
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir)) files.push_back(entry.path());
    std::string to_key;
    {
      EnvOverride appdata("APPDATA", path_to_utf8(profile.roaming_root()));
      to_key = env::data_folder_key(*env::su_roaming_dir(kVersion));
    }
    for (const auto& file : files) {
      const std::string name = path_to_utf8(file.filename());
      if (!name.starts_with(from_key)) continue;
      std::string text = read_file(file);
      for (const auto& [a, b] : {std::pair{from, to}, std::pair{from_key, to_key}}) {
        for (auto at = text.find(a); at != std::string::npos; at = text.find(a, at + b.size())) {
          text.replace(at, a.size(), b);
        }
      }
      fs::remove(file);
      std::ofstream(dir / utf8_to_path(to_key + name.substr(from_key.size())), std::ios::binary)
          << text;
    }
  }

  static std::string slashed(const fs::path& path) {
    std::string text = path_to_utf8(path);
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
  }

  Result<std::string> restore(const fs::path& which) const {
    return execute_restore(which, kVersion, true, true, true, kNoPackage);
  }

  // Only the archive's "new.rb" item, the target's own extensions kept.
  Result<std::string> restore_keeping(const fs::path& which) const {
    ExtensionChoice choice;
    choice.ids = std::vector<std::string>{"new.rb"};
    choice.keep_others = true;
    return execute_restore(which, kVersion, true, true, true, kNoPackage, {}, choice);
  }
};

bool operator==(const State& a, const State& b) {
  return a.plugins == b.plugins && a.templates == b.templates && a.styles == b.styles &&
         a.private_prefs == b.private_prefs && a.shared_prefs == b.shared_prefs &&
         a.plugins_present == b.plugins_present;
}

// The restore is one change: every place is as it was, or every place is as
// the restore makes it, never a mix.
void expect_each_whole(const State& now, const State& before, const State& after) {
  EXPECT_TRUE(now.plugins_present);
  EXPECT_TRUE(now == before || now == after);
}

// The journals of restores that are still to be finished or rolled back.
std::size_t journals_left(const Fixture& f) {
  std::size_t found = 0;
  std::error_code ec;
  for (fs::directory_iterator it(f.profile.local_root() / "VedoZerud" / "restores", ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    ++found;
  }
  return found;
}

void expect_same(const State& now, const State& expected) {
  EXPECT_EQ(now.plugins, expected.plugins);
  EXPECT_EQ(now.templates, expected.templates);
  EXPECT_EQ(now.styles, expected.styles);
  EXPECT_EQ(now.private_prefs, expected.private_prefs);
  EXPECT_EQ(now.shared_prefs, expected.shared_prefs);
}

// The state before and after one undisturbed restore.
std::pair<State, State> reference_states() {
  Fixture f;
  const State before = f.state();
  auto done = f.restore(f.archive);
  EXPECT_TRUE(done) << done.error();
  const State after = f.state();
  EXPECT_EQ(after.plugins.count("su_sandbox.rb"), 1u);
  EXPECT_NE(before.plugins, after.plugins);
  EXPECT_NE(before.private_prefs, after.private_prefs);
  EXPECT_NE(before.shared_prefs, after.shared_prefs);
  return {before, after};
}

// The state before and after one undisturbed restore that keeps the target's
// own extensions.
std::pair<State, State> keeping_reference_states() {
  Fixture f;
  const State before = f.state();
  auto done = f.restore_keeping(f.archive);
  EXPECT_TRUE(done) << done.error();
  const State after = f.state();
  // The target's item stays byte for byte beside the new one.
  for (const std::string name : {"old.rb", "old/lib.rb", "su_sandbox.rb"}) {
    EXPECT_EQ(after.plugins.at(name), before.plugins.at(name)) << name;
  }
  EXPECT_EQ(after.plugins.count("new/b.rb"), 1u);
  EXPECT_EQ(after.plugins.size(), before.plugins.size() + 3);
  return {before, after};
}

// One kind of restore the fault runs go through: a whole one, and one that
// keeps the target's own extensions, which copies them into the new folder.
struct RestoreKind {
  const char* name;
  std::pair<State, State> (*reference)();
  Result<std::string> (Fixture::*run)(const fs::path&) const;
  // The child program's arguments for the same restore of `f`'s archive.
  std::vector<std::string> (*child_args)(const Fixture& f);
};

std::vector<std::string> whole_restore_args(const Fixture& f) {
  return {"restore", path_to_utf8(f.archive), std::string(kVersion)};
}

std::vector<std::string> keeping_restore_args(const Fixture& f) {
  return {"restore-keeping", path_to_utf8(f.archive), std::string(kVersion), "new.rb"};
}

const RestoreKind kWholeRestore{"restore", reference_states, &Fixture::restore, whole_restore_args};
const RestoreKind kKeepingRestore{"keep-others restore", keeping_reference_states,
                                  &Fixture::restore_keeping, keeping_restore_args};

// Makes each change of the restore fail in turn, from the first until a run
// meets no more changes. A failure some step ignores (clean-up) still ends as
// a success; any other leaves everything as it was and says so. Either way
// the next restore puts everything right, leftovers included.
void fail_at_each_change(const RestoreKind& kind) {
  const auto [before, after] = kind.reference();
  std::uint64_t points = 0;
  for (std::uint64_t n = 1; n < kMostPoints; ++n) {
    SCOPED_TRACE("change " + std::to_string(n) + " fails");
    Fixture f;
    platform::fault::arm(n, 0);
    const auto done = (f.*kind.run)(f.archive);
    platform::fault::disarm();
    if (!platform::fault::failed()) {
      ASSERT_TRUE(done) << done.error();
      expect_same(f.state(), after);
      break;
    }
    ++points;
    if (done) {
      expect_same(f.state(), after);
    } else {
      expect_same(f.state(), before);
      EXPECT_TRUE(done.error().ends_with("未做任何更改")) << done.error();
      EXPECT_EQ(journals_left(f), 0u);
    }
    const auto again = (f.*kind.run)(f.archive);
    ASSERT_TRUE(again) << again.error();
    expect_same(f.state(), after);
    EXPECT_EQ(leftovers(f.tree.root(), true), std::vector<std::string>{});
    if (::testing::Test::HasFailure()) break;
  }
  std::printf("%s: %llu injected fault points, no loss\n", kind.name,
              static_cast<unsigned long long>(points));
  EXPECT_GT(points, 20u);
}

// Checks what a killed restore left in `killed`, the fixture it ran on.
using AfterKill = std::function<void(Fixture& killed, const State& before, const State& after)>;

// Kills the restore in a child process right before each change in turn,
// from the first until a run meets no more changes (and must then end as an
// undisturbed one); `after_kill` checks what each kill left.
void kill_at_each_change(const RestoreKind& kind, const AfterKill& after_kill) {
  const auto [before, after] = kind.reference();
  std::uint64_t points = 0;
  for (std::uint64_t n = 1; n < kMostPoints; ++n) {
    SCOPED_TRACE("killed before change " + std::to_string(n));
    Fixture f;  // the newest profile: the environment names it for the child
    const ChildRun first = run_child(n, kind.child_args(f));
    if (!first.killed) {
      EXPECT_TRUE(first.succeeded);
      expect_same(f.state(), after);
      break;
    }
    ++points;
    after_kill(f, before, after);
    if (::testing::Test::HasFailure()) break;
  }
  std::printf("%s: %llu kill points, no loss\n", kind.name,
              static_cast<unsigned long long>(points));
  EXPECT_GT(points, 20u);
}

TEST(FaultInjection, RestoreWithEachChangeFailingLosesNothing) {
  fail_at_each_change(kWholeRestore);
}

TEST(FaultInjection, RestoreKilledAtEachChangeEndsWholeNextTime) {
  kill_at_each_change(kWholeRestore, [](Fixture& good, const State& before, const State& after) {
    // Three copies of what the kill left: each meets a different next run.
    Fixture failing, started;
    for (Fixture* copy : {&failing, &started}) {
      for (const fs::path& top : {good.profile.roaming_root(), good.profile.local_root()}) {
        const fs::path to = copy->tree.root() / top.lexically_relative(good.tree.root());
        fs::remove_all(to);
        fs::copy(top, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
      }
      copy->move_template_path_from(good);
      {
        // The journal still names the first fixture's folders.
        EnvOverride appdata("APPDATA", path_to_utf8(good.profile.roaming_root()));
        copy->move_journal_from(good);
      }
    }
    {
      SCOPED_TRACE("then a good restore");
      EnvOverride appdata("APPDATA", path_to_utf8(good.profile.roaming_root()));
      EnvOverride localappdata("LOCALAPPDATA", path_to_utf8(good.profile.local_root()));
      const auto again = good.restore(good.archive);
      ASSERT_TRUE(again) << again.error();
      expect_same(good.state(), after);
      EXPECT_EQ(leftovers(good.tree.root(), true), std::vector<std::string>{});
    }
    {
      SCOPED_TRACE("then a restore of a damaged archive");
      EnvOverride appdata("APPDATA", path_to_utf8(failing.profile.roaming_root()));
      EnvOverride localappdata("LOCALAPPDATA", path_to_utf8(failing.profile.local_root()));
      const auto again = failing.restore(failing.damaged);
      ASSERT_FALSE(again);
      EXPECT_TRUE(again.error().starts_with("拷贝文件内容失败: ")) << again.error();
      expect_each_whole(failing.state(), before, after);
      EXPECT_EQ(leftovers(failing.tree.root(), false), std::vector<std::string>{});
    }
    {
      SCOPED_TRACE("then the next start");
      EnvOverride appdata("APPDATA", path_to_utf8(started.profile.roaming_root()));
      EnvOverride localappdata("LOCALAPPDATA", path_to_utf8(started.profile.local_root()));
      recover_interrupted_restores();
      expect_each_whole(started.state(), before, after);
      EXPECT_EQ(leftovers(started.tree.root(), false), std::vector<std::string>{});
      EXPECT_EQ(journals_left(started), 0u);
    }
  });
}

// Keep-others restores copy the target's items into the new folder: a failure
// at any change, or a kill before it, leaves the former folder or the new one,
// the kept items whole in either.
TEST(FaultInjection, KeepOthersRestoreWithEachChangeFailingLosesNothing) {
  fail_at_each_change(kKeepingRestore);
}

TEST(FaultInjection, KeepOthersRestoreKilledAtEachChangeEndsOldOrNew) {
  kill_at_each_change(kKeepingRestore, [](Fixture& f, const State& before, const State& after) {
    {
      SCOPED_TRACE("then the next start");
      recover_interrupted_restores();
      expect_each_whole(f.state(), before, after);
      EXPECT_EQ(leftovers(f.tree.root(), false), std::vector<std::string>{});
      EXPECT_EQ(journals_left(f), 0u);
    }
    {
      SCOPED_TRACE("then the restore again");
      const auto again = f.restore_keeping(f.archive);
      ASSERT_TRUE(again) << again.error();
      expect_same(f.state(), after);
      EXPECT_EQ(leftovers(f.tree.root(), true), std::vector<std::string>{});
    }
  });
}

// A restore in another process held right before each of its changes in turn,
// while a second actor meets it: a restore of the same version (here and in a
// process of its own), a backup of it, and the start of the tool. Each second
// restore or backup is refused at once and changes nothing; the start leaves
// the running restore alone; the first then ends exactly as an undisturbed one.
TEST(FaultInjection, SecondActorsAtEachChangeOfARunningRestoreChangeNothing) {
  const auto [before, after] = reference_states();
  const std::string busy =
      "SketchUp 2024 正在由另一个恢复写入（另一个窗口或 vyr），请等它完成后再试；未做任何更改";
  std::uint64_t points = 0;
  for (std::uint64_t n = 1; n < kMostPoints; ++n) {
    SCOPED_TRACE("held before change " + std::to_string(n));
    Fixture f;
    const fs::path pause = f.tree.mkdir("pause");
    EnvOverride pause_dir("VEDO_FAULT_PAUSE_DIR", path_to_utf8(pause));
    ChildRun first;
    std::thread running([&] {
      first = run_child_with("pause:" + std::to_string(n),
                             {"restore", path_to_utf8(f.archive), std::string(kVersion)});
    });
    // Until it is held, or has ended without reaching change n.
    std::error_code ec;
    bool ended = false;
    for (int waited = 0; !fs::exists(pause / "paused", ec); ++waited) {
      if (first.exited.load()) {
        ended = true;
        break;
      }
      ASSERT_LT(waited, 60000) << "the first restore neither held nor ended";
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (ended) {
      running.join();
      EXPECT_TRUE(first.succeeded);
      expect_same(f.state(), after);
      break;
    }
    ++points;
    const fs::path root = f.tree.root();
    const auto profile = [&] {
      Snapshot all = tree_of(f.profile.roaming_root());
      for (const auto& [k, v] : tree_of(f.profile.local_root())) all["Local/" + k] = v;
      return all;
    };
    // Held once a thread of it is stopped and the others have stopped at
    // their next change: two looks a little apart see the same.
    Snapshot held = profile();
    for (int looks = 0; looks < 200; ++looks) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      Snapshot again = profile();
      if (again == held) break;
      held = std::move(again);
    }
    {
      SCOPED_TRACE("a restore in this process");
      const auto again = f.restore(f.archive);
      ASSERT_FALSE(again);
      EXPECT_EQ(again.error(), busy);
    }
    {
      SCOPED_TRACE("a restore in another process");
      const ChildRun other =
          run_child(0, {"restore", path_to_utf8(f.archive), std::string(kVersion)});
      EXPECT_FALSE(other.succeeded);
      EXPECT_FALSE(other.killed);
    }
    {
      SCOPED_TRACE("a backup");
      archive::BackupRequest request;
      request.su_version = std::string(kVersion);
      request.plugins = request.shortcuts = request.env = true;
      request.output = f.tree.path("meanwhile.vyr");
      request.creator_version = "0";
      const auto made = archive::create_backup(request);
      ASSERT_FALSE(made);
      EXPECT_EQ(made.error(),
                "SketchUp 2024 正在由另一个恢复写入（另一个窗口或 vyr），请等它完成后再备份");
      EXPECT_FALSE(fs::exists(request.output, ec));
    }
    {
      SCOPED_TRACE("the start of the tool");
      recover_interrupted_restores();
    }
    EXPECT_EQ(profile(), held);
    std::ofstream(pause / "go") << "go";
    running.join();
    EXPECT_TRUE(first.succeeded);
    expect_same(f.state(), after);
    EXPECT_EQ(leftovers(root, true), std::vector<std::string>{});
    EXPECT_EQ(journals_left(f), 0u);
    if (HasFailure()) break;
  }
  std::printf("restore: %llu points met by a second restore, backup and start, no loss\n",
              static_cast<unsigned long long>(points));
  EXPECT_GT(points, 20u);
}

// A backup of the fixture's version over an existing file at `output`.
struct BackupFixture {
  Fixture f;
  fs::path output = f.tree.path("备份.vyr");
  std::string former = "the former archive's bytes";
  BackupFixture() { f.tree.write("备份.vyr", former); }

  archive::BackupRequest request() const {
    archive::BackupRequest r;
    r.su_version = std::string(kVersion);
    r.plugins = r.shortcuts = r.env = true;
    r.description = "fault test";
    r.output = output;
    r.creator_version = "0";
    r.compress = true;
    return r;
  }
};

// Entry name -> data, the manifest's creation time left out.
Snapshot archive_entries(const fs::path& file) {
  Snapshot entries;
  auto opened = platform::File::open_read(file);
  if (!opened) return entries;
  auto reader = zip::Reader::open(std::move(*opened));
  if (!reader) return entries;
  for (std::size_t i = 0; i < reader->entries().size(); ++i) {
    auto data = reader->read_entry(i);
    if (!data) return {};
    if (reader->entries()[i].name == "manifest.json") {
      auto manifest = parse_json_strict(*data);
      if (!manifest) return {};
      manifest->erase("created_at");
      *data = write_json(*manifest);
    }
    entries[reader->entries()[i].name] = *data;
  }
  return entries;
}

void expect_former_or_complete(const BackupFixture& b, const Snapshot& complete) {
  const std::string bytes = read_file(b.output);
  if (bytes != b.former) {
    EXPECT_EQ(archive_entries(b.output), complete);
  }
}

Snapshot complete_backup() {
  BackupFixture b;
  auto made = archive::create_backup(b.request());
  EXPECT_TRUE(made) << made.error();
  const Snapshot entries = archive_entries(b.output);
  EXPECT_EQ(entries.count("Plugins/old/lib.rb"), 1u);
  return entries;
}

TEST(FaultInjection, BackupWithEachChangeFailingKeepsTheFormerFile) {
  const Snapshot complete = complete_backup();
  std::uint64_t points = 0;
  for (std::uint64_t n = 1; n < kMostPoints; ++n) {
    SCOPED_TRACE("change " + std::to_string(n) + " fails");
    BackupFixture b;
    platform::fault::arm(n, 0);
    const auto made = archive::create_backup(b.request());
    platform::fault::disarm();
    if (!platform::fault::failed()) {
      ASSERT_TRUE(made) << made.error();
      EXPECT_EQ(archive_entries(b.output), complete);
      break;
    }
    ++points;
    ASSERT_FALSE(made);
    EXPECT_EQ(read_file(b.output), b.former);
    EXPECT_EQ(leftovers(b.f.tree.root(), true), std::vector<std::string>{});
    if (HasFailure()) break;
  }
  std::printf("backup: %llu injected fault points, no loss\n",
              static_cast<unsigned long long>(points));
  EXPECT_GE(points, 4u);
}

TEST(FaultInjection, BackupKilledAtEachChangeLeavesFormerOrCompleteFile) {
  const Snapshot complete = complete_backup();
  std::uint64_t points = 0;
  for (std::uint64_t n = 1; n < kMostPoints; ++n) {
    SCOPED_TRACE("killed before change " + std::to_string(n));
    BackupFixture b;
    const auto run = run_child(n, {"backup", std::string(kVersion), path_to_utf8(b.output)});
    if (!run.killed) {
      EXPECT_TRUE(run.succeeded);
      EXPECT_EQ(archive_entries(b.output), complete);
      break;
    }
    ++points;
    expect_former_or_complete(b, complete);
    // The next backup to that name clears what the killed one left.
    const auto made = archive::create_backup(b.request());
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(archive_entries(b.output), complete);
    EXPECT_EQ(leftovers(b.f.tree.root(), true), std::vector<std::string>{});
    if (HasFailure()) break;
  }
  std::printf("backup: %llu kill points, no loss\n", static_cast<unsigned long long>(points));
  EXPECT_GE(points, 4u);
}

}  // namespace
}  // namespace vedo::restore
