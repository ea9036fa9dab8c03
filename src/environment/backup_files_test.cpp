/*
 * Runs the backup's file selection over small trees made on disk and compares what it hands out
 * with literal lists. A helper gathers the callbacks into sorted records with "/" separators, so
 * the expectations depend neither on the file system's listing order nor on the platform's
 * separator. The cases cover built-in names, the chosen top-level names, the archive's own file,
 * links, odd roots and great depth.
 */
#include "environment/backup_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/text.h"
#include "platform/file.h"
#include "temp_tree.h"

namespace vedo::env {
namespace {

namespace fs = std::filesystem;
using test::TempTree;

struct Taken {
  std::string relative;  // "/" separators
  std::uint64_t size;
  bool link;
  bool operator==(const Taken&) const = default;
};

// The default filter has no output and no chosen names, so only the built-in names and the kind of
// entry decide.
std::vector<Taken> taken(const fs::path& folder, const BackupFileFilter& filter = {}) {
  std::vector<Taken> out;
  for_each_backup_file(folder, filter, [&](BackupFile&& file) {
    std::string rel = path_to_utf8(fs::path(file.relative));
    std::replace(rel.begin(), rel.end(), '\\', '/');
    out.push_back({rel, file.size, file.link});
  });
  std::sort(out.begin(), out.end(),
            [](const Taken& a, const Taken& b) { return a.relative < b.relative; });
  return out;
}

// Keeps the sorted order of `files`; for cases where size and link play no part.
std::vector<std::string> names(const std::vector<Taken>& files) {
  std::vector<std::string> out;
  for (const Taken& f : files) out.push_back(f.relative);
  return out;
}

// The empty folder leaves no trace in the result, since only files are handed on, while the empty
// file is listed with size 0.
TEST(BackupFiles, TakesEveryRegularFileWithItsSize) {
  TempTree tree;
  tree.write_all(
      {{"root/a", "1"}, {"root/b/c", "22"}, {"root/b/d/e", "333"}, {"root/空 文件夹/g h", ""}});
  tree.mkdir("root/empty");
  EXPECT_EQ(
      taken(tree.path("root")),
      (std::vector<Taken>{
          {"a", 1, false}, {"b/c", 2, false}, {"b/d/e", 3, false}, {"空 文件夹/g h", 0, false}}));
}

// Names match in any case but only as a whole: su_sandbox2.rb merely begins like a built-in one
// and is taken. A folder such as vendor is still entered, and just the built-in entries inside it
// are dropped.
TEST(BackupFiles, LeavesOutBuiltInExtensionsAtAnyDepth) {
  TempTree tree;
  tree.write_all({{"root/su_sandbox.rb", "x"},
                  {"root/SU_Sandbox/inner.rb", "x"},
                  {"root/vendor/su_pcp/deep.bin", "x"},
                  {"root/vendor/Habitat_Analysis_Hub.dll", "x"},
                  {"root/su_sandbox2.rb", "x"},
                  {"root/mine.rb", "x"},
                  {"su_pcp/inside/a.rb", "x"}});
  EXPECT_EQ(names(taken(tree.path("root"))),
            (std::vector<std::string>{"mine.rb", "su_sandbox2.rb"}));
  // A folder that is itself inside a built-in extension has nothing to take.
  EXPECT_TRUE(taken(tree.path("su_pcp/inside")).empty());
}

// The chosen names are compared only directly below the root, so other/tool.rb goes with its
// folder although "tool.rb" is in the set.
TEST(BackupFiles, TakesOnlyTheChosenTopLevelNamesWithEverythingBelow) {
  TempTree tree;
  tree.write_all({{"root/Tool.rb", "x"},
                  {"root/tool/lib/a.rb", "x"},
                  {"root/other.rb", "x"},
                  {"root/other/tool.rb", "x"}});
  const std::set<std::string> only = {"tool.rb", "tool"};
  EXPECT_EQ(names(taken(tree.path("root"), {.output = {}, .only = &only})),
            (std::vector<std::string>{"Tool.rb", "tool/lib/a.rb"}));
  // An empty set is not the same as no set: it chooses nothing, whereas a null pointer lets every
  // name through.
  const std::set<std::string> none;
  EXPECT_TRUE(taken(tree.path("root"), {.output = {}, .only = &none}).empty());
}

// out.vyr.bak stays because what follows the archive's name is not the temporary suffix, and
// sub/out.vyr because its folder is another one. With the output in another folder, all five files
// are taken.
TEST(BackupFiles, LeavesOutTheArchiveBeingWrittenUnderEitherName) {
  TempTree tree;
  tree.write_all({{"root/keep.txt", "x"},
                  {"root/out.vyr", "x"},
                  {"root/out.vyr" + std::string(platform::kTemporarySuffix) + "1", "x"},
                  {"root/out.vyr.bak", "x"},
                  {"root/sub/out.vyr", "x"}});
  EXPECT_EQ(names(taken(tree.path("root"), {.output = tree.path("root/out.vyr")})),
            (std::vector<std::string>{"keep.txt", "out.vyr.bak", "sub/out.vyr"}));
  // Written elsewhere, a file of the same name is an ordinary file.
  EXPECT_EQ(taken(tree.path("root"), {.output = tree.path("elsewhere/out.vyr")}).size(), 5u);
}

TEST(BackupFiles, FollowsOnlyTheRootAndTakesLinksToFiles) {
  TempTree tree;
  tree.write_all({{"real/a", "1"}, {"outside/big", std::string(100, 'x')}});
  std::error_code ec;
  fs::create_directory_symlink(tree.path("real"), tree.path("root_link"), ec);
  // Some systems refuse to create links, Windows without the needed privilege among them. The
  // later calls pass no error code and would throw, so they come after this check.
  if (ec) GTEST_SKIP() << "no symbolic links: " << ec.message();
  fs::create_directory_symlink(tree.path("outside"), tree.path("real/dir_link"));
  fs::create_symlink(tree.path("outside/big"), tree.path("real/file_link"));
  fs::create_symlink(tree.path("nowhere"), tree.path("real/dangling"));
  // dir_link is not entered and dangling leads nowhere, so neither appears. A link is listed with
  // size 0, not the 100 bytes behind it.
  const std::vector<Taken> want = {{"a", 1, false}, {"file_link", 0, true}};
  EXPECT_EQ(taken(tree.path("root_link")), want);
  EXPECT_EQ(taken(tree.path("real")), want);
  // What a link takes is read from the file it leads to.
  BackupFile link{fs::path("file_link").native(), 0, true};
  EXPECT_EQ(backup_file_bytes(tree.path("real"), link), 100u);
  // For a plain file the listed size is returned without looking at the disk.
  BackupFile plain{fs::path("a").native(), 1, false};
  EXPECT_EQ(backup_file_bytes(tree.path("real"), plain), 1u);
}

// A missing root stops at the check for existence; a root that is a file passes that check, and
// the walk must then yield nothing.
TEST(BackupFiles, OddFoldersHaveNoFiles) {
  TempTree tree;
  tree.write("file_root", "abc");
  EXPECT_TRUE(taken(tree.path("file_root")).empty());
  EXPECT_TRUE(taken(tree.path("missing")).empty());
  tree.mkdir("empty");
  EXPECT_TRUE(taken(tree.path("empty")).empty());
}

TEST(BackupFiles, ReachesTheBottomOfADeepTree) {
  TempTree tree;
  std::string rel = "root";
  std::string below;
  // The 300 names add up to 2890 characters, far beyond the classic Windows path limit of 260.
  for (int i = 0; i < 300; ++i) below += "level " + std::to_string(i) + "/";
  tree.write(rel + "/" + below + "bottom", "12345");
  tree.write("root/top", "1");
  EXPECT_EQ(taken(tree.path("root")),
            (std::vector<Taken>{{below + "bottom", 5, false}, {"top", 1, false}}));
}

}  // namespace
}  // namespace vedo::env
