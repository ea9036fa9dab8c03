/*
 * Checks the preference extraction from the file on disk to the payload text. The reading and
 * template tests build real files in a temporary tree, because their results depend on what exists
 * there. The payload tests need no files: they parse a source text, extract from it and compare
 * with the expected JSON. Most tests run a table of cases, and each case's name is traced so that
 * a failure shows which row caused it.
 */
#include "archive/prefs_extract.h"

#include <gtest/gtest.h>

#include "temp_tree.h"

namespace vedo::archive {
namespace {

using test::TempTree;

// Parses a text that a test relies on being valid. The function returns a value, so it can't use a
// fatal assertion; a bad text is recorded as a failure and yields a null document, and the test
// goes on.
Json parse(std::string_view text) {
  auto doc = parse_json_strict(text);
  EXPECT_TRUE(doc) << text;
  return doc ? *doc : Json();
}

TEST(ReadJsonDocument, AcceptsOnlyStrictUtf8Json) {
  TempTree tree;
  struct Case {
    const char* name;
    std::string bytes;
    bool present;
  } cases[] = {
      {"object", R"({"a": {"b": [1, 2.5, "三"]}})", true},
      {"array", "[1, 2]", true},
      {"string", "\"x\"", true},
      {"whitespace around", " \n{}\r\n\t", true},
      {"byte-order mark", "\xEF\xBB\xBF{}", false},
      {"trailing comma", R"({"a": 1,})", false},
      {"comment", "{} // note", false},
      {"text after the value", "{} {}", false},
      {"invalid UTF-8", "{\"a\": \"\xC3\x28\"}", false},
      {"empty file", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case name doubles as the file name, so it must hold only characters that a file name
    // allows.
    const auto doc = read_json_document(tree.write(std::string(c.name) + ".json", c.bytes));
    EXPECT_EQ(doc.has_value(), c.present);
  }
  EXPECT_FALSE(read_json_document(tree.path("missing.json")));
  // A folder exists at this path but has no content to read, so it must give the same absent
  // result as the missing file above.
  EXPECT_FALSE(read_json_document(tree.mkdir("a folder.json")));
}

TEST(ReadJsonDocument, LaterDuplicateMemberWins) {
  TempTree tree;
  const auto doc = read_json_document(tree.write("d.json", R"({"k": 1, "k": 2})"));
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->at("k"), 2);
}

TEST(FindDefaultTemplate, PicksTheGreatestQualifyingNameInTheVersionsTemplates) {
  TempTree tree;
  const auto roaming = tree.mkdir("roaming");
  tree.write("roaming/Templates/Plain.skp", "p");
  tree.write("roaming/Templates/Arch 2024.skp", "a");
  tree.write("roaming/Templates/模板 中文.skp", "c");
  // A folder with a template's name shows that existing isn't enough: the entry must be a regular
  // file.
  tree.mkdir("roaming/Templates/Folder.skp");
  // This file exists, but outside Templates. A stored path that points to it must not qualify,
  // since only the file name is used and looked up in Templates.
  tree.write("elsewhere/Only There.skp", "x");

  // Names compare by their characters, and a name sorts before any longer one that begins with it:
  // "DefaultTemplate" comes before "DefaultTemplate2024", and that before "DefaultTemplateX". The
  // case listing Z before A shows that the order in the source has no influence.
  struct Case {
    const char* name;
    std::string prefs;  // the "Preferences" section
    std::optional<std::string> expected;
  } cases[] = {
      {"plain name", R"({"DefaultTemplate": "Plain.skp"})", "Plain.skp"},
      {"full path into another folder",
       R"({"DefaultTemplate": "C:\\ProgramData\\SketchUp\\Templates\\Plain.skp"})", "Plain.skp"},
      {"forward slashes and a trailing separator", R"({"DefaultTemplate": "D:/x/Arch 2024.skp/"})",
       "Arch 2024.skp"},
      {"version-suffixed name wins",
       R"({"DefaultTemplate": "Plain.skp", "DefaultTemplate2024": "C:\\t\\Arch 2024.skp"})",
       "Arch 2024.skp"},
      {"greater name wins even when listed first",
       R"({"DefaultTemplateZ": "Plain.skp", "DefaultTemplateA": "Arch 2024.skp"})", "Plain.skp"},
      {"greater name that doesn't qualify is passed over",
       R"({"DefaultTemplate": "Plain.skp", "DefaultTemplateX": "Missing.skp"})", "Plain.skp"},
      {"Chinese name", R"({"DefaultTemplate": "E:\\模板\\模板 中文.skp"})", "模板 中文.skp"},
      {"file not in Templates", R"({"DefaultTemplate": "C:\\elsewhere\\Only There.skp"})",
       std::nullopt},
      {"a folder in Templates", R"({"DefaultTemplate": "Folder.skp"})", std::nullopt},
      {"a number", R"({"DefaultTemplate": 5})", std::nullopt},
      {"empty string", R"({"DefaultTemplate": ""})", std::nullopt},
      {"drive root", R"({"DefaultTemplate": "C:\\"})", std::nullopt},
      {"ends in ..", R"({"DefaultTemplate": "C:\\Templates\\.."})", std::nullopt},
      {"name match is case-sensitive", R"({"defaulttemplate": "Plain.skp"})", std::nullopt},
      {"no Preferences", "null", std::nullopt},
      {"Preferences not an object", R"(["Plain.skp"])", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case's text becomes the value of "Preferences" as it stands, so "null" and the array
    // test a member that is present but isn't an object.
    const Json doc = parse(R"({"This Computer Only": {"Preferences": )" + c.prefs + "}}");
    EXPECT_EQ(find_default_template(doc, roaming), c.expected);
  }
  // Two inputs the table can't express: no document at all, and a "Preferences" section at the top
  // level instead of under "This Computer Only".
  EXPECT_EQ(find_default_template(std::nullopt, roaming), std::nullopt);
  EXPECT_EQ(
      find_default_template(parse(R"({"Preferences": {"DefaultTemplate": "Plain.skp"}})"), roaming),
      std::nullopt);
}

TEST(ExtractPrivatePayload, KeepsExtensionsAndLanguageSettingsOnly) {
  // In the excluded-sections case, each section holds a setting that would pass the language
  // filter, so only the exclusion can remove it. "Workspace" stays although "Workspace\Trays"
  // goes, which shows that section names are matched whole and not by their beginning.
  struct Case {
    const char* name;
    std::string source;
    std::string expected;
  } cases[] = {
      {"language setting kept, size dropped",
       R"({"This Computer Only": {"UI": {"lang": "zh-CN", "Size": 3}}})",
       R"({"This Computer Only": {"UI": {"lang": "zh-CN"}}})"},
      {"section with only position and size is absent",
       R"({"This Computer Only": {"Dialog": {"Left": 1, "Width": 2}}})",
       R"({"This Computer Only": {}})"},
      {"capitals containing locale are kept, name unchanged",
       R"({"This Computer Only": {"Units": {"USER_LOCALE_ID": 2052, "UILanguage": "zh", "x": 1}}})",
       R"({"This Computer Only": {"Units": {"UILanguage": "zh", "USER_LOCALE_ID": 2052}}})"},
      {"excluded sections never travel",
       R"({"This Computer Only": {"File Locations": {"language": "x"}, "RecentFiles": {"lang": 1},
          "MainWindow": {"locale": 1}, "Workspace\\Trays": {"lang": 1}, "Workspace": {"lang": 2}}})",
       R"({"This Computer Only": {"Workspace": {"lang": 2}}})"},
      {"Extensions copied whole, whatever its type",
       R"({"This Computer Only": {"Extensions": "on", "X": {"Language": [1, {"a": null}]}}})",
       R"({"This Computer Only": {"Extensions": "on", "X": {"Language": [1, {"a": null}]}}})"},
      {"Extensions object kept with every member",
       R"({"This Computer Only": {"Extensions": {"b": {"on": true}, "a": 1}}})",
       R"({"This Computer Only": {"Extensions": {"a": 1, "b": {"on": true}}}})"},
      {"non-object sections are passed over",
       R"({"This Computer Only": {"lang": "zh", "L": ["lang"]}})", R"({"This Computer Only": {}})"},
      {"no This Computer Only", R"({"Other": {}})", R"({"This Computer Only": {}})"},
      {"This Computer Only is an array", R"({"This Computer Only": [1]})",
       R"({"This Computer Only": {}})"},
      {"document is an array", R"([{"This Computer Only": {}}])", R"({"This Computer Only": {}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both sides are parsed, so spacing and member order don't count here, only names and values.
    EXPECT_EQ(extract_private_payload(parse(c.source)), parse(c.expected));
  }
}

TEST(ExtractPrivatePayload, EmptyPayloadText) {
  // The outer member is written even when nothing was kept, and an empty object takes no line
  // breaks inside.
  EXPECT_EQ(write_json(extract_private_payload(parse("{}"))), "{\n  \"This Computer Only\": {}\n}");
}

TEST(ExtractSharedPayload, CopiesTheSelectedSections) {
  // Holds an unwanted member at each level ("Other", "Skip" and "Top") beside the wanted sections,
  // so copying too much would show up in the result.
  const std::string full =
      R"({"Windows Only": {"Settings": {"Num_Shortcuts": 2, "Shortcuts": ["a", "b"]}, "Other": 1},
          "Shared for All Computers": {"Preferences": {"Units": 4}, "Skip": true}, "Top": 0})";
  struct Case {
    const char* name;
    std::string source;
    bool shortcuts, env;
    std::string expected;
  } cases[] = {
      {"both", full, true, true,
       R"({"Windows Only": {"Settings": {"Num_Shortcuts": 2, "Shortcuts": ["a", "b"]}},
           "Shared for All Computers": {"Preferences": {"Units": 4}}})"},
      {"shortcuts only", full, true, false,
       R"({"Windows Only": {"Settings": {"Num_Shortcuts": 2, "Shortcuts": ["a", "b"]}}})"},
      {"environment only", full, false, true,
       R"({"Shared for All Computers": {"Preferences": {"Units": 4}}})"},
      {"neither", full, false, false, "{}"},
      {"environment without the section", R"({"Windows Only": {"Settings": {}}})", false, true,
       "{}"},
      {"Windows Only without Settings", R"({"Windows Only": {"Other": 1}})", true, true, "{}"},
      {"a non-object value is copied as it is", R"({"Windows Only": {"Settings": 7}})", true, false,
       R"({"Windows Only": {"Settings": 7}})"},
      {"document is not an object", "[1]", true, true, "{}"},
  };
  // When a selected section is missing, the expected "{}" also rules out an empty outer object.
  // The case with "Settings" but only env set shows that an unselected section isn't copied in its
  // place.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(extract_shared_payload(parse(c.source), c.shortcuts, c.env), parse(c.expected));
  }
}

TEST(ExtractSharedPayload, NumbersFollowTheTextFormNotTheSource) {
  // Numbers are parsed and written anew: 2e3 is read as floating point and becomes 2000.0, 1.50
  // loses its last zero, and 10 stays an integer. The members come out as a, b, c although the
  // source lists b first.
  const Json doc = parse(R"({"Windows Only": {"Settings": {"b": 1.50, "a": 2e3, "c": 10}}})");
  EXPECT_EQ(write_json(extract_shared_payload(doc, true, false)),
            "{\n"
            "  \"Windows Only\": {\n"
            "    \"Settings\": {\n"
            "      \"a\": 2000.0,\n"
            "      \"b\": 1.5,\n"
            "      \"c\": 10\n"
            "    }\n"
            "  }\n"
            "}");
}

}  // namespace
}  // namespace vedo::archive
