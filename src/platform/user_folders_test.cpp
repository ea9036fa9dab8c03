#include "platform/user_folders.h"

#include <gtest/gtest.h>

#include "core/text.h"
#include "temp_tree.h"

namespace vedo::platform {
namespace {

using test::EnvOverride;
using test::TempTree;

TEST(ComputerName, IsTheSystemsNonEmptyName) {
  const auto name = computer_name();
  ASSERT_TRUE(name.has_value()) << name.error();
  EXPECT_FALSE(name->empty());
  EXPECT_TRUE(is_valid_utf8(*name));
  EXPECT_EQ(name->find('\0'), std::string::npos);
}

TEST(DocumentsFolder, IsAnAbsolutePath) {
  const auto folder = documents_folder();
  ASSERT_TRUE(folder.has_value()) << folder.error();
  EXPECT_TRUE(folder->is_absolute()) << path_to_utf8(*folder);
}

TEST(UserStateFolder, FollowsTheUsersOwnFolderVariable) {
  TempTree tree;
#ifdef _WIN32
  EnvOverride local("LOCALAPPDATA", path_to_utf8(tree.path("本地 数据")));
  const auto expected = tree.path("本地 数据") / "VedoZerud";
#else
  EnvOverride state("XDG_STATE_HOME", path_to_utf8(tree.path("状态")));
  const auto expected = tree.path("状态") / "vedozerud";
#endif
  const auto folder = user_state_folder();
  ASSERT_TRUE(folder.has_value()) << folder.error();
  EXPECT_EQ(*folder, expected);
}

#ifndef _WIN32
TEST(UserStateFolder, FallsBackToHomeWhenTheVariableIsUnsetOrRelative) {
  TempTree tree;
  EnvOverride home("HOME", path_to_utf8(tree.path("home")));
  for (const std::optional<std::string>& value :
       {std::optional<std::string>{}, std::optional<std::string>{""},
        std::optional<std::string>{"relative/state"}}) {
    SCOPED_TRACE(value.value_or("(unset)"));
    EnvOverride state("XDG_STATE_HOME", value);
    const auto folder = user_state_folder();
    ASSERT_TRUE(folder.has_value()) << folder.error();
    EXPECT_EQ(*folder, tree.path("home") / ".local" / "state" / "vedozerud");
  }
  const auto docs = documents_folder();
  ASSERT_TRUE(docs.has_value()) << docs.error();
  EXPECT_EQ(*docs, tree.path("home") / "Documents");
}
#endif

}  // namespace
}  // namespace vedo::platform
