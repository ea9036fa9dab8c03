/*
 * Runs the legacy restore against a made-up profile, a fake curl and archives built on the spot.
 * Each test makes its own Legacy fixture, changes one part of it (archive, download, tool,
 * environment or preferences file), runs the restore and compares what lies on disk with what
 * should. Failures are judged by their message and by a snapshot of the profile taken just before
 * the run. The fixture's package() hashes the bytes the fake server holds at the moment of the
 * call, so the order of package() and set_package_bytes() decides whether the digest matches.
 */
#include "restore/legacy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "archive_kit.h"
#include "core/json.h"
#include "core/text.h"
#include "environment/versions.h"
#include "platform/fault.h"
#include "platform/sha256.h"
#include "progress_check.h"
#include "restore/restore.h"

namespace vedo::restore {
namespace {

namespace fs = std::filesystem;
using test::RawEntry;
using test::tree_of;
using test::write_raw_zip;
using test::write_zip;
using vedo::test::EnvOverride;
using vedo::test::FakeProfile;
using vedo::test::FakeTools;
using vedo::test::read_file;
using vedo::test::TempTree;
using Snapshot = std::map<std::string, std::string>;

// Handed to the fake curl as an argument; the first test expects it as the last one.
constexpr std::string_view kUrl =
    "https://downloads.vedozerud.example/downloads/Tidewell_Manager_latest.rbz";
// The comma before the closing bracket can't survive a rewrite as strict JSON, so finding exactly
// this text afterwards shows that the file was left alone.
const std::string kShared = "{\"b\": 1, \"a\": {\"x\": [1, 2,]}}";  // lenient and unsorted

// symlink_status looks at the link itself, so a link whose target is gone still counts as present.
// With the error code given, a missing path or a failed look-up comes back as false instead of
// throwing.
bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// Used on hexadecimal digests: "9f0c" becomes "9F0C", digits stay as they are.
std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](char c) { return std::toupper(c); });
  return s;
}

// A version with a Plugins folder, a temporary folder, fake curl, a legacy
// archive and a package whose digest the test can take or change.
struct Legacy {
  // Must stay the first member: the ones below are built from it in the order they are declared,
  // and it is destroyed after them.
  TempTree tree;
  FakeProfile profile{tree};
  FakeTools tools{tree};
  // mkdir makes the folder, while the TMP override below merely names it, so this line has to come
  // first.
  EnvOverride tmp{"TMPDIR", path_to_utf8(tree.mkdir("tmp"))};
  // Windows takes its temporary folder from TMP.
  EnvOverride tmp_windows{"TMP", path_to_utf8(tree.path("tmp"))};
  // `roaming` is filled in by the constructor, because the version must be installed before its
  // folder can be looked up.
  fs::path roaming, archive = tree.path("old.zip");
  std::string package_bytes;

  Legacy() {
    profile.install("2024", kShared);
    roaming = *env::su_roaming_dir("2024");
    // Neither name occurs in the archive or the package, so a file that outlives the replacement
    // of Plugins shows up in the comparison.
    tree.write_all(
        {{"Roaming/SketchUp/SketchUp 2024/SketchUp/Plugins/old.rb", "old"},
         {"Roaming/SketchUp/SketchUp 2024/SketchUp/Plugins/Tidewell_Manager/stale.rb", "stale"}});
    // The overlaps with the package below test the order of writing. Tidewell_Manager.rb is in
    // both, and the package's must win; settings.json is in both, and the saved one must win;
    // defaults.json is in the package alone and must survive. The comma at the end of the shortcut
    // settings needs the lenient parser.
    write_archive({{"metadata.json", "{\"manager_version\": \"1.2\"}"},
                   {"Plugins/user.rb", "saved user"},
                   {"Plugins/Tidewell_Manager.rb", "saved loader"},
                   {"data/settings.json", "saved settings"},
                   {"data/sub/x.txt", "saved x"},
                   {"shortcuts_settings.json", "{\"Num_Shortcuts\": 1, \"S0\": \"Ctrl+T\",}"}});
    set_package({{"Tidewell_Manager.rb", "package loader"},
                 {"Tidewell_Manager/main.rb", "package main"},
                 {"Tidewell_Manager/data/settings.json", "package default"},
                 {"Tidewell_Manager/data/defaults.json", "package only"}});
  }
  void write_archive(const test::Files& entries) { write_zip(archive, entries); }
  void set_package(const test::Files& entries) {
    // package.zip lies at the top of the tree, outside Roaming, Local and tmp, so no snapshot or
    // list of temporary files sees it.
    write_zip(tree.path("package.zip"), entries, true);
    set_package_bytes(read_file(tree.path("package.zip")));
  }
  // Sets the fake download and the bytes package() hashes together, so a digest taken after this
  // call matches what curl delivers.
  void set_package_bytes(std::string bytes) {
    package_bytes = std::move(bytes);
    tools.set_download(package_bytes);
  }
  // The digest of what the server gives, in upper case as a setting may hold it.
  LegacyPackage package() const {
    // The stream is a temporary that closes at the end of this statement, so all bytes are on disk
    // before the next line hashes the file.
    std::ofstream(tree.path("digest.bin"), std::ios::binary) << package_bytes;
    return {std::string(kUrl), upper(*platform::sha256_file_hex(tree.path("digest.bin")))};
  }
  Snapshot plugins() const { return tree_of(roaming / "Plugins"); }
  // Everything a restore could touch, without the fakes' own records.
  Snapshot profile_files() const {
    Snapshot all = tree_of(tree.path("Roaming"));
    // Files from Local get a "Local/" prefix; without it, equal relative paths in the two folders
    // would overwrite each other in the map.
    for (const auto& [k, v] : tree_of(tree.path("Local"))) {
      // The version's lock file is the tool's own and stays; journals must not.
      if (!k.starts_with("VedoZerud/locks/")) all["Local/" + k] = v;
    }
    return all;
  }
  // What the runs left in the temporary folder: the download's own folder
  // goes with each run.
  std::vector<std::string> temporary_files() const {
    // Lists just the top level, in whatever order the system gives, which is enough for comparing
    // with an empty list.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(tree.path("tmp"))) {
      names.push_back(path_to_utf8(e.path().filename()));
    }
    return names;
  }
};

TEST(RestoreLegacy, PackageLandsBetweenSavedPluginsAndSavedData) {
  Legacy l;
  auto done = execute_restore(l.archive, "2024", true, true, true, l.package());
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(*done, "旧版环境升级并部署完毕！");
  // old.rb and stale.rb are gone, "saved loader" has given way to "package loader", and "package
  // default" to "saved settings".
  EXPECT_EQ(l.plugins(), (Snapshot{{"Tidewell_Manager.rb", "package loader"},
                                   {"Tidewell_Manager/data/defaults.json", "package only"},
                                   {"Tidewell_Manager/data/settings.json", "saved settings"},
                                   {"Tidewell_Manager/data/sub/x.txt", "saved x"},
                                   {"Tidewell_Manager/main.rb", "package main"},
                                   {"user.rb", "saved user"}}));
  EXPECT_FALSE(present(l.roaming / "Plugins_vyrbak_temp"));
  EXPECT_EQ(l.temporary_files(), std::vector<std::string>{});
  // Downloaded into a folder of its own, made for the run, below the
  // temporary folder: no name there can be planted beforehand.
  const auto calls = l.tools.calls("curl");
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_EQ(calls[0].size(), 6u);
  // Index 4 is the argument after -o; the size check above makes it valid to read.
  const fs::path target = utf8_to_path(calls[0][4]);
  EXPECT_EQ(target.filename(), "Tidewell_Manager_latest.zip");
  EXPECT_TRUE(path_to_utf8(target.parent_path().filename()).starts_with("vedozerud-download.vyrtmp-"));
  // equivalent compares the folders themselves, not their spelling, so a temporary path that runs
  // through a link still matches.
  EXPECT_TRUE(fs::equivalent(target.parent_path().parent_path(), l.tree.path("tmp")));
  // Part of the folder's name is made up for the run, so argument 4 is compared with itself here;
  // its parts were checked above.
  EXPECT_EQ(calls[0], (std::vector<std::string>{"-sL", "-m", "60", "-o", calls[0][4],
                                                 std::string(kUrl)}));
  // The old keys a and b stay, and the saved settings land under "Windows Only" / "Settings", a
  // branch the old file didn't have.
  EXPECT_EQ(
      read_file(l.roaming / "SharedPreferences.json"),
      write_json({{"a", {{"x", {1, 2}}}},
                  {"b", 1},
                  {"Windows Only", {{"Settings", {{"Num_Shortcuts", 1}, {"S0", "Ctrl+T"}}}}}}));
}

// The saved files and the package's are counted once the package is checked,
// then each file written; a run that only takes the shortcuts reports nothing.
TEST(RestoreLegacy, ReportsTheSavedFilesAndThePackageAsTheyAreWritten) {
  Legacy l;
  std::vector<RestoreProgress> seen;
  auto done = execute_restore(l.archive, "2024", true, true, true, l.package(),
                              [&](const RestoreProgress& p) { seen.push_back(p); });
  ASSERT_TRUE(done) << done.error();
  // Plugins/ 2, the package 4, data/ 2.
  const std::uint64_t files = 8;
  const std::uint64_t bytes =
      std::string("saved usersaved loader").size() +
      std::string("package loaderpackage mainpackage defaultpackage only").size() +
      std::string("saved settingssaved x").size();
  test::expect_one_report_per_file(seen, files, bytes);

  seen.clear();
  ASSERT_TRUE(restore_legacy(l.archive, l.roaming, false, true, l.package(),
                             [&](const RestoreProgress& p) { seen.push_back(p); }));
  EXPECT_TRUE(seen.empty());
}

TEST(RestoreLegacy, ArchiveWithBothDescriptionsIsLegacy) {
  Legacy l;
  // metadata.json decides for the legacy way even though a manifest.json is there as well.
  l.write_archive({{"manifest.json", "{\"payload\": {\"has_plugins\": true}}"},
                   {"metadata.json", "{}"},
                   {"Plugins/user.rb", "saved user"}});
  const Snapshot before = l.profile_files();
  auto done = execute_restore(l.archive, "2024", false, false, true, l.package());
  ASSERT_TRUE(done) << done.error();
  // Nothing on disk changes in this run, so the message is the one sign of which way was taken;
  // the current engine has a different text.
  EXPECT_EQ(*done, "旧版环境升级并部署完毕！");
  EXPECT_EQ(l.profile_files(), before);
  EXPECT_TRUE(l.tools.calls("curl").empty());
}

TEST(RestoreLegacy, WrongDigestDeletesTheDownloadAndChangesNothing) {
  Legacy l;
  // Taken before the bytes change. Taken afterwards, it would be the digest of the error page and
  // the check would pass.
  const LegacyPackage expected = l.package();
  l.set_package_bytes("<html>502 Bad Gateway</html>");  // what a failing server sends with exit 0
  const Snapshot before = l.profile_files();
  auto done = execute_restore(l.archive, "2024", true, true, false, expected);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(),
            "Tidewell Manager 安装包校验失败 (SHA-256 不符)，已删除下载的文件，未做任何更改。");
  EXPECT_EQ(l.profile_files(), before);
  EXPECT_EQ(l.temporary_files(), std::vector<std::string>{});
  // A single call: a wrong digest doesn't start a second download.
  EXPECT_EQ(l.tools.calls("curl").size(), 1u);
}

TEST(RestoreLegacy, FailedDownloadChangesNothing) {
  for (const bool missing : {false, true}) {
    SCOPED_TRACE(missing ? "curl missing" : "curl exits 28");
    Legacy l;
    if (missing) {
      l.tools.remove("curl");
    } else {
      // 28 is curl's exit code for an operation that timed out.
      l.tools.set_exit_code("curl", 28);
    }
    const Snapshot before = l.profile_files();
    auto done = restore_legacy(l.archive, l.roaming, true, true, l.package());
    ASSERT_FALSE(done);
    // A missing curl and a failing one end in the same fixed text, so the caller can't tell them
    // apart by the message.
    EXPECT_EQ(done.error(), "联网下载最新版 Tidewell Manager 失败，请检查网络连接 (下载超时)。");
    EXPECT_EQ(l.profile_files(), before);
  }
}

TEST(RestoreLegacy, TemporaryFolderThatIsNotUnicodeEndsAsAFailedDownload) {
  if (fs::path::preferred_separator != '/') {
    GTEST_SKIP() << "Windows takes its temporary folder from TMP, as UTF-16 text";
  }
  Legacy l;
  // The byte 0xFF never occurs in valid UTF-8, yet Linux accepts it in a file name, so the folder
  // exists but its path has no UTF-8 form.
  const fs::path odd = l.tree.root() / std::string("tmp\xFF");
  fs::create_directories(odd);
  // Replaces the fixture's TMPDIR for this test. Being declared after `l`, it is undone before the
  // fixture's own override.
  EnvOverride tmp("TMPDIR", odd.string());
  const Snapshot before = l.profile_files();
  auto done = restore_legacy(l.archive, l.roaming, true, true, l.package());
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "联网下载最新版 Tidewell Manager 失败，请检查网络连接 (下载超时)。");
  // The run ends before curl is started, though the message is that of a failed download.
  EXPECT_TRUE(l.tools.calls("curl").empty());
  EXPECT_EQ(l.profile_files(), before);
}

TEST(RestoreLegacy, OnlyShortcutsNeedsNoDownload) {
  Legacy l;
  const Snapshot plugins_before = l.plugins();
  auto done = restore_legacy(l.archive, l.roaming, false, true, l.package());
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(l.tools.calls("curl").empty());
  EXPECT_EQ(l.plugins(), plugins_before);
  // The strict parser would refuse the original text with its extra comma, so passing here also
  // shows that the file was written anew.
  auto shared = parse_json_strict(read_file(l.roaming / "SharedPreferences.json"));
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared->at("Windows Only").at("Settings").at("S0"), "Ctrl+T");
}

TEST(RestoreLegacy, MissingOrInvalidShortcutsLeaveSharedPreferencesAlone) {
  // Each case must succeed and leave the shared file byte for byte. A comma after the whole value
  // is refused, while the one inside the fixture's object is accepted. In the last case the shared
  // file can't be parsed either, which must not matter when there is nothing to put into it.
  const struct {
    std::string name;
    std::optional<std::string> shortcuts;
    std::string shared;
  } cases[] = {
      {"missing", std::nullopt, kShared},
      {"empty", "", kShared},
      {"not JSON", "{\"Num_Shortcuts\": ", kShared},
      {"final comma", "{\"a\": 1},  ", kShared},
      {"not UTF-8", "{\"a\": \"\xFF\"}", kShared},
      {"shared file broken too", "not json", "{{{"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Legacy l;
    test::Files entries = {{"metadata.json", "{}"}};
    // nullopt leaves the entry out of the archive, whereas an empty string writes an entry without
    // content; both are cases of their own.
    if (c.shortcuts) entries.emplace_back("shortcuts_settings.json", *c.shortcuts);
    l.write_archive(entries);
    l.tree.write("Roaming/SketchUp/SketchUp 2024/SketchUp/SharedPreferences.json", c.shared);
    auto done = restore_legacy(l.archive, l.roaming, false, true, l.package());
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(read_file(l.roaming / "SharedPreferences.json"), c.shared);
  }
}

TEST(RestoreLegacy, SharedPreferencesProblems) {
  {
    SCOPED_TRACE("top level not an object");
    Legacy l;
    // Valid JSON, but with no place for a key: the array is dropped and a new object takes its
    // place.
    l.tree.write("Roaming/SketchUp/SketchUp 2024/SketchUp/SharedPreferences.json", "[1]");
    ASSERT_TRUE(restore_legacy(l.archive, l.roaming, false, true, l.package()));
    EXPECT_EQ(
        read_file(l.roaming / "SharedPreferences.json"),
        write_json({{"Windows Only", {{"Settings", {{"Num_Shortcuts", 1}, {"S0", "Ctrl+T"}}}}}}));
  }
  {
    SCOPED_TRACE("unparsable: found before the Plugins folder changes");
    Legacy l;
    // The missing colon is beyond the lenient parser too, unlike an extra comma.
    l.tree.write("Roaming/SketchUp/SketchUp 2024/SketchUp/SharedPreferences.json", "{\"a\" 1}");
    const Snapshot plugins_before = l.plugins();
    auto done = restore_legacy(l.archive, l.roaming, true, true, l.package());
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().starts_with("解析旧版配置失败: ")) << done.error();
    EXPECT_TRUE(done.error().ends_with("；未做任何更改")) << done.error();
    EXPECT_EQ(l.plugins(), plugins_before);
    // The shared file is parsed before the download, so a doomed restore costs no network access.
    EXPECT_TRUE(l.tools.calls("curl").empty());
    EXPECT_EQ(read_file(l.roaming / "SharedPreferences.json"), "{\"a\" 1}");
  }
}

// Every file-system change of a legacy restore failing in turn, the last
// one (the shortcuts written into SharedPreferences.json) included: each
// failure is reported and leaves everything as it was.
TEST(RestoreLegacy, AnyFailedChangeIsReportedAndChangesNothing) {
  Snapshot after;
  {
    Legacy l;
    ASSERT_TRUE(restore_legacy(l.archive, l.roaming, true, true, l.package()));
    // The result of an undisturbed run, the yardstick for each run below that reports success.
    after = l.profile_files();
  }
  std::uint64_t points = 0;
  // Each round starts from a fresh fixture and lets the n-th change fail. The loop ends at the
  // first n that no change reaches; the bound of 2000 merely stops it from running on.
  for (std::uint64_t n = 1; n < 2000; ++n) {
    SCOPED_TRACE("change " + std::to_string(n) + " fails");
    Legacy l;
    const LegacyPackage package = l.package();
    const Snapshot before = l.profile_files();
    // Armed after the fixture, the digest and the snapshot are done, so the count starts with the
    // restore's own changes.
    platform::fault::arm(n, 0);
    const auto done = restore_legacy(l.archive, l.roaming, true, true, package);
    // Disarmed before anything is checked, so that the recovery below runs without failures;
    // failed() is asked afterwards.
    platform::fault::disarm();
    if (!platform::fault::failed()) {
      ASSERT_TRUE(done) << done.error();
      EXPECT_EQ(l.profile_files(), after);
      break;
    }
    ++points;
    if (done) {
      // Only a clean-up step failed: the journal has the next start finish it.
      recover_interrupted_restores();
      EXPECT_EQ(l.profile_files(), after);
    } else {
      EXPECT_EQ(l.profile_files(), before) << done.error();
    }
    // Stops at the first n that breaks a check instead of repeating the report for the rest.
    if (HasFailure()) break;
  }
  // Without this, a fault that never fires would end the loop in round one and the test would pass
  // having tried nothing.
  EXPECT_GT(points, 10u);
}

TEST(RestoreLegacy, PackageFailuresRollBackThePluginsFolder) {
  // Method 0 is stored, and the last field sets a checksum that doesn't belong to "main".
  std::vector<RawEntry> bad_crc = {{"Tidewell_Manager/main.rb", "main", 0, 0x1234u}};
  // Only the start of each message is compared where a reason follows the colon. AUX is a reserved
  // device name on Windows whatever its extension, hence the unsafe aux.rb.
  const struct {
    std::string name;
    std::vector<RawEntry> package;  // empty: `raw` is the download
    std::string raw;
    std::string message;
  } cases[] = {
      {"unsafe name",
       {{"Tidewell_Manager/a.rb", "a"}, {"Tidewell_Manager/aux.rb", "x"}},
       "",
       "档案条目名称不安全: Tidewell_Manager/aux.rb"},
      {"not a zip", {}, "matching digest, but no archive", "解析安装包失败: "},
      {"bad crc", bad_crc, "", "写入内容失败: "},
      {"file over folder",
       {{"Tidewell_Manager/", ""}, {"Tidewell_Manager", "x"}},
       "",
       "创建文件失败: "},
      {"unknown method",
       {{"Tidewell_Manager/main.rb", "main", 99}},
       "",
       "无法读取档案条目: Tidewell_Manager/main.rb ("},
  };
  // Rolling back has two starting points: a Plugins folder with files, and none at all.
  for (const bool had_plugins : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + (had_plugins ? "" : ", no Plugins before"));
      Legacy l;
      if (!had_plugins) fs::remove_all(l.roaming / "Plugins");
      if (c.package.empty()) {
        l.set_package_bytes(c.raw);
      } else {
        write_raw_zip(l.tree.path("package.zip"), c.package);
        l.set_package_bytes(read_file(l.tree.path("package.zip")));
      }
      const Snapshot before = l.profile_files();
      // package() hashes these very bytes, so the digest matches and the failure comes from the
      // package's content.
      auto done = restore_legacy(l.archive, l.roaming, true, true, l.package());
      ASSERT_FALSE(done);
      EXPECT_TRUE(done.error().starts_with(c.message)) << done.error();
      EXPECT_EQ(l.profile_files(), before);
      // Checked apart from the files: a Plugins folder that wasn't there must not come back as an
      // empty one.
      EXPECT_EQ(present(l.roaming / "Plugins"), had_plugins);
      EXPECT_FALSE(present(l.roaming / "Plugins_vyrbak_temp"));
      EXPECT_EQ(l.temporary_files(), std::vector<std::string>{});
    }
  }
}

TEST(RestoreLegacy, UnsafeSavedNamesRollBackToo) {
  Legacy l;
  // CON is another reserved device name. It sits in data/, which is written last, so the good
  // Plugins entry alone must not let the run succeed.
  l.write_archive({{"metadata.json", "{}"}, {"Plugins/ok.rb", "ok"}, {"data/con.json", "c"}});
  const Snapshot before = l.profile_files();
  auto done = restore_legacy(l.archive, l.roaming, true, false, l.package());
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "档案条目名称不安全: data/con.json；未做任何更改");
  EXPECT_EQ(l.profile_files(), before);
  EXPECT_FALSE(present(l.roaming / "Plugins_vyrbak_temp"));
}

TEST(RestoreLegacy, ArchiveWithoutPluginsHoldsOnlyPackageAndData) {
  Legacy l;
  l.write_archive({{"metadata.json", "{}"}, {"data/settings.json", "saved settings"}});
  ASSERT_TRUE(restore_legacy(l.archive, l.roaming, true, false, l.package()));
  // With no Plugins entries in the archive, the old folder is still replaced: old.rb and stale.rb
  // are gone.
  EXPECT_EQ(l.plugins(), (Snapshot{{"Tidewell_Manager.rb", "package loader"},
                                   {"Tidewell_Manager/data/defaults.json", "package only"},
                                   {"Tidewell_Manager/data/settings.json", "saved settings"},
                                   {"Tidewell_Manager/main.rb", "package main"}}));
  EXPECT_EQ(read_file(l.roaming / "SharedPreferences.json"), kShared);
}

}  // namespace
}  // namespace vedo::restore
