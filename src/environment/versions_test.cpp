/*
 * Builds fake SketchUp profiles in temporary trees and checks which versions are listed and which
 * data paths are formed. The listing tests fill a profile, often spoil one entry, and then call
 * detect_su_versions, which finds its roots through APPDATA and LOCALAPPDATA. The path tests
 * override those two variables themselves and create no version folders. The environment is shared
 * by the whole process, so each override lives in a scope that ends before the next state is
 * tested.
 */
#include "environment/versions.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/text.h"
#include "temp_tree.h"

namespace vedo::env {
namespace {

namespace fs = std::filesystem;
using test::EnvOverride;
using test::FakeProfile;
using test::TempTree;

constexpr std::string_view kNoAppData = "无法获取系统 APPDATA (Roaming) 目录";

// A complete Roaming folder under an arbitrary name, with its Local side
// looked up under `local_version`.
void install_raw(const FakeProfile& profile, std::string_view roaming_name,
                 std::string_view local_version) {
  // The Roaming name is used as given, with no "SketchUp " put in front, so a case can try names
  // that no version maps to. The Local side has its own argument because the two names can differ,
  // as with a beta.
  const fs::path roaming =
      profile.roaming_root() / "SketchUp" / utf8_to_path(roaming_name) / "SketchUp";
  fs::create_directories(roaming / "Plugins");
  std::ofstream(roaming / "SharedPreferences.json") << "{}";
  fs::create_directories(profile.local(local_version));
  std::ofstream(profile.local(local_version) / "PrivatePreferences.json") << "{}";
}

struct DetectCase {
  std::string name;
  std::function<void(TempTree&, const FakeProfile&)> build;
  std::vector<std::string> expected;
};

TEST(DetectSuVersions, ListsOnlyCompleteVersionsInPlainStringOrder) {
  std::vector<DetectCase> cases = {
      {"two complete versions sort ascending",
       [](TempTree&, const FakeProfile& p) {
         p.install("2024");
         p.install("2017");
       },
       {"2017", "2024"}},
      {"no SketchUp folder below Roaming", [](TempTree&, const FakeProfile&) {}, {}},
      {"SketchUp below Roaming is a file",
       [](TempTree& t, const FakeProfile&) { t.write("Roaming/SketchUp", "x"); },
       {}},
      {"missing Plugins folder",
       [](TempTree&, const FakeProfile& p) {
         p.install("2024");
         // fs::remove deletes a folder only when it is empty and throws otherwise, so this needs
         // install to leave Plugins empty. 2023 stays complete to show that one broken version
         // doesn't hide another.
         fs::remove(p.roaming("2024") / "Plugins");
         p.install("2023");
       },
       {"2023"}},
      {"Plugins is a file",
       [](TempTree&, const FakeProfile& p) {
         p.install("2024");
         fs::remove(p.roaming("2024") / "Plugins");
         std::ofstream(p.roaming("2024") / "Plugins") << "x";
       },
       {}},
      {"missing shared preferences",
       [](TempTree&, const FakeProfile& p) {
         p.install("2024");
         fs::remove(p.roaming("2024") / "SharedPreferences.json");
       },
       {}},
      {"shared preferences is a folder",
       [](TempTree&, const FakeProfile& p) {
         p.install("2024");
         fs::remove(p.roaming("2024") / "SharedPreferences.json");
         fs::create_directories(p.roaming("2024") / "SharedPreferences.json");
       },
       {}},
      {"missing private preferences on the Local side",
       [](TempTree&, const FakeProfile& p) {
         p.install("2024");
         fs::remove(p.local("2024") / "PrivatePreferences.json");
       },
       {}},
      {"empty preference files still qualify",
       [](TempTree&, const FakeProfile& p) { p.install("2022", "", ""); },
       {"2022"}},
      {"SketchUp 8 and lower-case names are never listed",
       [](TempTree&, const FakeProfile& p) {
         // Every version listed elsewhere in this table starts with "20". These names miss that
         // start or the exact "SketchUp " before it: 8 and 2100 by their digits, the others by
         // case, a missing space or a leading one. Both sides are in place, so only the name can
         // rule them out.
         install_raw(p, "SketchUp 8", "8");
         install_raw(p, "sketchup 2024", "2024");
         install_raw(p, "SKETCHUP 2023", "2023");
         install_raw(p, "SketchUp2021", "2021");
         install_raw(p, "SketchUp 2100", "2100");
         install_raw(p, " SketchUp 2020", "2020");
         p.install("2019");
       },
       {"2019"}},
      {"beta folder keeps the words after the year",
       [](TempTree&, const FakeProfile& p) {
         // The second "SketchUp" is dropped from the version: the folder is listed as "2024 Beta",
         // and its Local side is looked up under that shorter name.
         install_raw(p, "SketchUp 2024 SketchUp Beta", "2024 Beta");
         p.install("2024");
       },
       {"2024", "2024 Beta"}},
      {"beta folder whose Local side uses the full name is not listed",
       [](TempTree&, const FakeProfile& p) {
         install_raw(p, "SketchUp 2024 SketchUp Beta", "2024 SketchUp Beta");
       },
       {}},
      {"names that would climb out of the folder",
       [](TempTree&, const FakeProfile& p) {
         // Windows drops trailing dots and splits at "\": no such folder exists there.
         if (fs::path::preferred_separator == '/') {
           // Elsewhere a backslash and trailing dots are ordinary name characters, so these
           // folders can exist and be complete. They are still left out, since the version holds
           // ".." or "\", which the folder lookups refuse.
           install_raw(p, "SketchUp 2024..", "2024..");
           install_raw(p, "SketchUp 2024\\x", "2024\\x");
         }
         p.install("2025");
       },
       {"2025"}},
      {"byte order, not numeric order",
       [](TempTree&, const FakeProfile& p) {
         // "20" comes first as a prefix of "2009", and "2024" precedes "2024 Beta" for the same
         // reason. "203" comes last because its third character, 3, is above the 2 of "2024"; as a
         // number it would precede 2009.
         for (const char* v : {"203", "2024", "20", "2024 Beta", "2009"}) p.install(v);
       },
       {"20", "2009", "2024", "2024 Beta", "203"}},
      {"Chinese text after the year",
       [](TempTree&, const FakeProfile& p) { p.install("2024 中文版"); },
       {"2024 中文版"}},
  };
#ifndef _WIN32
  // A name that isn't valid UTF-8 becomes text with replacement characters,
  // and the Local side is looked up under that text.
  cases.push_back({"a name that isn't UTF-8",
                   [](TempTree&, const FakeProfile& p) {
                     // The byte FF becomes the three bytes EF BF BD, and the first Local folder is
                     // made under that text, so it is found. The second Local folder is asked for
                     // with the raw byte FE, so the lookup misses it.
                     install_raw(p, "SketchUp 2024\xff", "2024\xEF\xBF\xBD");
                     install_raw(p, "SketchUp 2023\xfe", "2023\xfe");
                   },
                   {"2024\xEF\xBF\xBD"}});
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    FakeProfile profile(tree);
    c.build(tree, profile);
    const auto versions = detect_su_versions();
    ASSERT_TRUE(versions.has_value()) << versions.error();
    EXPECT_EQ(*versions, c.expected);
  }
}

TEST(DetectSuVersions, FollowsSymbolicLinksForTheRequiredEntries) {
  TempTree tree;
  FakeProfile profile(tree);
  profile.install("2024");
  const fs::path plugins = profile.roaming("2024") / "Plugins";
  fs::remove(plugins);
  fs::create_directories(tree.path("elsewhere/Plugins"));
  std::error_code ec;
  fs::create_directory_symlink(tree.path("elsewhere/Plugins"), plugins, ec);
  // The error_code overload lets a system that refuses links skip the test instead of failing it.
  // The later link uses the throwing overload, since links are known to work by then.
  if (ec) GTEST_SKIP() << "symbolic links unavailable: " << ec.message();
  const fs::path priv = profile.local("2024") / "PrivatePreferences.json";
  fs::remove(priv);
  tree.write("elsewhere/Private.json", "{}");
  fs::create_symlink(tree.path("elsewhere/Private.json"), priv);
  EXPECT_EQ(detect_su_versions().value(), std::vector<std::string>{"2024"});

  // A dangling link is no file.
  fs::remove(tree.path("elsewhere/Private.json"));
  EXPECT_TRUE(detect_su_versions().value().empty());
}

TEST(DetectSuVersions, FailsOnlyWithoutAUsableAppData) {
  TempTree tree;
  FakeProfile profile(tree);
  profile.install("2024");
  {
    EnvOverride unset("APPDATA", std::nullopt);
    const auto versions = detect_su_versions();
    ASSERT_FALSE(versions.has_value());
    EXPECT_EQ(versions.error(), kNoAppData);
  }
#ifndef _WIN32
  {
    // The byte FF never occurs in UTF-8. The rest of the value is the real root, so only the
    // encoding can cause the failure.
    EnvOverride not_unicode("APPDATA", path_to_utf8(profile.roaming_root()) + "\xff");
    const auto versions = detect_su_versions();
    ASSERT_FALSE(versions.has_value());
    EXPECT_EQ(versions.error(), kNoAppData);
  }
#endif
  {
    // Without LOCALAPPDATA no version qualifies, but listing still succeeds.
    EnvOverride unset("LOCALAPPDATA", std::nullopt);
    const auto versions = detect_su_versions();
    ASSERT_TRUE(versions.has_value()) << versions.error();
    EXPECT_TRUE(versions->empty());
  }
  // With the overrides gone the same profile is listed again, so the results above came from the
  // environment and not from a damaged tree.
  EXPECT_EQ(detect_su_versions().value(), std::vector<std::string>{"2024"});
}

TEST(DetectSuVersions, AnUnlistableRootGivesTheEmptyList) {
  TempTree tree;
  FakeProfile profile(tree);
  profile.install("2024");
  const fs::path root = profile.roaming_root() / "SketchUp";
  fs::permissions(root, fs::perms::none);
  std::error_code ec;
  // Whether the permissions bite depends on the user and the system, so the test tries to list the
  // folder itself and skips when that works.
  fs::directory_iterator probe(root, ec);
  const bool blocked = static_cast<bool>(ec);
  if (!blocked) {
    fs::permissions(root, fs::perms::owner_all);
    GTEST_SKIP() << "this user can list folders without permission (root)";
  }
  const auto versions = detect_su_versions();
  // Access is restored before the assertions, because a failed ASSERT leaves the function and the
  // folder would stay closed.
  fs::permissions(root, fs::perms::owner_all);
  ASSERT_TRUE(versions.has_value()) << versions.error();
  EXPECT_TRUE(versions->empty());
}

struct LookupCase {
  std::string version;
  bool present;
};

TEST(SuDataDirs, JoinTheVariableWithTheVersionFolder) {
  TempTree tree;
  EnvOverride appdata("APPDATA", path_to_utf8(tree.path("Roaming")));
  EnvOverride local("LOCALAPPDATA", path_to_utf8(tree.path("Local")));
  // A single dot, spaces and Chinese text are allowed. Both kinds of slash and any ".." are
  // refused on every platform, even in "2024..", where the dots don't form a path part of their
  // own.
  const std::vector<LookupCase> cases = {
      {"2024", true},   {"2024 Beta", true}, {"中文 版本", true}, {"2024.5", true},
      {"..\\x", false}, {"../x", false},     {"..", false},       {"2024..", false},
      {"a/b", false},   {"a\\b", false},     {"/", false},        {"\\", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    const auto roaming = su_roaming_dir(c.version);
    const auto loc = su_local_dir(c.version);
    const auto both = su_version_dirs(c.version);
    // Checked by ASSERT because the lines below dereference both values once c.present is true.
    ASSERT_EQ(roaming.has_value(), c.present);
    ASSERT_EQ(loc.has_value(), c.present);
    EXPECT_EQ(both.roaming, roaming);
    EXPECT_EQ(both.local, loc);
    if (!c.present) continue;
    const std::string rel = "SketchUp/SketchUp " + c.version + "/SketchUp";
    // The relative part keeps its forward slashes after the platform's separator.
    const std::string sep(1, static_cast<char>(fs::path::preferred_separator));
    // Compared as text, since on Windows path equality treats both separators alike. There "2024"
    // must end in "Roaming\SketchUp/SketchUp 2024/SketchUp".
    EXPECT_EQ(path_to_utf8(*roaming), path_to_utf8(tree.path("Roaming")) + sep + rel);
    EXPECT_EQ(path_to_utf8(*loc), path_to_utf8(tree.path("Local")) + sep + rel);
  }
}

TEST(SuDataDirs, AbsentWhenTheVariableIsUnsetOrNotUnicode) {
  TempTree tree;
  {
    EnvOverride appdata("APPDATA", std::nullopt);
    EnvOverride local("LOCALAPPDATA", path_to_utf8(tree.path("Local")));
    EXPECT_FALSE(su_roaming_dir("2024").has_value());
    EXPECT_TRUE(su_local_dir("2024").has_value());
  }
  {
    EnvOverride appdata("APPDATA", path_to_utf8(tree.path("Roaming")));
    EnvOverride local("LOCALAPPDATA", std::nullopt);
    EXPECT_TRUE(su_roaming_dir("2024").has_value());
    EXPECT_FALSE(su_local_dir("2024").has_value());
    // One missing variable empties only its own side; the pair still carries the other.
    const auto dirs = su_version_dirs("2024");
    EXPECT_TRUE(dirs.roaming.has_value());
    EXPECT_FALSE(dirs.local.has_value());
  }
#ifndef _WIN32
  {
    // C3 opens a two-byte sequence that 28 can't continue, and FF is never valid, so both a broken
    // sequence and a stray byte are covered.
    EnvOverride appdata("APPDATA", "/tmp/\xc3\x28");
    EnvOverride local("LOCALAPPDATA", "/tmp/\xff");
    EXPECT_FALSE(su_roaming_dir("2024").has_value());
    EXPECT_FALSE(su_local_dir("2024").has_value());
  }
#endif
  {
    // The lookups never look at the disk.
    EnvOverride appdata("APPDATA", path_to_utf8(tree.path("does/not/exist")));
    ASSERT_TRUE(su_roaming_dir("2024").has_value());
    EXPECT_FALSE(fs::exists(*su_roaming_dir("2024")));
  }
}

}  // namespace
}  // namespace vedo::env
