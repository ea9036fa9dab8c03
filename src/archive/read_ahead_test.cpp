#include "archive/read_ahead.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive_kit.h"
#include "temp_tree.h"

namespace vedo::archive {
namespace {

using vedo::test::TempTree;

struct Listed {
  std::string name;
  std::string bytes;          // what the file holds when read
  std::uint64_t listed_size;  // what the listing said
  bool on_disk = true;
};

std::string as_text(std::span<const std::byte> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

TEST(ReadAhead, GivesEachSmallFileWholeAndLeavesTheRestToTheCaller) {
  TempTree tree;
  constexpr std::size_t kSmall = ReadAhead::kSmallFile;
  std::vector<Listed> files = {
      {"empty", "", 0},
      {"five", "12345", 5},
      {"just-small", test::text_data(kSmall - 1), kSmall - 1},
      {"large", test::text_data(kSmall), kSmall},
      {"gone", "", 3, false},
      {"grew", "1234567", 3},  // longer than listed: read by the caller
      {"shrank", "12", 9},     // shorter: what is there now
  };
  // Enough small files after them to fill several blocks of many files.
  for (int i = 0; i < 3000; ++i) {
    std::string bytes = test::text_data(1000 + i % 3000, static_cast<unsigned>(i));
    files.push_back({"many/" + std::to_string(i), bytes, bytes.size()});
  }
  for (const auto& f : files) {
    if (f.on_disk) tree.write(f.name, f.bytes);
  }
  for (const bool take_all : {true, false}) {
    SCOPED_TRACE(take_all ? "every file taken" : "dropped part-way");
    // Each file is asked for once, in order (a caller may keep a cursor).
    std::size_t next_asked = 0;
    bool asked_in_order = true;
    ReadAhead ahead(files.size(), [&](std::size_t i) {
      asked_in_order = asked_in_order && i == next_asked++;
      return FileToRead{tree.path(files[i].name), files[i].listed_size};
    });
    const std::size_t end = take_all ? files.size() : files.size() / 3;
    for (std::size_t i = 0; i < end; ++i) {
      const auto& f = files[i];
      const auto got = ahead.take(i);
      const bool expected = f.on_disk && f.listed_size < kSmall && f.bytes.size() <= f.listed_size;
      ASSERT_EQ(got.has_value(), expected) << f.name;
      if (got) {
        EXPECT_TRUE(as_text(*got) == f.bytes) << f.name;
      }
    }
    // Past the end: nothing, and no waiting.
    if (take_all) {
      EXPECT_FALSE(ahead.take(files.size()));
      // Every file has been asked for once it was taken.
      EXPECT_TRUE(asked_in_order);
      EXPECT_EQ(next_asked, files.size());
    }
  }
}

}  // namespace
}  // namespace vedo::archive
