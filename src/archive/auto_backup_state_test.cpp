/*
 * Checks the two halves of the decision whether an automatic backup is needed. environment_digest
 * must give a new string when a change touches what a backup would archive, and the same string
 * when it doesn't; the state file must remember, per SketchUp version, the digest and archive path
 * of the last backup. The digest tests build a fresh profile for each case, take a digest, make
 * one change and compare. The state tests use made-up digests such as "D1", so they need no
 * profile and a failure points at one half alone.
 */
#include "archive/auto_backup_state.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/text.h"
#include "temp_tree.h"

namespace vedo::archive {
namespace {

namespace fs = std::filesystem;
using test::FakeProfile;
using test::TempTree;

// Both prefixes are relative to the temporary tree and end with a slash, so a name can be appended
// as it is. Plugins, Templates, Styles and the shared preferences lie under the roaming one, the
// private preferences under the local one.
constexpr std::string_view kRoaming = "Roaming/SketchUp/SketchUp 2024/SketchUp/";
constexpr std::string_view kLocal = "Local/SketchUp/SketchUp 2024/SketchUp/";

std::string roaming(std::string_view rel) { return std::string(kRoaming) + std::string(rel); }
std::string local(std::string_view rel) { return std::string(kLocal) + std::string(rel); }

void install(TempTree& tree, const FakeProfile& profile) {
  profile.install("2024", R"({"a": 1})", R"({"b": 2})");
  tree.write_all({{roaming("Plugins/tool.rb"), "puts 1"},
                  {roaming("Plugins/tool/loader.rb"), "load"},
                  {roaming("Plugins/su_sandbox.rb"), "built in"},
                  {roaming("Templates/建筑.skp"), "template"},
                  {roaming("Styles/SetA/a.style"), "style"}});
}

// Uses EXPECT because ASSERT can't be used in a function that returns a value. A failed digest
// marks the test as failed and comes back as an empty string.
std::string digest_of(std::string_view version = "2024") {
  const auto digest = environment_digest(version);
  EXPECT_TRUE(digest.has_value()) << digest.error();
  return digest.value_or("");
}

// Steps on from the file's own time instead of taking the present one, so the new time differs
// even when the file was written a moment ago. Size and content stay the same.
void touch(const fs::path& path) {
  fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(5));
}

TEST(EnvironmentDigest, ChangesWithAnythingTheBackupTakes) {
  struct Case {
    const char* name;
    std::function<void(TempTree&)> change;
  } cases[] = {
      {"plugin added", [](TempTree& t) { t.write(roaming("Plugins/new.rb"), "x"); }},
      {"plugin removed", [](TempTree& t) { fs::remove(t.path(roaming("Plugins/tool.rb"))); }},
      {"plugin renamed",
       [](TempTree& t) {
         // A rename keeps size and modification time, so this case passes only if names are part
         // of the digest.
         fs::rename(t.path(roaming("Plugins/tool.rb")), t.path(roaming("Plugins/tool2.rb")));
       }},
      {"nested file resized", [](TempTree& t) { t.write(roaming("Plugins/tool/loader.rb"), "loaded"); }},
      {"same size, touched", [](TempTree& t) { touch(t.path(roaming("Plugins/tool.rb"))); }},
      {"shared preferences", [](TempTree& t) { touch(t.path(roaming("SharedPreferences.json"))); }},
      {"private preferences",
       [](TempTree& t) { touch(t.path(local("PrivatePreferences.json"))); }},
      {"shared preferences gone",
       [](TempTree& t) { fs::remove(t.path(roaming("SharedPreferences.json"))); }},
      {"template added", [](TempTree& t) { t.write(roaming("Templates/新.skp"), "t"); }},
      {"style changed", [](TempTree& t) { t.write(roaming("Styles/SetA/a.style"), "style!"); }},
  };
  // A new tree for each case keeps the changes from adding up.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    FakeProfile profile(tree);
    install(tree, profile);
    const std::string before = digest_of();
    // Without this, a digest that differed on each call would pass the comparison below.
    EXPECT_EQ(digest_of(), before);
    c.change(tree);
    EXPECT_NE(digest_of(), before);
  }
}

// A digest that moved for one of these would call for a new backup holding the same files as the
// last.
TEST(EnvironmentDigest, IgnoresWhatTheBackupLeavesOut) {
  struct Case {
    const char* name;
    std::function<void(TempTree&)> change;
  } cases[] = {
      {"built-in extension changed",
       [](TempTree& t) { t.write(roaming("Plugins/su_sandbox.rb"), "updated by SketchUp"); }},
      {"inside a built-in extension's folder",
       [](TempTree& t) { t.write(roaming("Plugins/su_sandbox/x.rb"), "x"); }},
      {"empty folder added", [](TempTree& t) { t.mkdir(roaming("Plugins/empty")); }},
      {"file beside the three folders", [](TempTree& t) { t.write(roaming("notes.txt"), "x"); }},
      {"another version", [](TempTree& t) {
         // Written out in full because the path helpers are fixed to 2024.
         t.write("Roaming/SketchUp/SketchUp 2023/SketchUp/Plugins/x.rb", "x");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    FakeProfile profile(tree);
    install(tree, profile);
    const std::string before = digest_of();
    c.change(tree);
    EXPECT_EQ(digest_of(), before);
  }
}

TEST(EnvironmentDigest, FailsForAVersionWithoutADataFolder) {
  TempTree tree;
  FakeProfile profile(tree);
  tree.mkdir("Roaming/SketchUp/SketchUp 2024/SketchUp");
  // Must come before APPDATA is unset: here only the version's form can be the reason for the
  // failure.
  EXPECT_FALSE(environment_digest("../2024").has_value());
  test::EnvOverride unset("APPDATA", std::nullopt);
  EXPECT_FALSE(environment_digest("2024").has_value());
}

TEST(AutoBackupState, UnchangedOnlyWhileTheRememberedArchiveIsInTheLibrary) {
  TempTree tree;
  // The folder "state" doesn't exist yet, so the first remember has to create it.
  const fs::path state = tree.path("state/auto-backup.json");
  const fs::path lib = tree.mkdir("lib");
  const fs::path archive = tree.write("lib/SketchUp 2024_PC_20260101-0900.vyr", "archive");
  ASSERT_TRUE(remember_auto_backup(state, "2024", {"D1", archive}).has_value());
  ASSERT_TRUE(remember_auto_backup(state, "2023", {"D0", lib / "other.vyr"}).has_value());

  // True needs a record of the version, the same digest, and the archive present in the given
  // library. The checks after this one break one condition at a time.
  EXPECT_TRUE(unchanged_since_auto_backup(state, "2024", "D1", lib));
  EXPECT_FALSE(unchanged_since_auto_backup(state, "2024", "D2", lib));
  // The archive still exists in the old library; only the folder asked about differs.
  EXPECT_FALSE(unchanged_since_auto_backup(state, "2024", "D1", tree.mkdir("new-lib")));
  EXPECT_FALSE(unchanged_since_auto_backup(state, "2025", "D1", lib));
  // The 2023 record's archive was never there.
  EXPECT_FALSE(unchanged_since_auto_backup(state, "2023", "D0", lib));

  const auto record = remembered_auto_backup(state, "2024");
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->digest, "D1");
  EXPECT_EQ(record->archive, archive);

  // The state file is untouched here, so the answer must come from looking at the disk.
  fs::remove(archive);
  EXPECT_FALSE(unchanged_since_auto_backup(state, "2024", "D1", lib));
}

TEST(AutoBackupState, ANewRecordKeepsTheOtherVersionsAndADamagedFileIsReplaced) {
  TempTree tree;
  const fs::path state = tree.path("auto-backup.json");
  // Broken JSON counts as no record, and the next remember writes over it instead of failing.
  tree.write("auto-backup.json", "{坏的");
  EXPECT_FALSE(remembered_auto_backup(state, "2024").has_value());
  ASSERT_TRUE(remember_auto_backup(state, "2024", {"A", tree.path("a.vyr")}).has_value());
  ASSERT_TRUE(remember_auto_backup(state, "2023", {"B", tree.path("b.vyr")}).has_value());
  // Replaces "A" for 2024 and must carry the 2023 record over into the rewritten file.
  ASSERT_TRUE(remember_auto_backup(state, "2024", {"C", tree.path("c.vyr")}).has_value());
  EXPECT_EQ(remembered_auto_backup(state, "2024")->digest, "C");
  EXPECT_EQ(remembered_auto_backup(state, "2023")->digest, "B");
  EXPECT_EQ(remembered_auto_backup(state, "2023")->archive, tree.path("b.vyr"));
}

}  // namespace
}  // namespace vedo::archive
