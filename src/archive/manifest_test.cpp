#include "archive/manifest.h"

#include <gtest/gtest.h>

#include "archive/format.h"

namespace vedo::archive {
namespace {

BackupManifest sample() {
  BackupManifest m;
  m.created_at = "2025-03-14T09:26:53.123456700+08:00";
  m.creator_version = "0.5.2";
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
  EXPECT_EQ(serialize_manifest(sample()),
            "{\n"
            "  \"created_at\": \"2025-03-14T09:26:53.123456700+08:00\",\n"
            "  \"creator\": \"Tidewell Sync\",\n"
            "  \"creator_version\": \"0.5.2\",\n"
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
  EXPECT_EQ(json.at("description"), "");
  EXPECT_TRUE(serialize_manifest(m).ends_with("\n}"));
}

TEST(ManifestText, ParsesBackWithTheSameMembers) {
  const auto parsed = parse_manifest(serialize_manifest(sample()));
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(*parsed, to_json(sample()));
  EXPECT_EQ(manifest_string(*parsed, kPointerDefaultTemplate), "建筑 模板.skp");
  EXPECT_EQ(manifest_bool(*parsed, kPointerHasPlugins), true);
  EXPECT_EQ(manifest_bool(*parsed, kPointerHasEnv), true);
  EXPECT_EQ(manifest_bool(*parsed, kPointerHasShortcuts), false);
}

TEST(ManifestText, ReadersTreatMissingOrMistypedMembersAsAbsent) {
  struct Case {
    const char* text;
  } cases[] = {
      {R"({})"},
      {R"({"payload": []})"},
      {R"({"payload": {"has_env": "true", "default_template": 5}})"},
      {R"({"payload": {"has_env": 1, "default_template": null}})"},
      {R"([1, 2])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_manifest(c.text);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(manifest_bool(*parsed, kPointerHasEnv), std::nullopt);
    EXPECT_EQ(manifest_string(*parsed, kPointerDefaultTemplate), std::nullopt);
  }
}

TEST(ManifestText, ParsingIsStrict) {
  for (const char* text : {"\xEF\xBB\xBF{}", "{\"a\": 1,}", "{} x", "{/* c */}"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_manifest(text));
  }
}

}  // namespace
}  // namespace vedo::archive
