// Which files of a folder a backup takes: the one rule that the backup's file
// list, the inventory's counts and sizes and the automatic backup's change
// check all follow, so that what is measured is what is archived.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

namespace vedo::env {

/// One file a backup takes from a folder.
struct BackupFile {
  /// Below the folder, in the system's own form.
  std::filesystem::path::string_type relative;
  /// As listed; 0 for a link, whose own size counts nothing.
  std::uint64_t size = 0;
  /// A link that leads to a file: the backup archives that file.
  bool link = false;
};

/// What a backup leaves out of a folder besides built-in extensions.
struct BackupFileFilter {
  /// The archive being written, never part of itself: a file of that name
  /// (final, or temporary as platform::temporary_sibling names it) in the
  /// same folder is left out. Empty: nothing left out for it.
  std::filesystem::path output;
  /// When set, only the names directly in the folder whose item_id_key it
  /// holds are taken, with everything below them.
  const std::set<std::string>* only = nullptr;
};

/// Hands `on_file` every file of `folder` a backup takes, depth first, each
/// folder's entries in the order the file system lists them: regular files,
/// and links that lead to a file. Links to folders (junctions too) are not
/// entered; nothing is taken inside a built-in extension (a name SketchUp
/// installs itself, at any depth, or anywhere in `folder`'s own path). A
/// missing folder, or one that is not a folder, has no files; entries that
/// can't be read are passed over.
void for_each_backup_file(const std::filesystem::path& folder, const BackupFileFilter& filter,
                          const std::function<void(BackupFile&&)>& on_file);

/// The bytes a backup reads for `file` of `folder`: its listed size, or for
/// a link the size of the file it leads to (0 when that can't be read).
std::uint64_t backup_file_bytes(const std::filesystem::path& folder, const BackupFile& file);

}  // namespace vedo::env
