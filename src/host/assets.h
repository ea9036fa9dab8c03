// The page files, stored Brotli-compressed inside the program and unpacked on
// each request, so the window never reads its page from disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace vedo::host {

/// One embedded file: its key from the page root ("/main.js"), its Brotli
/// stream and the size of the original bytes.
struct EmbeddedAsset {
  std::string_view key;
  std::span<const std::uint8_t> compressed;
  std::size_t size;
};

/// Every embedded page file, in the order the build lists them.
std::span<const EmbeddedAsset> embedded_assets();

/// The asset with exactly this key, or null.
const EmbeddedAsset* find_asset(std::string_view key);

/// The content type served for a key, by its extension ("text/javascript" for
/// ".js"); "application/octet-stream" for an unknown one.
std::string_view mime_type_for(std::string_view key);

/// The original bytes of the asset under `key`.
Result<std::string> load_asset(std::string_view key);

}  // namespace vedo::host
