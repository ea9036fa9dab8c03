#include "environment/tree_walk.h"

namespace vedo::env {
namespace fs = std::filesystem;

// The system's listing already carries each file's type and size, and the
// standard library keeps both in the directory entry, so the portable walk
// costs no extra query per file here.
void walk_regular_files(const fs::path& root, const std::function<bool(NativeName)>& skip,
                        const std::function<void(std::uint64_t)>& on_file) {
  std::error_code ec;
  const auto root_status = fs::symlink_status(root, ec);
  if (!ec && fs::is_regular_file(root_status)) {
    const auto size = fs::file_size(root, ec);
    on_file(ec ? 0 : size);
    return;
  }
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  if (ec) return;
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // After a failed step the iterator's position is unspecified; stop rather than spin.
    if (ec) break;
    const fs::directory_entry& entry = *it;
    const auto& native = entry.path().native();
    constexpr fs::path::value_type kSeparators[] = {'\\', '/', 0};
    const auto slash = native.find_last_of(kSeparators);
    if (skip(NativeName(native).substr(slash == native.npos ? 0 : slash + 1))) {
      it.disable_recursion_pending();
      continue;
    }
    std::error_code type_ec;
    if (entry.is_symlink(type_ec) || !entry.is_regular_file(type_ec)) continue;
    std::error_code size_ec;
    const auto size = entry.file_size(size_ec);
    on_file(size_ec ? 0 : size);
  }
}

}  // namespace vedo::env
