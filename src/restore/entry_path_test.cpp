/*
 * Runs tables of stored names through the path functions and compares the results with exact
 * expectations. Resolving a name and judging its components are tested apart, because
 * entry_relative_path keeps a name such as "CON" and leaves the verdict to has_unsafe_component.
 * The last test fixes the wording of the refusal message.
 */
#include "restore/entry_path.h"

#include <gtest/gtest.h>

namespace vedo::restore {
namespace {

TEST(EntryRelativePath, KeepsEveryNameInsideTheDestination) {
  const struct {
    // A std::string so that one case can hold a NUL. Its length is given as 8 + 1 + 1 + 4 = 14
    // bytes, because a plain literal would end at the NUL.
    std::string name;
    // Empty where the name must give no path at all, as with "../", whose only component has
    // nothing to remove.
    std::optional<std::string> comparison;
    bool directory;
  } cases[] = {
      {"Plugins/a.rb", "Plugins/a.rb", false},
      {"../../x", "x", false},
      {"C:\\Plugins\\a.rb", "Plugins/a.rb", false},
      {"C:/Plugins/a.rb", "Plugins/a.rb", false},
      {"c:Plugins/a.rb", "Plugins/a.rb", false},
      {"Plugins/../Styles/s.style", "Styles/s.style", false},
      {"/Plugins/a.rb", "Plugins/a.rb", false},
      {"\\Plugins\\a.rb", "Plugins/a.rb", false},
      {"\\\\server\\share\\Plugins\\a.rb", "Plugins/a.rb", false},
      {"\\\\?\\C:\\Plugins\\a.rb", "Plugins/a.rb", false},
      {"\\\\?\\UNC\\server\\share\\Plugins\\a.rb", "Plugins/a.rb", false},
      {"Plugins\\sub\\a.rb", "Plugins/sub/a.rb", false},
      {"./Plugins/./sub//a.rb", "Plugins/sub/a.rb", false},
      {"Plugins/../../../../evil.txt", "evil.txt", false},
      {"Plugins/sub/", "Plugins/sub", true},
      {"Plugins/", "Plugins", true},
      {"Plugins\\sub\\", "Plugins/sub", false},  // only "/" marks a directory
      {"plugins/a.rb", "plugins/a.rb", false},
      {"Plugins/\xFF.rb", "Plugins/\xEF\xBF\xBD.rb", false},
      {"Plugins/中文.rb", "Plugins/中文.rb", false},
      {std::string("Plugins/a\0b.rb", 14), std::nullopt, false},
      {"../", std::nullopt, false},
      {"/", std::nullopt, false},
      {"", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = entry_relative_path(c.name);
    ASSERT_EQ(path.has_value(), c.comparison.has_value());
    // Both sides agree that there is no path, so nothing is left to compare.
    if (!path) continue;
    EXPECT_EQ(path->comparison_form(), *c.comparison);
    EXPECT_EQ(path->directory, c.directory);
    // The path on disk is relative and made of the same plain components.
    const auto relative = path->relative();
    EXPECT_TRUE(relative.is_relative());
    std::size_t n = 0;
    for (const auto& part : relative) {
      EXPECT_NE(part, "..");
      EXPECT_NE(part, ".");
      ++n;
    }
    // Equal counts show that std::filesystem neither splits a component further nor merges two of
    // them when they are joined.
    EXPECT_EQ(n, path->components.size());
  }
}

TEST(EntryRelativePath, RefusesComponentsWindowsCannotHoldAsFiles) {
  const struct {
    std::string component;
    bool unsafe;
  } cases[] = {
      {"CON", true},
      {"con.txt", true},
      {"Aux.tar.gz", true},
      {"nul", true},
      {"PRN.rb", true},
      {"COM1", true},
      {"com9.log", true},
      {"LPT1", true},
      {"lpt5.x", true},
      {"a.", true},
      {"a ", true},
      {"a:b", true},
      {"a\x01", true},
      {"a\x1F", true},
      {"a<b", true},
      {"a>b", true},
      {"a\"b", true},
      {"a|b", true},
      {"a?", true},
      {"a*", true},
      {"CONSOLE.rb", false},
      {"COM0", true},
      {"COM10", false},
      {"LPT", false},
      // Ports Windows also knows by superscript digits, the console devices,
      // and spaces before an extension, which Windows drops.
      {"COM\u00B9.rb", true},
      {"LPT\u00B3", true},
      {"lpt\u00B2.txt", true},
      {"LPT0.txt", true},
      {"CONIN$", true},
      {"conout$.txt", true},
      {"CON .txt", true},
      {"com1  .rb", true},
      {"NUL . .x", true},
      {"COM\u2074.rb", false},
      {"COM\u00B9\u00B9", false},
      {"CONIN", false},
      {"CONOUT$x", false},
      {"x CON.txt", false},
      {"CO N.txt", false},
      {"nul_x.rb", false},
      {"a.b", false},
      {".hidden", false},
      {"中文.rb", false},
      {"a b.rb", false},
      {"\xEF\xBF\xBD", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.component);
    EXPECT_EQ(is_unsafe_component(c.component), c.unsafe);
    // Places the component between a folder and a file, so the check must look beyond the last
    // name. It also shows that splitting leaves the component unchanged: "a." must not lose its
    // dot on the way, or the verdict would differ.
    const auto path = entry_relative_path("Plugins/" + c.component + "/x.rb");
    ASSERT_TRUE(path);
    EXPECT_EQ(has_unsafe_component(*path), c.unsafe);
  }
}

TEST(PlainFileName, KeepsOnlyAFileNameWithoutFolders) {
  const struct {
    std::string name;
    // Empty where the name is refused rather than repaired: "x.skp " is not trimmed, and
    // "evil.skp:stream" is not cut at the colon. Folders and a leading drive, by contrast, are
    // dropped, so "D:evil.skp" still gives a name.
    std::optional<std::string> plain;
  } cases[] = {
      {"My.skp", "My.skp"},
      {"中文 模板.skp", "中文 模板.skp"},
      {"C:/Windows/evil.skp", "evil.skp"},
      {"C:\\Windows\\evil.skp", "evil.skp"},
      {"D:evil.skp", "evil.skp"},
      {"../../evil.skp", "evil.skp"},
      {"\\\\server\\share\\evil.skp", "evil.skp"},
      {"Templates/sub/", std::nullopt},
      {"..", std::nullopt},
      {".", std::nullopt},
      {"", std::nullopt},
      {"C:", std::nullopt},
      {"CON.skp", std::nullopt},
      {"a/COM\u00B9.skp", std::nullopt},
      {"evil.skp:stream", std::nullopt},
      {"x.skp ", std::nullopt},
      {std::string("a\0b.skp", 7), std::nullopt},
      {"\xFF.skp", "\xEF\xBF\xBD.skp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares the optionals whole, so a refusal where a name was expected fails as surely as a
    // wrong name.
    EXPECT_EQ(plain_file_name(c.name), c.plain);
  }
}

TEST(EntryRelativePath, UnsafeMessageNamesTheEntry) {
  EXPECT_EQ(unsafe_entry_message("Plugins/CON.rb"), "档案条目名称不安全: Plugins/CON.rb");
  // The invalid byte must come out as U+FFFD, so that the message is valid UTF-8 whatever the
  // archive holds.
  EXPECT_EQ(unsafe_entry_message("Plugins/\xFF"), "档案条目名称不安全: Plugins/\xEF\xBF\xBD");
}

}  // namespace
}  // namespace vedo::restore
