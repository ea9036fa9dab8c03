/*
 * Looks up the page files built into the program and unpacks them on request. The table comes from
 * a generated source and is viewed, not copied; find_asset scans it for an exact key, and
 * load_asset decompresses the match into a new string. The content type is worked out from the key
 * alone, whether or not such an asset exists.
 */
#include "host/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

// Filled in by the build from the page folder (see embed_assets.cpp).
namespace vedo::host::generated {
extern const EmbeddedAsset kAssets[];
extern const std::size_t kAssetCount;
}  // namespace vedo::host::generated

namespace vedo::host {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kMimeTypes = {{
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".json", "application/json"},
    {".ico", "image/x-icon"},
    {".woff2", "font/woff2"},
}};

}  // namespace

std::span<const EmbeddedAsset> embedded_assets() {
  return {generated::kAssets, generated::kAssetCount};
}

const EmbeddedAsset* find_asset(std::string_view key) {
  const auto assets = embedded_assets();
  const auto it = std::find_if(assets.begin(), assets.end(),
                               [&](const EmbeddedAsset& a) { return a.key == key; });
  return it == assets.end() ? nullptr : &*it;
}

std::string_view mime_type_for(std::string_view key) {
  const auto slash = key.rfind('/');
  const auto dot = key.rfind('.');
  // Only a dot after the last slash starts an extension: in "/v1.2/readme" the dot at 3 comes
  // before the slash at 5, so the fallback type is returned.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    const std::string_view ext = key.substr(dot);
    for (const auto& [known, type] : kMimeTypes) {
      if (ext == known) return type;
    }
  }
  return "application/octet-stream";
}

Result<std::string> load_asset(std::string_view key) {
  const EmbeddedAsset* asset = find_asset(key);
  if (asset == nullptr) return fail("no page file " + std::string(key));
  std::string bytes(asset->size, '\0');
  // Goes in as the buffer's capacity and comes back as the number of bytes produced, so a stream
  // that unpacks to less than the recorded size is refused too.
  std::size_t written = bytes.size();
  const auto status =
      BrotliDecoderDecompress(asset->compressed.size(), asset->compressed.data(), &written,
                              reinterpret_cast<std::uint8_t*>(bytes.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || written != asset->size) {
    return fail("page file " + std::string(key) + " is damaged");
  }
  return bytes;
}

}  // namespace vedo::host
