#include "environment/backup_files.h"

#include <system_error>

#include "core/text.h"
#include "environment/extensions.h"
#include "environment/inventory.h"
#include "platform/file.h"
#include "platform/tree_walk.h"

namespace vedo::env {
namespace fs = std::filesystem;
namespace {

// Every built-in name starts with "su_" or "habitat_", and only ASCII letters
// lower-case to those, so the walk converts almost no names at all.
bool native_name_is_builtin(platform::NativeName name) {
  if (name.size() < 6) return false;
  const auto first = name[0];
  if (first != 's' && first != 'S' && first != 'h' && first != 'H') return false;
  return is_builtin_extension(fs::path(name));
}

// The archive's own file, under its final name or a temporary one, when it is
// being written into the folder walked. The names are compared first: the
// folders only for a name that matches.
class OutputFile {
 public:
  explicit OutputFile(const fs::path& output) : output_(output), own_(output.filename().native()) {}

  bool is(const fs::path& file) const {
    if (output_.empty()) return false;
    const auto name = file.filename().native();
    const bool named = name == own_ || (name.starts_with(own_) &&
                                        path_to_utf8(fs::path(name.substr(own_.size())))
                                            .starts_with(std::string(platform::kTemporarySuffix)));
    if (!named) return false;
    std::error_code ec;
    const fs::path folder = fs::weakly_canonical(file.parent_path(), ec);
    return !ec && folder == fs::weakly_canonical(output_.parent_path(), ec) && !ec;
  }

 private:
  const fs::path& output_;
  fs::path::string_type own_;
};

}  // namespace

void for_each_backup_file(const fs::path& folder, const BackupFileFilter& filter,
                          const std::function<void(BackupFile&&)>& on_file) {
  std::error_code ec;
  if (!fs::exists(folder, ec) || any_component_builtin(folder)) return;
  const OutputFile output(filter.output);
  platform::walk_tree(folder, [&](const platform::TreeEntry& e) {
    if (native_name_is_builtin(e.name)) return false;
    if (filter.only != nullptr && e.folder.empty() &&
        !filter.only->contains(item_id_key(path_to_utf8(fs::path(e.name))))) {
      return false;
    }
    if (e.kind == platform::EntryKind::folder) return true;
    if (e.kind != platform::EntryKind::file && e.kind != platform::EntryKind::link) return false;
    fs::path::string_type relative = e.folder.native();
    if (!relative.empty()) relative += fs::path::preferred_separator;
    relative += e.name;
    const bool link = e.kind == platform::EntryKind::link;
    if (!link && output.is(folder / relative)) return false;
    if (link && !platform::leads_to_file(folder / relative)) return false;
    on_file({std::move(relative), link ? 0 : e.size, link});
    return false;
  });
}

std::uint64_t backup_file_bytes(const fs::path& folder, const BackupFile& file) {
  if (!file.link) return file.size;
  std::error_code ec;
  const auto size = fs::file_size(platform::long_path(folder / file.relative), ec);
  return ec ? 0 : size;
}

}  // namespace vedo::env
