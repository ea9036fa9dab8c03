#include "core/json.h"

#include <gtest/gtest.h>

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
      {"\xEF\xBB\xBF{}", false},         // byte-order mark
      {R"({"a": 1,})", false},           // trailing comma in an object
      {"[1, 2, ]", false},               // trailing comma in an array
      {"{} // note", false},             // comment
      {"/* c */ {}", false},             // comment first
      {"{} {}", false},                  // text after the value
      {"", false},                       // nothing at all
      {"{\"a\": \"\xFF\"}", false},      // invalid UTF-8 inside a string
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_json_strict(c.text);
    EXPECT_EQ(parsed.has_value(), c.ok);
    if (!parsed) {
      EXPECT_FALSE(parsed.error().empty());
    }
  }
}

TEST(JsonStrictReader, LaterDuplicateMemberWins) {
  auto parsed = parse_json_strict(R"({"a": 1, "a": 2})");
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)["a"], 2);
}

TEST(JsonWriter, WritesTheSystemTextForm) {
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
      "    1e+300\n"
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
  ASSERT_NE(json_at(*doc, "/Windows Only/Settings/Num_Shortcuts"), nullptr);
  EXPECT_EQ(*json_at(*doc, "/Windows Only/Settings/Num_Shortcuts"), 4);
  EXPECT_EQ(*json_at(*doc, "/l/0"), 5);
  EXPECT_EQ(json_at(*doc, "/Windows Only/Missing"), nullptr);
  EXPECT_EQ(json_at(*doc, "/l/x"), nullptr);
  EXPECT_EQ(json_at(*doc, "no-slash"), nullptr);
}

TEST(JsonUnsigned, AcceptsOnlyNonNegativeIntegers) {
  EXPECT_EQ(json_unsigned(Json::parse("7")), 7u);
  EXPECT_EQ(json_unsigned(Json::parse("0")), 0u);
  EXPECT_EQ(json_unsigned(Json::parse("-1")), std::nullopt);
  EXPECT_EQ(json_unsigned(Json::parse("2.5")), std::nullopt);
  EXPECT_EQ(json_unsigned(Json::parse("12.0")), std::nullopt);
  EXPECT_EQ(json_unsigned(Json::parse("\"3\"")), std::nullopt);
}

}  // namespace
}  // namespace vedo
