// Writing one backup archive of a SketchUp version's environment.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/messages.h"
#include "core/progress.h"
#include "core/result.h"
#include "zip/writer.h"

namespace vedo::archive {

/// The values of one backup, as the caller passes them.
struct BackupRequest {
  std::string su_version;
  bool plugins = false;
  bool shortcuts = false;
  bool env = false;
  std::string description;
  std::filesystem::path output;
  std::string creator_version;
  bool compress = false;
  std::uint64_t plugins_count = 0;
  std::uint64_t shortcuts_count = 0;
  std::uint64_t env_count = 0;
  /// The ids of the Plugins items to archive (env::catalogue_folder); none
  /// means every item. With a selection only the chosen items' files go
  /// under "Plugins/" and plugins_count is the number of root loader files
  /// written, whatever the caller passed.
  std::optional<std::vector<std::string>> extensions;
};

/// Folder files handed to the archive so far and their bytes, of the totals
/// listed before the first one was read.
using BackupProgress = Progress;
/// Called on the backup's own thread: once when the folders have been listed
/// (nothing done yet), then after each folder file.
using ProgressFn = std::function<void(const BackupProgress&)>;

/// Writes the archive under a temporary name beside `request.output` and
/// renames it there once complete (a failure leaves no file of its own and
/// any former file at `output` as it was): manifest, preference payloads,
/// then the files of Plugins, Templates and Styles. Gives kBackupDone
/// or one message. An id of `request.extensions` that names no item of the
/// version's Plugins folder, or a built-in one, fails before anything is
/// written (env::choose_items).
Result<std::string> create_backup(const BackupRequest& request, const ProgressFn& progress = {});

/// Adds every regular file below `source` (links to files followed, links to
/// folders not entered, built-in extensions left out) as `folder_name`/relative
/// path, in walk order. A missing `source` adds nothing. When a file can't be
/// read, the system's error text is returned (and the writer's archive is
/// ended: see zip::Writer).
Status add_folder_to_archive(zip::Writer& writer, const std::filesystem::path& source,
                             std::string_view folder_name, const zip::EntryOptions& options,
                             const ProgressFn& progress = {}, BackupProgress* done = nullptr);

}  // namespace vedo::archive
