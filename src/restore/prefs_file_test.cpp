/*
 * Checks the lenient path a preference text takes: cleaned of marks and stray commas, parsed
 * strictly, edited through section references and written back in one fixed form. The table-driven
 * tests name the current case with SCOPED_TRACE, so a failure points to its row. Tests that touch
 * the disk each build their own TempTree, so the file counts at the end of the save tests see
 * nothing from elsewhere. Failure texts are compared by the caller's prefix, except for deep
 * nesting, where the whole message is fixed.
 */
#include "restore/prefs_file.h"

#include <gtest/gtest.h>

#include "temp_tree.h"

namespace vedo::restore {
namespace {

using test::TempTree;

// A std::string rather than a bare literal, so that the cases can join several marks and text with
// "+".
const std::string kBom = "\xEF\xBB\xBF";

// Each comma is judged by the character after it alone: in "[1,,]" the first is followed by
// another comma and stays, the second goes, and the "[1,]" left over is not cleaned again.
TEST(CleanJsonText, DropsOnlyCommasBeforeAClosingBracketOutsideStrings) {
  const struct {
    std::string in, out;
  } cases[] = {
      {kBom + kBom + "{\"a\": 1}", "{\"a\": 1}"},
      {kBom + kBom + kBom + "[]", "[]"},
      {"[1, 2,  \n]", "[1, 2  \n]"},
      {"{\"a\": 1,\r\n\t}", "{\"a\": 1\r\n\t}"},
      {"{\"a\": [1,],}", "{\"a\": [1]}"},
      // A string's text is data, whatever it looks like.
      {"{\"s\": \"x,]\"}", "{\"s\": \"x,]\"}"},
      {"{\"s\": \"x, }\"}", "{\"s\": \"x, }\"}"},
      {"[\"C:/work/plan [v2,] final.skp\",]", "[\"C:/work/plan [v2,] final.skp\"]"},
      {"{\"q\": \"a\\\",]\", \"k,]\": 1,}", "{\"q\": \"a\\\",]\", \"k,]\": 1}"},
      {"[\"\\\\\",]", "[\"\\\\\"]"},  // an escaped backslash ends before the quote
      {"[1, 2],   ", "[1, 2],   "},
      {"[1,\xE3\x80\x80]", "[1\xE3\x80\x80]"},                  // U+3000
      {"[1,\xC2\xA0\xE2\x80\xA8]", "[1\xC2\xA0\xE2\x80\xA8]"},  // U+00A0, U+2028
      {"[1,\xE2\x80\x8B]", "[1,\xE2\x80\x8B]"},                 // U+200B is not whitespace
      {"[\"a\" " + kBom + ",]", "[\"a\" " + kBom + "]"},        // only leading marks go
      {"[1,,]", "[1,]"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(clean_json_text(c.in), c.out);
  }
}

// Of two members with the same name the later value wins, so {"a": 1, "a": 2} loads as 2.
TEST(PreferenceFile, LoadsLenientlyAndTreatsNonObjectsAsEmpty) {
  TempTree tree;
  const struct {
    std::string name, content;
    Json expected;
  } cases[] = {
      {"boms", kBom + kBom + "{\"a\": 1}", Json{{"a", 1}}},
      {"commas", "{\"a\": [1, 2,\n  ],\n  \"b\": {\"c\": true,  }  ,\n}",
       Json{{"a", {1, 2}}, {"b", {{"c", true}}}}},
      {"string keeps its text", "{\"s\": \"x,]\"}", Json{{"s", "x,]"}}},
      {"duplicate", "{\"a\": 1, \"a\": 2}", Json{{"a", 2}}},
      {"array", "[1, 2]", Json::object()},
      {"number", "42", Json::object()},
      {"chinese", "{\"名\": \"值\"}", Json{{"名", "值"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto loaded = load_preference_file(tree.write(c.name + ".json", c.content),
                                       "读取 Private 失败:", "解析 Private 失败:");
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(*loaded, c.expected);
  }
  // An absent file is an empty document, not a failure, so a caller can edit and save it without a
  // special case.
  auto missing = load_preference_file(tree.path("absent.json"), "r:", "p:");
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, Json::object());
}

// The prefix tells which step failed. UTF-8 is checked before parsing, so a bad byte counts as a
// read failure; a folder passes the existence check and fails when read. A comma after the last
// bracket survives cleaning and is left for the strict parser to refuse.
TEST(PreferenceFile, ReadAndParseFailuresCarryTheCallersText) {
  TempTree tree;
  const struct {
    std::string name;
    std::filesystem::path path;
    std::string prefix;
  } cases[] = {
      {"final comma", tree.write("a.json", "{\"a\": 1},   "), "解析 Shared 失败: "},
      {"syntax", tree.write("b.json", "{\"a\" 1}"), "解析 Shared 失败: "},
      {"not utf-8", tree.write("c.json", "{\"a\": \"\xFF\"}"), "读取 Shared 失败: "},
      {"folder", tree.mkdir("d.json"), "读取 Shared 失败: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto loaded = load_preference_file(c.path, "读取 Shared 失败:", "解析 Shared 失败:");
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(loaded.error().starts_with(c.prefix)) << loaded.error();
    // Something must follow the prefix: the underlying error may not be lost.
    EXPECT_GT(loaded.error().size(), c.prefix.size());
  }
}

// Unlike a preference file, a payload may have any top-level value. The text "null" gives a Json
// null, which differs from the nullopt for empty or broken text.
TEST(PayloadText, GivesAnyValueOrNothing) {
  const struct {
    std::string text;
    std::optional<Json> expected;
  } cases[] = {
      {"", std::nullopt},         {"{\"a\": 1", std::nullopt},
      {"[1],  ", std::nullopt},   {kBom + "{\"a\": [1,],}", Json{{"a", {1}}}},
      {"\"text\"", Json("text")}, {"[1, 2,]", Json{1, 2}},
      {"null", Json(nullptr)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_payload_text(c.text), c.expected);
  }
}

// Trailing commas at every level, as SketchUp's own files may have them.
std::string nested_with_commas(std::size_t depth) {
  // Depth 2 gives {"a": [{"a": [1,],},],}, so each pair adds two levels, an object and an array.
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "{\"a\": [";
  text += "1";
  for (std::size_t i = 0; i < depth; ++i) text += ",],}";
  return text;
}

// As a pair is two levels, half of kMaxJsonDepth is the largest accepted count. The very deep case
// must end in an ordinary error, not in exhausted stack.
TEST(PreferenceFile, LenientReadingRefusesDeepNesting) {
  TempTree tree;
  const struct {
    std::string name;
    std::size_t depth;  // of {"a": [ pairs
    bool accepted;
  } cases[] = {
      {"at the limit", kMaxJsonDepth / 2, true},
      {"one pair deeper", kMaxJsonDepth / 2 + 1, false},
      {"thirty thousand deep", 30'000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = nested_with_commas(c.depth);
    const auto loaded = load_preference_file(tree.write(c.name + ".json", text),
                                             "读取 Shared 失败:", "解析 Shared 失败:");
    const auto payload = parse_payload_text(text);
    if (c.accepted) {
      ASSERT_TRUE(loaded) << loaded.error();
      ASSERT_TRUE(payload);
      EXPECT_EQ(*loaded, *payload);
    } else {
      ASSERT_FALSE(loaded);
      // Only the file reader passes on the reason; the payload reader reduces the same refusal to
      // nullopt.
      EXPECT_EQ(loaded.error(), "解析 Shared 失败: " + json_too_deep_message());
      EXPECT_EQ(payload, std::nullopt);
    }
  }
}

TEST(SectionObject, CreatesOrReplacesWithAnEmptyObjectAndEditsInPlace) {
  Json doc = {{"keep", {{"x", 1}}}, {"number", 5}, {"list", {1, 2}}, {"text", "s"}};
  section_object(doc, "keep")["y"] = 2;
  section_object(doc, "missing")["z"] = 3;
  // The inner call turns the 5 into an empty object and returns a reference into doc, so the outer
  // call adds "inner" within the document, not in a copy.
  section_object(section_object(doc, "number"), "inner")["w"] = 4;
  EXPECT_TRUE(section_object(doc, "list").empty());
  section_object(doc, "text");
  EXPECT_EQ(doc, (Json{{"keep", {{"x", 1}, {"y", 2}}},
                       {"missing", {{"z", 3}}},
                       {"number", {{"inner", {{"w", 4}}}}},
                       {"list", Json::object()},
                       {"text", Json::object()}}));
  // The document itself is replaced when it is not an object, before the member is looked up.
  Json not_an_object = Json::array();
  section_object(not_an_object, "a");
  EXPECT_EQ(not_an_object, (Json{{"a", Json::object()}}));
}

// Members come out sorted at every level, whatever their order on reading, with two-space indents,
// Chinese text unescaped and no final line break.
TEST(PreferenceFile, SavesSortedTextAndCreatesAMissingFile) {
  TempTree tree;
  const auto file = tree.write("p.json", "{\"b\": 1, \"a\": {\"d\": \"中\", \"c\": []}}");
  auto loaded = load_preference_file(file, "r:", "p:");
  ASSERT_TRUE(loaded);
  ASSERT_TRUE(save_preference_file(file, *loaded, "写入 PrivatePreferences 失败:"));
  EXPECT_EQ(test::read_file(file),
            "{\n  \"a\": {\n    \"c\": [],\n    \"d\": \"中\"\n  },\n  \"b\": 1\n}");

  const auto created = tree.path("created.json");
  ASSERT_TRUE(save_preference_file(created, Json{{"x", true}}, "w:"));
  EXPECT_EQ(test::read_file(created), "{\n  \"x\": true\n}");
  EXPECT_EQ(test::snapshot(tree.root()).size(), 2u);  // no temporary file left behind
}

TEST(PreferenceFile, FailedWriteKeepsTheOldFile) {
  TempTree tree;
  // A name this long leaves no room for the sibling temporary name.
  const auto file = tree.write(std::string(250, 'p'), "{\"old\": 1}");
  // Common file systems allow 255 units in a name, so the 250-character file itself can exist
  // while a longer sibling cannot.
  const auto saved = save_preference_file(file, Json{{"new", 2}}, "写入 SharedPreferences 失败:");
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("写入 SharedPreferences 失败: ")) << saved.error();
  EXPECT_EQ(test::read_file(file), "{\"old\": 1}");
  EXPECT_EQ(test::snapshot(tree.root()).size(), 1u);
}

}  // namespace
}  // namespace vedo::restore
