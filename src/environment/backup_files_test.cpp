#include "environment/tree_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/text.h"
#include "temp_tree.h"

namespace vedo::env {
namespace {

namespace fs = std::filesystem;
using test::TempTree;

struct Walked {
  std::vector<std::uint64_t> sizes;  // sorted
  std::vector<std::string> asked;    // names offered to `skip`, sorted
};

Walked walk(const fs::path& root, const std::vector<std::string>& skipped = {}) {
  Walked w;
  walk_regular_files(
      root,
      [&](NativeName name) {
        const std::string text = path_to_utf8(fs::path(name));
        w.asked.push_back(text);
        return std::find(skipped.begin(), skipped.end(), text) != skipped.end();
      },
      [&](std::uint64_t size) { w.sizes.push_back(size); });
  std::sort(w.sizes.begin(), w.sizes.end());
  std::sort(w.asked.begin(), w.asked.end());
  return w;
}

TEST(WalkRegularFiles, VisitsEveryRegularFileAndEntersNoSkippedFolder) {
  TempTree tree;
  tree.write_all({{"root/a", "1"},
                  {"root/b/c", "22"},
                  {"root/b/d/e", "333"},
                  {"root/skip_me/f", "4444"},
                  {"root/b/skip_me", "55555"},
                  {"root/空 文件夹/g h", ""}});
  tree.mkdir("root/empty");
  const Walked all = walk(tree.path("root"));
  EXPECT_EQ(all.sizes, (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5}));
  const Walked some = walk(tree.path("root"), {"skip_me"});
  EXPECT_EQ(some.sizes, (std::vector<std::uint64_t>{0, 1, 2, 3}));
  // A skipped folder's entries are never even offered.
  EXPECT_EQ(std::count(some.asked.begin(), some.asked.end(), "f"), 0);
  EXPECT_EQ(std::count(some.asked.begin(), some.asked.end(), "g h"), 1);
  EXPECT_EQ(std::count(some.asked.begin(), some.asked.end(), "empty"), 1);
}

TEST(WalkRegularFiles, FollowsOnlyTheRoot) {
  TempTree tree;
  tree.write_all({{"real/a", "1"}, {"outside/big", std::string(100, 'x')}});
  std::error_code ec;
  fs::create_directory_symlink(tree.path("real"), tree.path("root_link"), ec);
  if (ec) GTEST_SKIP() << "no symbolic links: " << ec.message();
  fs::create_directory_symlink(tree.path("outside"), tree.path("real/dir_link"));
  fs::create_symlink(tree.path("outside/big"), tree.path("real/file_link"));
  fs::create_symlink(tree.path("nowhere"), tree.path("real/dangling"));
  EXPECT_EQ(walk(tree.path("root_link")).sizes, (std::vector<std::uint64_t>{1}));
  EXPECT_EQ(walk(tree.path("real")).sizes, (std::vector<std::uint64_t>{1}));
}

TEST(WalkRegularFiles, OddRootsGiveWhatTheyHold) {
  TempTree tree;
  tree.write("file_root", "abc");
  EXPECT_EQ(walk(tree.path("file_root")).sizes, (std::vector<std::uint64_t>{3}));
  EXPECT_TRUE(walk(tree.path("missing")).sizes.empty());
  tree.mkdir("empty");
  EXPECT_TRUE(walk(tree.path("empty")).sizes.empty());
}

TEST(WalkRegularFiles, ReachesTheBottomOfADeepTree) {
  TempTree tree;
  std::string rel = "root";
  for (int i = 0; i < 300; ++i) rel += "/level " + std::to_string(i);
  tree.write(rel + "/bottom", "12345");
  tree.write("root/top", "1");
  EXPECT_EQ(walk(tree.path("root")).sizes, (std::vector<std::uint64_t>{1, 5}));
}

}  // namespace
}  // namespace vedo::env
