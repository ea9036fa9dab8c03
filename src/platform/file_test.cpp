#include "platform/file.h"

#include <gtest/gtest.h>

#include "temp_tree.h"

namespace vedo::platform {
namespace {

using test::TempTree;

std::span<const std::byte> bytes_of(std::string_view s) { return std::as_bytes(std::span(s)); }

TEST(File, WritesInPlaceAndReadsAtOffsets) {
  TempTree tree;
  const auto p = tree.path("张三 文件.bin");
  {
    auto f = File::create(p);
    ASSERT_TRUE(f) << f.error();
    ASSERT_TRUE(f->write_at(0, bytes_of("hello world")));
    ASSERT_TRUE(f->write_at(6, bytes_of("WORLD")));
    ASSERT_TRUE(f->close());
  }
  auto f = File::open_read(p);
  ASSERT_TRUE(f);
  EXPECT_EQ(*f->size(), 11u);
  std::string buf(8, '\0');
  auto n = f->read_at(6, std::as_writable_bytes(std::span(buf)));
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 5u);
  EXPECT_EQ(buf.substr(0, 5), "WORLD");
  EXPECT_EQ(*read_whole_file(p), "hello WORLD");
}

TEST(File, ReportsMissingFilesAndFolders) {
  TempTree tree;
  EXPECT_FALSE(File::open_read(tree.path("missing")));
  EXPECT_FALSE(File::create(tree.path("no/such/folder/x")));
  tree.mkdir("dir");
  EXPECT_FALSE(read_whole_file(tree.path("dir")));
}

TEST(ReplaceFileContents, ReplacesWholeAndKeepsOldContentOnFailure) {
  TempTree tree;
  const auto p = tree.write("prefs.json", "old content that is long");
  ASSERT_TRUE(replace_file_contents(p, bytes_of("new")));
  EXPECT_EQ(test::read_file(p), "new");
  // A target inside a missing folder cannot be written; nothing is left behind.
  EXPECT_FALSE(replace_file_contents(tree.path("missing/prefs.json"), bytes_of("x")));
  // A target that is a folder cannot be replaced; the folder stays.
  tree.mkdir("dir");
  EXPECT_FALSE(replace_file_contents(tree.path("dir"), bytes_of("x")));
  EXPECT_TRUE(std::filesystem::is_directory(tree.path("dir")));
  EXPECT_EQ(test::snapshot(tree.root()).size(), 1u);
}

}  // namespace
}  // namespace vedo::platform
