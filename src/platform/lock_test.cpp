/*
 * Checks which lock modes exclude each other and that a lock lives exactly as long as its holder.
 * Both tests take their locks within one process, relying on separate holders there excluding each
 * other.
 */
#include "platform/lock.h"

#include <gtest/gtest.h>

#include "temp_tree.h"

namespace vedo::platform {
namespace {

using Mode = FileLock::Mode;

// Being shut out by another holder gives nullopt without failing the test; only a system error
// does that.
std::optional<FileLock> take(const std::filesystem::path& path, Mode mode) {
  auto lock = FileLock::try_lock(path, mode);
  EXPECT_TRUE(lock) << lock.error();
  return lock ? std::move(*lock) : std::nullopt;
}

TEST(FileLock, ExclusiveShutsOutEveryOtherHolderUntilReleased) {
  test::TempTree tree;
  const auto path = tree.path("locks/a.lock");  // the folder is made on the way
  struct Case {
    Mode held, wanted;
    bool granted;
  };
  const Case cases[] = {{Mode::exclusive, Mode::exclusive, false},
                        {Mode::exclusive, Mode::shared, false},
                        {Mode::shared, Mode::exclusive, false},
                        {Mode::shared, Mode::shared, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(int(c.held)) + " then " + std::to_string(int(c.wanted)));
    {
      auto first = take(path, c.held);
      ASSERT_TRUE(first.has_value());
      // The second lock is a temporary and is gone at the end of this statement, so only first
      // still holds the file when the block ends.
      EXPECT_EQ(take(path, c.wanted).has_value(), c.granted);
    }
    // Released with its holder: the strictest lock is free again.
    EXPECT_TRUE(take(path, Mode::exclusive).has_value());
  }
  // Another file is another lock.
  auto a = take(path, Mode::exclusive);
  EXPECT_TRUE(take(tree.path("locks/b.lock"), Mode::exclusive).has_value());
}

TEST(FileLock, AMovedLockStaysHeldAndIsReleasedOnce) {
  test::TempTree tree;
  const auto path = tree.path("x.lock");
  auto first = take(path, Mode::exclusive);
  ASSERT_TRUE(first.has_value());
  std::optional<FileLock> moved(std::move(*first));
  // This destroys the moved-from object, whose handle is -1, so it must release nothing. The
  // shared request below is still refused because moved holds the exclusive lock.
  first.reset();
  EXPECT_FALSE(take(path, Mode::shared).has_value());
  moved.reset();
  EXPECT_TRUE(take(path, Mode::shared).has_value());
}

}  // namespace
}  // namespace vedo::platform
