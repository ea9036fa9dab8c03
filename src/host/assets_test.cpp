#include "host/assets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "temp_tree.h"

namespace vedo::host {
namespace {

// The content type a page file must be served with, by its extension. Module scripts
// load only with a JavaScript type, in WebKitGTK and in WebView2 alike.
const std::map<std::string, std::string> kTypeByExtension = {
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".svg", "image/svg+xml"},
};

// The keys of the build's page manifest (ui/CMakeLists.txt), in its order.
std::vector<std::string> manifest_keys() {
  std::istringstream lines(test::read_file(VEDO_PAGE_MANIFEST));
  std::vector<std::string> keys;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) keys.push_back(line);
  }
  return keys;
}

TEST(EmbeddedAssets, HoldsExactlyTheManifestsFilesWithTheirBytesAndTypes) {
  const std::vector<std::string> keys = manifest_keys();
  // The entry page and its module script at least, or the manifest was not read.
  for (const char* entry : {"/index.html", "/main.js"}) {
    ASSERT_NE(std::find(keys.begin(), keys.end(), entry), keys.end()) << entry;
  }
  std::vector<std::string> embedded;
  for (const EmbeddedAsset& asset : embedded_assets()) embedded.emplace_back(asset.key);
  EXPECT_EQ(embedded, keys);
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    const auto type = kTypeByExtension.find(std::filesystem::path(key).extension().string());
    ASSERT_NE(type, kTypeByExtension.end()) << "a page file of a type the window is not known to serve";
    EXPECT_EQ(mime_type_for(key), type->second);
    const EmbeddedAsset* asset = find_asset(key);
    ASSERT_NE(asset, nullptr);
    // Compression must actually pay off for text; SVG and scripts shrink well.
    EXPECT_LT(asset->compressed.size(), asset->size);
    auto bytes = load_asset(key);
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    const std::string on_disk = test::read_file(std::filesystem::path(VEDO_PAGE_DIR) / key.substr(1));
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
