/*
 * Reports the sizes of regular files by filtering the platform layer's tree walk; a root that is
 * itself a file is reported directly, without asking `skip`.
 */
#include "environment/tree_walk.h"

namespace vedo::env {

void walk_regular_files(const std::filesystem::path& root,
                        const std::function<bool(NativeName)>& skip,
                        const std::function<void(std::uint64_t)>& on_file) {
  std::error_code ec;
  // status follows links, so a root that links to a file is handled here too.
  const auto root_status = std::filesystem::status(root, ec);
  if (ec) return;
  if (std::filesystem::is_regular_file(root_status)) {
    const auto size = std::filesystem::file_size(root, ec);
    on_file(ec ? 0 : size);
    return;
  }
  platform::walk_tree(root, [&](const platform::TreeEntry& e) {
    if (skip(e.name)) return false;
    if (e.kind == platform::EntryKind::file) on_file(e.size);
    return e.kind == platform::EntryKind::folder;
  });
}

}  // namespace vedo::env
