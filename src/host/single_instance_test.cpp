/*
 * Plays both roles in one process: a live claim listens while further claims on the same folder
 * and identifier hand it their arguments. The remaining tests cover a folder refused for its mode
 * and the parsing of the text that travels.
 */
#include "host/single_instance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <mutex>

#include "temp_tree.h"

namespace vedo::host {
namespace {

using test::TempTree;

TEST(SingleInstance, TheSecondStartHandsItsCommandLineToTheFirst) {
  TempTree tree;
  const auto folder = tree.mkdir("run");
  // The claim fails on any group or other permission bit; chmod sets the mode regardless of the
  // umask.
  chmod(folder.c_str(), 0700);
  auto first = claim_single_instance("vedo.test", {"vedozerud"}, folder);
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE((*first)->first());

  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::vector<std::string>> received;
  (*first)->listen([&](std::vector<std::string> args) {
    const std::lock_guard lock(mutex);
    received.push_back(std::move(args));
    arrived.notify_all();
  });

  const std::vector<std::vector<std::string>> cases = {
      {"vedozerud"},
      {"vedozerud", "--restore", "/home/张三/备份 2024.vyr", "2024"},
      {"vedozerud", "--open", "/tmp/a \"b\".vyr"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].back());
    // flock belongs to the open file description, so this second open conflicts even within one
    // process.
    auto later = claim_single_instance("vedo.test", cases[i], folder);
    ASSERT_TRUE(later.has_value()) << later.error();
    EXPECT_FALSE((*later)->first());
    std::unique_lock lock(mutex);
    // The answer "ok" comes before the hand-over reaches the listener.
    arrived.wait(lock, [&] { return received.size() > i; });
    // Index i matches because each round waits for its delivery before the next claim starts.
    EXPECT_EQ(received[i], cases[i]);
  }
  // Another identifier is another program.
  auto other = claim_single_instance("vedo.other", {"x"}, folder);
  ASSERT_TRUE(other.has_value()) << other.error();
  EXPECT_TRUE((*other)->first());
}

TEST(SingleInstance, AFolderOthersMayEnterIsRefused) {
  TempTree tree;
  const auto open = tree.mkdir("open");
  // 0777 & 0077 leaves 0077, which is not zero, so the folder check fails before a lock file is
  // created.
  chmod(open.c_str(), 0777);
  auto claim = claim_single_instance("vedo.test", {"vedozerud"}, open);
  ASSERT_FALSE(claim.has_value());
  EXPECT_NE(claim.error().find("not a private folder"), std::string::npos) << claim.error();
}

TEST(SingleInstance, OnlyAnArrayOfStringsIsACommandLine) {
  const std::vector<std::string> args = {"vedozerud", "--open", "C:\\备份\\a.vyr", ""};
  auto back = read_later_start(later_start_text(args));
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, args);
  // The empty and the unclosed text fail in the parser, the object and the bare string at the
  // array check, the last two kinds at an item.
  std::vector<std::string> bad_texts = {"", "{}", "\"vedozerud\"", "[1]", "[\"a\", null]", "[\"a\""};
  // Beyond the size a command line may have, however well formed.
  std::string too_long(70000, ' ');
  // 70002 bytes against a limit of 65536; leading spaces are legal JSON, so only the size check
  // rejects this.
  too_long += "[]";
  bad_texts.push_back(too_long);
  for (const std::string& bad : bad_texts) {
    SCOPED_TRACE(bad.substr(0, 20));
    EXPECT_FALSE(read_later_start(bad).has_value());
  }
}

}  // namespace
}  // namespace vedo::host
