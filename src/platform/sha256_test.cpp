/*
 * Compares file digests with published SHA-256 values and checks that a file that cannot be opened
 * gives an error text.
 */
#include "platform/sha256.h"

#include <gtest/gtest.h>

#include "temp_tree.h"

namespace vedo::platform {
namespace {

TEST(Sha256File, MatchesKnownDigests) {
  test::TempTree tree;
  // With pieces of 65,536 bytes, 15 full reads cover 983,040, so at least a sixteenth is needed; a
  // wrong offset between reads would change the digest.
  const std::string million_a(1'000'000, 'a');  // longer than one read buffer
  const struct {
    std::string content, digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {million_a, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content.substr(0, 8));
    auto digest = sha256_file_hex(tree.write("f.bin", c.content));
    ASSERT_TRUE(digest) << digest.error();
    EXPECT_EQ(*digest, c.digest);
  }
}

TEST(Sha256File, MissingFileFailsWithTheSystemText) {
  test::TempTree tree;
  auto digest = sha256_file_hex(tree.path("absent.bin"));
  ASSERT_FALSE(digest);
  EXPECT_FALSE(digest.error().empty());
}

}  // namespace
}  // namespace vedo::platform
