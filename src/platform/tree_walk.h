// Folder trees walked, created and deleted by the same rules on every system:
// a symbolic link or a junction is an entry of its own, never the folder it
// leads to, and no path is too long on Windows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string_view>

#include "core/result.h"

namespace vedo::platform {

/// A file name in the platform's own encoding, without its folder.
using NativeName = std::basic_string_view<std::filesystem::path::value_type>;

/// An entry's own type: a link (symbolic link or junction) is never reported
/// as what it leads to.
enum class EntryKind { file, folder, link, other };

struct TreeEntry {
  /// The folder holding the entry, relative to the walk's root (empty for the
  /// root's own entries).
  const std::filesystem::path& folder;
  NativeName name;
  EntryKind kind;
  /// Size in bytes of a file; 0 for anything else or when it can't be read.
  std::uint64_t size;
};

/// Called for each entry; for a folder, the answer says whether to enter it.
using TreeVisitor = std::function<bool(const TreeEntry&)>;

/// Visits everything below `root` depth first: each folder's entries right
/// after the folder, the entries of one folder in the order the file system
/// lists them. The root itself is followed when it is a link; links below it
/// never are. Entries that can't be read and folders that can't be listed are
/// passed over; nothing fails.
void walk_tree(const std::filesystem::path& root, const TreeVisitor& visit);

/// Whether `path` leads to a regular file, following links.
bool leads_to_file(const std::filesystem::path& path);

/// Creates `folder` and its missing parents. Failure: the system's error text.
Status create_folders(const std::filesystem::path& folder);

/// Deletes `root` with everything below it. A link is deleted itself, never
/// what it leads to, and read-only entries are deleted too. Entries that
/// can't be deleted stay; failure: the system's error text of the first one.
/// Once `stop` is asked, the deletion ends between two entries and fails;
/// what was not deleted by then stays.
Status remove_tree(const std::filesystem::path& root, std::stop_token stop = {});

/// The form of `path` that the system's file calls take at any length: on
/// Windows the absolute extended-length form (\\?\C:\..., \\?\UNC\...),
/// elsewhere the path itself.
std::filesystem::path long_path(const std::filesystem::path& path);

}  // namespace vedo::platform
