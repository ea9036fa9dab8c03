/*
 * Checks the folder and name lookups against the real system and against environment variables
 * pointed at a temporary tree. The expected folder names differ by platform, so the state folder
 * and program tests branch on _WIN32. The fallback through HOME is tested only where that variable
 * is used.
 */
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
  // A NUL here would mean that buffer padding or the terminator was counted into the name.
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
  // The Chinese characters and the space show that the value survives the way from UTF-8 to a path
  // and back.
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

// The test program itself lies in the folder the answer names: asking for
// its own name gives back the running program.
TEST(ProgramBesideThisOne, IsInTheRunningProgramsFolder) {
  // No such program has to exist: the answer is built from the folder and the name without looking
  // at the disk.
  const auto other = program_beside_this_one("vyr");
  ASSERT_TRUE(other.has_value()) << other.error();
  EXPECT_TRUE(other->is_absolute()) << path_to_utf8(*other);
#ifdef _WIN32
  EXPECT_EQ(other->filename(), std::filesystem::path(L"vyr.exe"));
#else
  EXPECT_EQ(other->filename(), std::filesystem::path("vyr"));
#endif
  const auto folder = other->parent_path();
  bool found_self = false;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    // The stem drops ".exe" on Windows, which program_beside_this_one then adds again; with the
    // full file name the ending would be doubled.
    const auto stem = path_to_utf8(entry.path().stem());
    if (stem != "vedo_user_folders_test") continue;
    const auto self = program_beside_this_one(stem);
    ASSERT_TRUE(self.has_value()) << self.error();
    // Compares the files themselves rather than the spelling of their paths, which may differ.
    EXPECT_TRUE(std::filesystem::equivalent(*self, entry.path())) << path_to_utf8(*self);
    found_self = true;
  }
  // Without this the test would pass having compared nothing if the loop never met the program.
  EXPECT_TRUE(found_self) << "no vedo_user_folders_test in " << path_to_utf8(folder);
}

#ifndef _WIN32
// Three values must all lead to HOME: no variable, an empty one and one without a leading "/". The
// documents folder is checked under the same HOME, since it is built from the same lookup.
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
