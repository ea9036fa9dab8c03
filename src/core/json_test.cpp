/*
 * Checks the reader and the writer against tables of exact texts, and then against each other by
 * reading back what was written. The number tests end with random doubles, whose digit count is
 * compared with one found through printf and strtod, so that the writer isn't measured by its own
 * method.
 */
#include "core/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

namespace vedo {
namespace {

TEST(JsonStrictReader, AcceptsOnlyOneCleanValue) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {R"({"a": 1})", true},
      {" [1, 2]\n", true},
      {"\"text\"", true},
      {"\xEF\xBB\xBF{}", false},     // byte-order mark
      {R"({"a": 1,})", false},       // trailing comma in an object
      {"[1, 2, ]", false},           // trailing comma in an array
      {"{} // note", false},         // comment
      {"/* c */ {}", false},         // comment first
      {"{} {}", false},              // text after the value
      {"", false},                   // nothing at all
      {"{\"a\": \"\xFF\"}", false},  // invalid UTF-8 inside a string
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_json_strict(c.text);
    EXPECT_EQ(parsed.has_value(), c.ok);
    if (!parsed) {
      // A refusal has to carry a description, since the error text is all that the caller gets.
      EXPECT_FALSE(parsed.error().empty());
    }
  }
}

// A repeated name is not an error for the reader: the object holds one member per name, so 2
// overwrites 1.
TEST(JsonStrictReader, LaterDuplicateMemberWins) {
  auto parsed = parse_json_strict(R"({"a": 1, "a": 2})");
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)["a"], 2);
}

TEST(JsonWriter, WritesTheSystemTextForm) {
  // The members are given out of order on purpose. Byte order puts "B" (0x42) before "a" (0x61),
  // and "é", whose first byte is 0xC3, last. 12.0 has to keep its fraction while 1 and -3 stay
  // integers.
  auto doc = parse_json_strict(
      R"({"zeta": {"b": [], "a": {}}, "B": "说 \"hi\"\\", "a": [1, 2.5, 12.0, -3, 1e300], "é": null, "ab": true})");
  ASSERT_TRUE(doc);
  const std::string expected =
      "{\n"
      "  \"B\": \"说 \\\"hi\\\"\\\\\",\n"
      "  \"a\": [\n"
      "    1,\n"
      "    2.5,\n"
      "    12.0,\n"
      "    -3,\n"
      "    1e300\n"
      "  ],\n"
      "  \"ab\": true,\n"
      "  \"zeta\": {\n"
      "    \"a\": {},\n"
      "    \"b\": []\n"
      "  },\n"
      "  \"é\": null\n"
      "}";
  EXPECT_EQ(write_json(*doc), expected);
}

TEST(JsonWriter, EscapesControlCharactersAndReplacesBadUtf8) {
  Json v = Json::object();
  v["k"] = std::string("a\tb\x01") + "\xFF";
  EXPECT_EQ(write_json(v), "{\n  \"k\": \"a\\tb\\u0001\xEF\xBF\xBD\"\n}");
}

TEST(JsonPointer, FindsOnlyCompletePaths) {
  auto doc = parse_json_strict(R"({"Windows Only": {"Settings": {"Num_Shortcuts": 4}}, "l": [5]})");
  ASSERT_TRUE(doc);
  // Asserted, not expected, because the next line dereferences the pointer.
  ASSERT_NE(json_at(*doc, "/Windows Only/Settings/Num_Shortcuts"), nullptr);
  EXPECT_EQ(*json_at(*doc, "/Windows Only/Settings/Num_Shortcuts"), 4);
  EXPECT_EQ(*json_at(*doc, "/l/0"), 5);
  EXPECT_EQ(json_at(*doc, "/Windows Only/Missing"), nullptr);
  // An array takes only an index, so "x" finds nothing. The pointer below lacks its leading slash
  // and is malformed; json_at() turns the exception into null.
  EXPECT_EQ(json_at(*doc, "/l/x"), nullptr);
  EXPECT_EQ(json_at(*doc, "no-slash"), nullptr);
}

// A flag counts only when it is the boolean true: a string or a number that
// reads as true in other languages doesn't switch anything on.
TEST(JsonPointer, TrueOnlyForTheBooleanTrue) {
  auto doc = parse_json_strict(
      R"({"a": {"yes": true, "no": false, "text": "true", "one": 1, "null": null}})");
  ASSERT_TRUE(doc);
  const struct {
    const char* pointer;
    bool expected;
  } cases[] = {{"/a/yes", true},  {"/a/no", false},        {"/a/text", false},
               {"/a/one", false}, {"/a/null", false},      {"/a/missing", false},
               {"/a", false},     {"not a pointer", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pointer);
    EXPECT_EQ(json_true_at(*doc, c.pointer), c.expected);
  }
}

TEST(JsonUnsigned, AcceptsOnlyNonNegativeIntegers) {
  EXPECT_EQ(json_unsigned(Json::parse("7")), 7u);
  EXPECT_EQ(json_unsigned(Json::parse("0")), 0u);
  EXPECT_EQ(json_unsigned(Json::parse("-1")), std::nullopt);
  EXPECT_EQ(json_unsigned(Json::parse("2.5")), std::nullopt);
  // 12.0 is whole but was read as a floating-point number, and the type decides, not the value.
  EXPECT_EQ(json_unsigned(Json::parse("12.0")), std::nullopt);
  EXPECT_EQ(json_unsigned(Json::parse("\"3\"")), std::nullopt);
}

TEST(JsonStrictReader, RefusesNestingDeeperThanTheLimit) {
  // Wraps a 1 in `depth` copies of the opening and closing text. With a pair such as "[{" each
  // copy adds two levels.
  const auto nested = [](std::size_t depth, const char* open, const char* close) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += open;
    text += "1";
    for (std::size_t i = 0; i < depth; ++i) text += close;
    return text;
  };
  // The outermost value is at depth 0 in the reader's callback, so 512 levels reach depth 511 and
  // pass, while the 513th is refused. For the mixed case 256 pairs would fill the limit exactly;
  // 257 pairs make 514 levels.
  const struct {
    std::string label;
    std::string text;
    bool accepted;
  } cases[] = {
      {"arrays at the limit", nested(kMaxJsonDepth, "[", "]"), true},
      {"objects at the limit", nested(kMaxJsonDepth, "{\"a\":", "}"), true},
      {"arrays one deeper", nested(kMaxJsonDepth + 1, "[", "]"), false},
      {"objects one deeper", nested(kMaxJsonDepth + 1, "{\"a\":", "}"), false},
      {"mixed one deeper", nested(kMaxJsonDepth / 2 + 1, "[{\"k\":", "}]"), false},
      {"a hundred thousand deep", nested(100'000, "[", "]"), false},
      // Deep, then broken: refused before the end is reached.
      {"a hundred thousand open", std::string(100'000, '['), false},
      {"long but flat",
       [] {
         // 100,001 small arrays inside one: the depth is just 2, which shows that the limit counts
         // nesting and not size.
         std::string text = "[";
         for (int i = 0; i < 100'000; ++i) text += "[1],";
         return text + "1]";
       }(),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto parsed = parse_json_strict(c.text);
    ASSERT_EQ(parsed.has_value(), c.accepted);
    if (!c.accepted) {
      // The exact message matters: the unclosed brackets would fail in any case, but with a syntax
      // error.
      EXPECT_EQ(parsed.error(), json_too_deep_message());
    } else {
      // What the writer produces from an accepted value must be accepted again, even at the full
      // depth.
      EXPECT_EQ(parse_json_strict(write_json(*parsed)).value(), *parsed);
    }
  }
  EXPECT_EQ(json_too_deep_message(), "JSON 嵌套超过 512 层的上限");
}

TEST(JsonWriter, WritesNumbersInTheShortestForm) {
  // The values sit on both sides of each limit. 1e20 has 21 digits before the point and is written
  // plain, 1e21 has 22 and takes an exponent; 1e-6 is plain and 1e-7 is not.
  // -188589233335298392064.0 needs only 16 digits to read back, so five zeros fill the remaining
  // places.
  const struct {
    Json value;
    std::string text;
  } cases[] = {
      {1e21, "1e21"},
      {1e-7, "1e-7"},
      {1e23, "1e23"},
      {1e16, "10000000000000000.0"},
      {1e20, "100000000000000000000.0"},
      {1e-6, "0.000001"},
      {-188589233335298392064.0, "-188589233335298400000.0"},
      {-1.5e-300, "-1.5e-300"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {0.1, "0.1"},
      {0.3, "0.3"},
      {100.0, "100.0"},
      {-0.0, "-0.0"},
      {123456.789, "123456.789"},
      {0.000123, "0.000123"},
      {42, "42"},
      {-7, "-7"},
      {std::uint64_t{18446744073709551615u}, "18446744073709551615"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(write_json(c.value), c.text);
    const auto back = parse_json_strict(c.text);
    ASSERT_TRUE(back) << back.error();
    // Equality can't tell -0.0 from 0.0; the comparison of the text above is what checks the sign.
    EXPECT_EQ(*back, c.value);
  }
}

// The fewest significant digits that read back to `v`, found by trying every
// precision with printf, independently of the writer.
int shortest_digits(double v) {
  char buf[64];
  for (int p = 1; p <= 17; ++p) {
    // "%e" prints one digit before the point, so a precision of p - 1 gives p significant digits.
    // For 0.1 the first try, "1e-01", already reads back and the result is 1. 17 digits are enough
    // for every finite double.
    std::snprintf(buf, sizeof buf, "%.*e", p - 1, v);
    if (std::strtod(buf, nullptr) == v) return p;
  }
  return 17;
}

// Significant digits of a written number: those of the mantissa, without the
// sign, leading zeros, and the ".0" that marks a whole number as a fraction.
int written_digits(std::string text) {
  // The exponent goes first, so that its digits aren't counted. Examples: "100.0" becomes "100"
  // and then "1", giving 1; "0.000123" loses its leading zeros, giving 3; "1.5e-300" gives 2.
  if (const auto e = text.find('e'); e != std::string::npos) text.resize(e);
  if (text.ends_with(".0")) text.resize(text.size() - 2);
  std::string digits;
  for (const char c : text) {
    if (c >= '0' && c <= '9') digits += c;
  }
  const auto first = digits.find_first_not_of('0');
  // Zero has nothing but zeros and counts as one digit, as in shortest_digits().
  if (first == std::string::npos) return 1;
  digits.erase(0, first);
  // Trailing zeros of a whole number are its magnitude, not its precision.
  if (text.find('.') == std::string::npos) {
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  }
  return static_cast<int>(digits.size());
}

TEST(JsonWriter, RandomNumbersComeBackExactlyInTheFewestDigits) {
  // A fixed seed, so that the bit patterns are the same in every run.
  std::mt19937_64 random(20240317);
  int tried = 0;
  while (tried < 5000) {
    // Random bits taken as a double spread over the whole range of exponents, where a uniform
    // distribution would hardly ever give a tiny value.
    const std::uint64_t bits = random();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    // Infinities and NaN are written as null and can't be read back as numbers. They are skipped
    // without being counted.
    if (!std::isfinite(v)) continue;
    // Half of them in the range of everyday values.
    if (tried % 2 == 1) v = std::uniform_real_distribution<double>(-1e6, 1e6)(random);
    ++tried;
    const std::string text = write_json(Json(v));
    SCOPED_TRACE(text);
    ASSERT_EQ(text.find('+'), std::string::npos);
    ASSERT_EQ(text.find("e0"), std::string::npos);
    ASSERT_EQ(text.find("e-0"), std::string::npos);
    ASSERT_EQ(std::strtod(text.c_str(), nullptr), v);
    ASSERT_EQ(written_digits(text), shortest_digits(v));
    const auto back = parse_json_strict(text);
    ASSERT_TRUE(back) << back.error();
    // A whole number such as 12.0 would come back as an integer without its ".0"; equality alone
    // wouldn't notice.
    ASSERT_TRUE(back->is_number_float());
  }
  std::printf("%d random numbers written in their shortest form\n", tried);
}

}  // namespace
}  // namespace vedo
