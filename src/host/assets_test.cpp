#include "host/assets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "temp_tree.h"

namespace vedo::host {
namespace {

struct PageFile {
  std::string key;
  std::string mime;
};

// The six files the page is made of, each served under its key.
const std::vector<PageFile> kPageFiles = {
    {"/index.html", "text/html; charset=utf-8"}, {"/main.js", "text/javascript; charset=utf-8"},
    {"/styles.css", "text/css; charset=utf-8"},  {"/assets/sketchup.svg", "image/svg+xml"},
    {"/assets/logo.svg", "image/svg+xml"},       {"/assets/QR_wechat.svg", "image/svg+xml"},
};

TEST(EmbeddedAssets, HoldsExactlyThePageFilesWithTheirBytesAndTypes) {
  ASSERT_EQ(embedded_assets().size(), kPageFiles.size());
  for (const PageFile& file : kPageFiles) {
    SCOPED_TRACE(file.key);
    const EmbeddedAsset* asset = find_asset(file.key);
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(mime_type_for(file.key), file.mime);
    // Compression must actually pay off for text; SVG and scripts shrink well.
    EXPECT_LT(asset->compressed.size(), asset->size);
    auto bytes = load_asset(file.key);
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    const std::string on_disk =
        test::read_file(std::filesystem::path(VEDO_PAGE_DIR) / file.key.substr(1));
    ASSERT_FALSE(on_disk.empty());
    EXPECT_EQ(*bytes, on_disk);
  }
}

TEST(EmbeddedAssets, LookupIsExactAndUnknownKeysFail) {
  for (const char* key :
       {"index.html", "/INDEX.HTML", "/main.js/", "/assets/", "/../main.js", "", "/missing.js"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(find_asset(key), nullptr);
    auto bytes = load_asset(key);
    ASSERT_FALSE(bytes.has_value());
    EXPECT_EQ(bytes.error(), std::string("no page file ") + key);
  }
}

TEST(EmbeddedAssets, ContentTypeFollowsTheExtensionOfTheLastPart) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/a/b.svg", "image/svg+xml"},          {"/x.png", "image/png"},
      {"/data.json", "application/json"},     {"/v1.2/readme", "application/octet-stream"},
      {"/noext", "application/octet-stream"}, {"/archive.vyr", "application/octet-stream"},
  };
  for (const auto& [key, mime] : cases) {
    SCOPED_TRACE(key);
    EXPECT_EQ(mime_type_for(key), mime);
  }
}

}  // namespace
}  // namespace vedo::host
