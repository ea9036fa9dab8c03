// File-system rules that Windows has and POSIX has not: a folder is never
// renamed onto another, a file held open without delete sharing can be
// neither deleted nor replaced, and read-only files refuse deletion.
#include <gtest/gtest.h>

#include <fstream>

#include "archive/backup.h"
#include "core/text.h"
#include "platform/file.h"
#include "restore/extract.h"
#include "restore/restore.h"
#include "restore_kit.h"
#include "temp_tree.h"
#include "vedo/version.h"
#include "windows_test_support.h"

namespace vedo {
namespace {

namespace fs = std::filesystem;
using test::FakeProfile;
using test::HeldOpen;
using test::snapshot;
using test::TempTree;

using test::kNoPackage;

// A version 2024 with old Plugins content and an archive of version 2023
// whose Plugins hold new.rb.
struct Scenario {
  TempTree tree;
  FakeProfile profile{tree};
  fs::path plugins, archive = tree.path("backup.vyr");

  Scenario() {
    profile.install("2023");
    profile.install("2024");
    tree.write("Roaming/SketchUp/SketchUp 2023/SketchUp/Plugins/new.rb", "new");
    tree.write("Roaming/SketchUp/SketchUp 2024/SketchUp/Plugins/old.rb", "old");
    tree.write("Roaming/SketchUp/SketchUp 2024/SketchUp/Plugins/sub/old2.rb", "old2");
    plugins = profile.roaming("2024") / "Plugins";
    archive::BackupRequest request;
    request.su_version = "2023";
    request.plugins = true;
    request.output = archive;
    request.creator_version = std::string(vedo::kVersion);
    auto made = archive::create_backup(request);
    EXPECT_TRUE(made) << made.error();
  }

  Result<std::string> restore_plugins() {
    return restore::execute_restore(archive, "2024", true, false, false, kNoPackage);
  }
  bool isolation_left() const {
    return fs::exists(profile.roaming("2024") / "Plugins_vyrbak_temp");
  }
};

TEST(WindowsFiles, AFolderIsNeverRenamedOntoAnExistingOne) {
  TempTree tree;
  tree.write("a/file.txt", "a");
  tree.mkdir("empty");
  tree.write("full/other.txt", "b");
  for (const auto* target : {"empty", "full"}) {
    SCOPED_TRACE(target);
    std::error_code ec;
    fs::rename(tree.path("a"), tree.path(target), ec);
    EXPECT_TRUE(ec);
    EXPECT_EQ(test::read_file(tree.path("a/file.txt")), "a");
  }
  EXPECT_TRUE(fs::is_empty(tree.path("empty")));

  // So a folder standing at the isolation name stops the replacement before
  // it starts; one that no journal claims is the user's to look at, and it
  // stays exactly as it is, as does the folder it would have replaced.
  Scenario s;
  const fs::path leftover = s.profile.roaming("2024") / "Plugins_vyrbak_temp";
  s.tree.write("Roaming/SketchUp/SketchUp 2024/SketchUp/Plugins_vyrbak_temp/kept.rb", "kept");
  const auto before = snapshot(s.profile.roaming("2024"));
  auto done = restore::replace_folder_from_archive(s.archive, s.profile.roaming("2024"), "Plugins");
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().find(path_to_utf8(leftover)) != std::string::npos) << done.error();
  EXPECT_EQ(snapshot(s.profile.roaming("2024")), before);
}

TEST(WindowsFiles, AFileHeldOpenWithoutDeleteSharingCanBeNeitherDeletedNorReplaced) {
  TempTree tree;
  const fs::path prefs = tree.write("SharedPreferences.json", "old");
  HeldOpen held(prefs, FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_TRUE(held.ok());
  EXPECT_FALSE(DeleteFileW(prefs.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));

  const std::string fresh = "new";
  auto replaced = platform::replace_file_contents(prefs, std::as_bytes(std::span(fresh)));
  ASSERT_FALSE(replaced);
  EXPECT_FALSE(replaced.error().empty());
  // The old content stays and no temporary sibling is left behind.
  EXPECT_EQ(snapshot(tree.root()),
            (std::map<std::string, std::string>{{"SharedPreferences.json", "old"}}));
}

TEST(WindowsFiles, ARestoreWhileSketchUpHoldsAPluginFileOpenChangesNothing) {
  if (test::running_under_wine()) {
    GTEST_SKIP() << "wine renames a folder while a file inside is open; Windows refuses";
  }
  Scenario s;
  const auto before = snapshot(s.tree.root());
  HeldOpen held(s.plugins / "sub" / "old2.rb", FILE_SHARE_READ);
  ASSERT_TRUE(held.ok());
  auto done = s.restore_plugins();
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().starts_with("隔离旧 Plugins 文件夹失败: ")) << done.error();
  EXPECT_EQ(snapshot(s.tree.root()), before);
  EXPECT_FALSE(s.isolation_left());
}

TEST(WindowsFiles, AReadOnlyFileInsideAReplacedFolderGoesWithIt) {
  Scenario s;
  fs::permissions(s.plugins / "sub" / "old2.rb", fs::perms::owner_write, fs::perm_options::remove);
  ASSERT_TRUE(GetFileAttributesW((s.plugins / "sub" / "old2.rb").c_str()) &
              FILE_ATTRIBUTE_READONLY);
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    auto done = s.restore_plugins();
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(snapshot(s.plugins), (std::map<std::string, std::string>{{"new.rb", "new"}}));
    EXPECT_FALSE(s.isolation_left());
  }
}

}  // namespace
}  // namespace vedo

namespace vedo {
namespace {

TEST(WindowsFiles, ABackupKeepsTheFilesBesideAFolderNestedPast260Characters) {
  TempTree tree;
  FakeProfile profile(tree);
  profile.install("2024");
  const std::string plugins = "Roaming/SketchUp/SketchUp 2024/SketchUp/Plugins/";
  std::string deep = plugins + "a_deep";
  for (int i = 0; i < 40; ++i) deep += "/level " + std::to_string(i);
  ASSERT_GT(path_to_utf8(tree.path(deep)).size(), 300u);
  tree.write(deep + "/bottom.rb", "bottom");
  tree.write(plugins + "a_deep/shallow.rb", "shallow");
  tree.write(plugins + "z_top.rb", "top");
  archive::BackupRequest request;
  request.su_version = "2024";
  request.plugins = true;
  request.output = tree.path("deep.vyr");
  request.creator_version = std::string(vedo::kVersion);
  auto made = archive::create_backup(request);
  ASSERT_TRUE(made) << made.error();
  auto reader = restore::open_archive(request.output, "open", "parse");
  ASSERT_TRUE(reader) << reader.error();
  // The folder that can't be listed is passed over alone; the walk goes on.
  EXPECT_TRUE(reader->find("Plugins/a_deep/shallow.rb"));
  EXPECT_TRUE(reader->find("Plugins/z_top.rb"));
}

}  // namespace
}  // namespace vedo
