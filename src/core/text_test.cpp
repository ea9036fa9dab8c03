/*
 * Checks the UTF-8 decoder through the public functions, then the two kinds of case folding. Bad
 * input is written as byte escapes, so the number of replacement characters expected for each
 * sequence is exact.
 */
#include "core/text.h"

#include <gtest/gtest.h>

namespace vedo {
namespace {

TEST(Utf8, ValidatesAndReplaces) {
  struct Case {
    std::string in;
    bool valid;
    std::string sanitized;
  };
  // Literals are split after an escape because a hex escape would swallow the "b" that follows. C0
  // 80 and ED A0 80 give one replacement per byte, as no byte there can continue the one before;
  // E5 BC is a good beginning cut short and gives just one.
  const Case cases[] = {
      {"plain", true, "plain"},
      {"张三", true, "张三"},
      {"a\xFF"
       "b",
       false,
       "a\xEF\xBF\xBD"
       "b"},
      {"\xC0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong NUL
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xE5\xBC", false, "\xEF\xBF\xBD"},                              // truncated
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(is_valid_utf8(c.in), c.valid);
    EXPECT_EQ(sanitize_utf8(c.in), c.sanitized);
  }
}

TEST(Utf8, RoundTripsThroughUtf16AndPaths) {
  for (const std::string s : {"C:\\Users\\张三\\AppData", "emoji 😀 x", ""}) {
    EXPECT_EQ(utf16_to_utf8(utf8_to_utf16(s)), s);
    EXPECT_EQ(path_to_utf8(utf8_to_path(s)), s);
    EXPECT_TRUE(path_is_unicode(utf8_to_path(s)));
  }
  EXPECT_EQ(utf16_to_utf8(u"a\xD800"
                          "b"),
            "a\xEF\xBF\xBD"
            "b");
}

TEST(LowerForMatch, LowersAsciiAndLettersThatBecomeAscii) {
  EXPECT_EQ(to_lower_for_match("SU_Sandbox.RBE"), "su_sandbox.rbe");
  EXPECT_EQ(to_lower_for_match("\xE2\x84\xAA"), "k");  // Kelvin sign
  EXPECT_EQ(to_lower_for_match("Ä张"), "Ä张");
}

// Only ASCII letters fold: "Ä" and "ä", or the Kelvin sign and "k", stay apart.
TEST(AsciiCase, FoldsAsciiLettersOnly) {
  EXPECT_EQ(ascii_lower("C:\\Users\\ZS\\Ä.RB"), "c:\\users\\zs\\Ä.rb");
  // "@" and "`", like "[" and "{", are 0x20 apart just as a capital and its small letter are, but
  // lie outside the alphabet; folding by that bit alone would make them equal.
  const struct {
    std::string_view a, b;
    bool equal;
  } cases[] = {
      {"UNC", "unc", true}, {"Com1", "cOM1", true},       {"", "", true},    {"COM", "COM1", false},
      {"Ä", "ä", false},    {"\xE2\x84\xAA", "k", false}, {"@", "`", false}, {"[", "{", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
    EXPECT_EQ(ascii_equals_ignoring_case(c.a, c.b), c.equal);
    EXPECT_EQ(ascii_equals_ignoring_case(c.b, c.a), c.equal);
  }
  EXPECT_TRUE(ascii_ends_with_ignoring_case("Photo.PNG", ".png"));
  EXPECT_TRUE(ascii_ends_with_ignoring_case(".png", ".png"));
  EXPECT_FALSE(ascii_ends_with_ignoring_case("png", ".png"));
  EXPECT_FALSE(ascii_ends_with_ignoring_case("a.pngx", ".png"));
}

}  // namespace
}  // namespace vedo
