/*
 * Checks on real files that discard_file removes exactly the file it is given, and that a refusal
 * carries an error text and leaves a folder's content in place.
 */
#include "platform/recycle.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "temp_tree.h"

namespace vedo::platform {
namespace {

namespace fs = std::filesystem;
using test::TempTree;

TEST(DiscardFile, RemovesOnlyTheNamedFile) {
  TempTree tree;
  const fs::path target = tree.write("备份 库/SketchUp 2024_PC_20260101-0900.vyr", "old");
  // A sibling whose name differs in one digit shows that nothing beyond the exact name is matched.
  tree.write("备份 库/SketchUp 2024_PC_20260102-0900.vyr", "keep");
  const auto done = discard_file(target);
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(test::snapshot(tree.path("备份 库")),
            (std::map<std::string, std::string>{{"SketchUp 2024_PC_20260102-0900.vyr", "keep"}}));
}

TEST(DiscardFile, RefusesAFolderAndAMissingFile) {
  TempTree tree;
  // The folder is named like a file, so only a check of its type can refuse it.
  const fs::path folder = tree.mkdir("folder.vyr");
  tree.write("folder.vyr/inside.txt", "x");
  for (const fs::path& target : {folder, tree.path("missing.vyr")}) {
    SCOPED_TRACE(target.string());
    const auto done = discard_file(target);
    ASSERT_FALSE(done.has_value());
    EXPECT_FALSE(done.error().empty());
  }
  EXPECT_TRUE(fs::exists(tree.path("folder.vyr/inside.txt")));
}

}  // namespace
}  // namespace vedo::platform
