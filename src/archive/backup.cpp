#include "archive/backup.h"

#include <algorithm>
#include <optional>
#include <set>
#include <vector>

#include "archive/format.h"
#include "archive/manifest.h"
#include "archive/messages.h"
#include "archive/prefs_extract.h"
#include "core/text.h"
#include "environment/backup_files.h"
#include "environment/extensions.h"
#include "environment/version_lock.h"
#include "environment/versions.h"
#include "platform/clock.h"
#include "platform/file.h"

namespace vedo::archive {
namespace fs = std::filesystem;
namespace {

// One file to archive, kept small: a profile may list hundreds of thousands,
// and a path object holds a copy of each of its components besides its text.
struct FolderFile {
  /// Below the folder, in the system's own form.
  fs::path::string_type relative;
  /// As listed; a link's own size counts nothing.
  std::uint64_t size = 0;
};

struct FolderList {
  fs::path source;
  std::string_view folder_name;
  std::vector<FolderFile> files;
};

std::string entry_name(std::string_view folder_name, const fs::path& relative) {
  std::string rel = path_to_utf8(relative);
  std::replace(rel.begin(), rel.end(), '\\', kEntrySeparator);
  std::string name(folder_name);
  name += kEntrySeparator;
  return name + rel;
}

// The files of `source` in the order env::for_each_backup_file hands them
// (links and built-in extensions as it decides), without `output`'s own file.
// With `only`, just the names directly in `source` whose item_id_key it holds
// are listed, with everything below them.
FolderList list_folder(const fs::path& source, std::string_view folder_name, const fs::path& output,
                       const std::set<std::string>* only = nullptr) {
  FolderList list{source, folder_name, {}};
  env::for_each_backup_file(source, {.output = output, .only = only}, [&](env::BackupFile&& file) {
    list.files.push_back({std::move(file.relative), file.size});
  });
  return list;
}

// A source file opened for the writer, which reads it into its own buffers:
// no size query unless the first read does not take it all.
class FileSource final : public zip::EntrySource {
 public:
  explicit FileSource(platform::File file) : file_(std::move(file)) {}

  Result<std::size_t> read_at(std::uint64_t offset, std::span<std::byte> out) override {
    auto n = file_.read_at(offset, out);
    if (n) bytes_ = std::max<std::uint64_t>(bytes_, offset + *n);
    return n;
  }
  Result<std::uint64_t> size() override { return file_.size(); }

  std::uint64_t bytes() const { return bytes_; }

 private:
  platform::File file_;
  std::uint64_t bytes_ = 0;
};

Status add_json_entry(zip::Writer& writer, std::string_view name, const Json& value,
                      const zip::EntryOptions& options) {
  if (auto started = writer.start_entry(name, options); !started) return started;
  const std::string text = write_json(value);
  return writer.write(std::as_bytes(std::span(text)));
}

Status add_files(zip::Writer& writer, std::span<const FolderList> lists,
                 const zip::EntryOptions& options, const ProgressFn& progress,
                 BackupProgress& counts) {
  const auto path_of = [](const FolderList& list, const FolderFile& file) {
    fs::path::string_type path = list.source.native();
    path += fs::path::preferred_separator;
    path += file.relative;
    return fs::path(std::move(path));
  };
  for (const FolderList& list : lists) {
    for (const FolderFile& file : list.files) {
      const std::string name = entry_name(list.folder_name, fs::path(file.relative));
      // Each file is read whole, as it is at that moment; the writer batches
      // small ones for its compressor threads.
      auto opened = platform::File::open_scan(path_of(list, file));
      if (!opened) return fail(std::move(opened.error()));
      FileSource source(std::move(*opened));
      const Status added = writer.add_entry(name, source, options);
      counts.bytes += source.bytes();
      if (!added) return added;
      ++counts.files;
      if (progress) progress(counts);
    }
  }
  return {};
}

void add_to_totals(const FolderList& list, BackupProgress& counts) {
  counts.files_total += list.files.size();
  for (const FolderFile& file : list.files) counts.bytes_total += file.size;
}

}  // namespace

Status add_folder_to_archive(zip::Writer& writer, const fs::path& source,
                             std::string_view folder_name, const zip::EntryOptions& options,
                             const ProgressFn& progress, BackupProgress* done) {
  const FolderList list = list_folder(source, folder_name, {});
  if (list.files.empty()) return {};
  BackupProgress own;
  BackupProgress& counts = done != nullptr ? *done : own;
  if (done == nullptr) add_to_totals(list, counts);
  return add_files(writer, std::span(&list, 1), options, progress, counts);
}

// Root files SketchUp loads at start-up (env::is_loader_name).
static std::uint64_t count_root_loaders(const FolderList& list) {
  std::uint64_t count = 0;
  for (const FolderFile& file : list.files) {
    const fs::path relative(file.relative);
    if (relative.has_parent_path()) continue;
    if (env::is_loader_name(path_to_utf8(relative))) ++count;
  }
  return count;
}

// `only`: the names directly in Plugins of the chosen items, when there is a
// selection.
static Result<std::string> write_backup(const BackupRequest& request, const fs::path& final_output,
                                        const ProgressFn& progress,
                                        const std::set<std::string>* only) {
  const auto roaming = env::su_roaming_dir(request.su_version);
  if (!roaming) return fail(std::string(kNoRoamingDir));
  const auto local = env::su_local_dir(request.su_version);
  if (!local) return fail(std::string(kNoLocalDir));

  auto file = platform::File::create(request.output);
  if (!file) return fail(file.error());
  // From here on the writer's destructor completes whatever was written.
  zip::Writer writer(std::move(*file));
  const zip::EntryOptions options{
      .method = request.compress ? zip::Method::deflate : zip::Method::stored,
      .level = 2,
      .modified = zip::dos_date_time(std::chrono::system_clock::now()),
  };
  const fs::path private_prefs = *local / kPrivatePreferencesFile;
  const fs::path shared_prefs = *roaming / kSharedPreferencesFile;

  // Every folder is listed before the first file is read, so that progress
  // has its totals from the start, and the manifest can count what is written.
  std::vector<FolderList> folders;
  if (request.plugins) {
    folders.push_back(list_folder(*roaming / kPluginsFolder, kPluginsFolder, final_output, only));
  }
  if (request.env) {
    folders.push_back(list_folder(*roaming / kTemplatesFolder, kTemplatesFolder, final_output));
    folders.push_back(list_folder(*roaming / kStylesFolder, kStylesFolder, final_output));
  }

  BackupManifest manifest;
  manifest.payload = {
      .has_plugins = request.plugins,
      .has_shortcuts = request.shortcuts,
      .has_env = request.env,
      .plugins_count = request.plugins_count,
      .shortcuts_count = request.shortcuts_count,
      .env_count = request.env_count,
      .default_template = request.env
                              ? find_default_template(read_json_document(private_prefs), *roaming)
                              : std::nullopt,
  };
  if (only != nullptr && request.plugins) {
    manifest.payload.plugins_count = count_root_loaders(folders.front());
  }
  manifest.created_at = platform::local_iso_time(std::chrono::system_clock::now());
  manifest.creator_version = request.creator_version;
  manifest.description = request.description;
  manifest.su_version = request.su_version;
  if (auto s = add_json_entry(writer, kManifestEntry, to_json(manifest), options); !s) {
    return fail(std::move(s.error()));
  }

  if (request.plugins) {
    if (auto doc = read_json_document(private_prefs)) {
      auto s = add_json_entry(writer, kPrivatePrefsEntry, extract_private_payload(*doc), options);
      if (!s) return fail(std::move(s.error()));
    }
  }
  if (request.shortcuts || request.env) {
    if (auto doc = read_json_document(shared_prefs)) {
      auto s =
          add_json_entry(writer, kSharedPrefsEntry,
                         extract_shared_payload(*doc, request.shortcuts, request.env), options);
      if (!s) return fail(std::move(s.error()));
    }
  }

  BackupProgress done;
  for (const auto& files : folders) add_to_totals(files, done);
  if (progress) progress(done);
  if (auto s = add_files(writer, folders, options, progress, done); !s) {
    return fail(std::move(s.error()));
  }

  if (auto s = writer.finish(); !s) return fail(failure_text(kFinishFailed, s.error()));
  return std::string(kBackupDone);
}

// The archive is written under a temporary name beside `output` and takes its
// name only once complete and on disk: a failed or interrupted backup never
// leaves a partial archive under that name, nor harms a file already there.
Result<std::string> create_backup(const BackupRequest& request, const ProgressFn& progress) {
  const auto roaming = env::su_roaming_dir(request.su_version);
  if (!roaming) return fail(std::string(kNoRoamingDir));
  if (!env::su_local_dir(request.su_version)) return fail(std::string(kNoLocalDir));
  // Shared with other backups; a restore of the version writing meanwhile
  // would leave a backup of half its folders.
  auto lock = env::lock_version_folder(*roaming, platform::FileLock::Mode::shared);
  if (!lock) return fail(lock.error());
  if (auto installed = env::require_installed(request.su_version); !installed) {
    return fail(installed.error());
  }
  // The selection is checked against the folder as it is now, before the
  // archive's file exists.
  std::optional<std::set<std::string>> only;
  if (request.plugins && request.extensions) {
    auto chosen = env::choose_items(env::catalogue_folder(*roaming / kPluginsFolder),
                                    *request.extensions);
    if (!chosen) return fail(chosen.error());
    only = env::owned_keys(*chosen);
  }
  platform::remove_stale_temporaries(request.output);
  BackupRequest staged = request;
  staged.output = platform::temporary_sibling(request.output);
  auto drop_temporary = [&] {
    std::error_code ignored;
    fs::remove(staged.output, ignored);
  };
  auto made = write_backup(staged, request.output, progress, only ? &*only : nullptr);
  if (!made) {
    drop_temporary();
    return made;
  }
  if (auto flushed = platform::flush_file(staged.output); !flushed) {
    drop_temporary();
    return fail(failure_text(kFinishFailed, flushed.error()));
  }
  if (auto moved = platform::rename_over(staged.output, request.output); !moved) {
    drop_temporary();
    return fail(std::move(moved.error()));
  }
  return made;
}

}  // namespace vedo::archive
