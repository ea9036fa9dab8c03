// Backup and restore inside the user's own profile folders, as Windows names
// them: the path holds the user name, Chinese in the test setup (张三).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>

#include "archive/backup.h"
#include "core/text.h"
#include "environment/versions.h"
#include "platform/process.h"
#include "restore/restore.h"
#include "restore_kit.h"
#include "temp_tree.h"
#include "vedo/version.h"
#include "windows_test_support.h"

namespace vedo {
namespace {

namespace fs = std::filesystem;
using test::snapshot;
using test::TempTree;

// Writes plugins, templates, styles and preference files with Chinese names and contents into the
// SketchUp folders of one made-up version, backs that version up to a file and restores it into a
// second made-up version. The fixture supplies both version names and deletes their folders
// afterwards. On the way the test checks that version detection lists both, and at the end that
// the target's folders hold exactly the source's files.
void write(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

// Two versions of their own in the real profile (nothing of a real SketchUp
// is touched), removed again at the end.
class UserProfile : public ::testing::Test {
 protected:
  // The process id keeps runs that overlap out of each other's folders. With id 1234, `from` is
  // "2090 测试 1234" and its folder "SketchUp 2090 测试 1234".
  const std::string suffix = " 测试 " + std::to_string(GetCurrentProcessId());
  const std::string from = "2090" + suffix, to = "2091" + suffix;

  // Runs even when an ASSERT ends the test early, so a failed run cleans up as well.
  ~UserProfile() override {
    for (const auto* var : {"APPDATA", "LOCALAPPDATA"}) {
      const auto root = platform::env_utf8(var);
      if (!root) continue;
      for (const auto& v : {from, to}) {
        // The error_code overload reports a file that can't be deleted instead of throwing, which
        // would end the process from inside a destructor.
        std::error_code ec;
        fs::remove_all(utf8_to_path(*root) / "SketchUp" / utf8_to_path("SketchUp " + v), ec);
      }
    }
  }
};

TEST_F(UserProfile, BackupAndRestoreInFoldersNamedAfterAChineseUser) {
  const auto appdata = platform::env_utf8("APPDATA");
  const auto user = platform::env_utf8("USERNAME");
  ASSERT_TRUE(appdata && user);
  // The profile folder carries the user's name, whatever its script.
  EXPECT_NE(appdata->find(*user), std::string::npos) << *appdata;
  // Only prints a note, because a plain ASCII account can still run the test. The lambda takes
  // unsigned char on purpose: the first byte of 张 is 0xE5, 229 unsigned but negative as a signed
  // char, which would pass as below 0x80.
  if (!is_valid_utf8(*user) ||
      std::all_of(user->begin(), user->end(), [](unsigned char c) { return c < 0x80; })) {
    std::cout << "note: the user name " << *user << " is plain ASCII here\n";
  }

  const fs::path src_roaming = *env::su_roaming_dir(from), src_local = *env::su_local_dir(from);
  const fs::path dst_roaming = *env::su_roaming_dir(to), dst_local = *env::su_local_dir(to);
  // Keys are relative to the roaming folder with the top folder first, the same form the loop over
  // the restored folders builds, so the two maps compare directly.
  const std::map<std::string, std::string> files = {
      {"Plugins/插件 工具.rb", "require '工具'"},
      {"Plugins/工具 文件夹/加载 器.rb", "# 加载"},
      {"Templates/我的 模板.skp", std::string(70000, 't')},
      {"Styles/草图 风格.style", "风格"},
  };
  for (const auto& [name, bytes] : files) write(src_roaming / utf8_to_path(name), bytes);
  write(src_roaming / "SharedPreferences.json",
        R"({"Windows Only":{"Settings":{"Num_Shortcuts":1,"Shortcut0":"张三"}}})");
  write(src_local / "PrivatePreferences.json", R"({"This Computer Only":{"Extensions":{}}})");
  // Exists only in the target. The final map comparison fails if it survives, so the restore must
  // replace the folder and not merge into it.
  write(dst_roaming / "Plugins" / "旧的.rb", "old");
  // Starts without the shortcut, so 张三 found here at the end can only have come through the
  // backup.
  write(dst_roaming / "SharedPreferences.json", "{}");
  write(dst_local / "PrivatePreferences.json", "{}");

  auto versions = env::detect_su_versions();
  ASSERT_TRUE(versions) << versions.error();
  EXPECT_NE(std::find(versions->begin(), versions->end(), from), versions->end());
  EXPECT_NE(std::find(versions->begin(), versions->end(), to), versions->end());

  TempTree tree;
  archive::BackupRequest request;
  request.su_version = from;
  request.plugins = request.shortcuts = request.env = true;
  request.description = "张三的备份";
  request.output = tree.path("备份 张三.vyr");
  request.creator_version = std::string(vedo::kVersion);
  request.compress = true;
  auto made = archive::create_backup(request);
  ASSERT_TRUE(made) << made.error();

  auto done = restore::execute_restore(request.output, to, true, true, true, test::kNoPackage);
  ASSERT_TRUE(done) << done.error();
  std::map<std::string, std::string> restored;
  for (const auto* folder : {"Plugins", "Templates", "Styles"}) {
    for (const auto& [name, bytes] : snapshot(dst_roaming / folder)) {
      restored[std::string(folder) + "/" + name] = bytes;
    }
    EXPECT_FALSE(fs::exists(dst_roaming / (std::string(folder) + "_vyrbak_temp"))) << folder;
  }
  EXPECT_EQ(restored, files);
  EXPECT_NE(test::read_file(dst_roaming / "SharedPreferences.json").find("张三"),
            std::string::npos);
}

}  // namespace
}  // namespace vedo
