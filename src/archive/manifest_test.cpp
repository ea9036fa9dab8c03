/*
 * Pins down the manifest's exact text, the shape it takes without a default template, and the
 * agreement between writer and readers. The tests share sample(), whose values differ enough to
 * show a swapped or lost member, and one test alters its own copy.
 */
#include "archive/manifest.h"

#include <gtest/gtest.h>

#include "archive/format.h"
#include "vedo/version.h"

namespace vedo::archive {
namespace {

BackupManifest sample() {
  BackupManifest m;
  m.created_at = "2025-03-14T09:26:53.123456700+08:00";
  m.creator_version = std::string(kVersion);
  // The quotes and the backslash must come out escaped while the Chinese text around them stays as
  // it is.
  m.description = "给 \"张三\" 的备份\\周一";
  m.su_version = "2024";
  m.payload = {.has_plugins = true,
               .has_shortcuts = false,
               .has_env = true,
               .plugins_count = 12,
               .shortcuts_count = 0,
               .env_count = 3,
               .default_template = "建筑 模板.skp"};
  return m;
}

TEST(ManifestText, MembersInByteOrderTwoSpacesChineseUnescaped) {
  // Compared as one whole text, so a change in order, indent or escaping fails here. Byte order
  // puts "created_at" before "creator", since "e" sorts before "o".
  EXPECT_EQ(serialize_manifest(sample()),
            "{\n"
            "  \"created_at\": \"2025-03-14T09:26:53.123456700+08:00\",\n"
            "  \"creator\": \"Tidewell Sync\",\n"
            "  \"creator_version\": \"" +
                std::string(kVersion) +
                "\",\n"
                "  \"description\": \"给 \\\"张三\\\" 的备份\\\\周一\",\n"
                "  \"payload\": {\n"
                "    \"default_template\": \"建筑 模板.skp\",\n"
                "    \"env_count\": 3,\n"
                "    \"has_env\": true,\n"
                "    \"has_plugins\": true,\n"
                "    \"has_shortcuts\": false,\n"
                "    \"plugins_count\": 12,\n"
                "    \"shortcuts_count\": 0\n"
                "  },\n"
                "  \"su_version\": \"2024\",\n"
                "  \"version\": \"1.0\"\n"
                "}");
}

TEST(ManifestText, WithoutADefaultTemplateThePayloadHasSixMembers) {
  BackupManifest m = sample();
  m.payload.default_template.reset();
  m.description = "";
  const Json json = to_json(m);
  EXPECT_EQ(json.at("payload").size(), 6u);
  EXPECT_FALSE(json.at("payload").contains("default_template"));
  // An empty description is still written, unlike an absent template.
  EXPECT_EQ(json.at("description"), "");
  EXPECT_TRUE(serialize_manifest(m).ends_with("\n}"));
}

// The readers (inspection, restore) find the members through the pointers of
// format.h; they must address what the writer puts there.
TEST(ManifestText, ReadsBackStrictlyWithTheReadersPointers) {
  const auto parsed = parse_json_strict(serialize_manifest(sample()));
  // Stops the test here on a parse failure, because the lines below dereference the result.
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(*parsed, to_json(sample()));
  struct Case {
    std::string_view pointer;
    Json expected;
  } cases[] = {
      {kPointerDefaultTemplate, "建筑 模板.skp"},
      {kPointerHasPlugins, true},
      {kPointerHasEnv, true},
      {kPointerHasShortcuts, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pointer);
    const Json* value = json_at(*parsed, c.pointer);
    // Must be an assertion that ends the test: the next line dereferences the pointer.
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(*value, c.expected);
  }
}

}  // namespace
}  // namespace vedo::archive
