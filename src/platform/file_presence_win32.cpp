#include <windows.h>

#include "platform/file_presence.h"
#include "platform/tree_walk.h"

namespace vedo::platform {

namespace {
// Older SDK headers lack the cloud files attribute.
constexpr DWORD kRecallOnDataAccess = 0x00400000;
}  // namespace

bool is_online_only(const std::filesystem::path& file) {
  const DWORD attributes = GetFileAttributesW(long_path(file).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  return (attributes & (kRecallOnDataAccess | FILE_ATTRIBUTE_OFFLINE)) != 0;
}

}  // namespace vedo::platform
