#include "archive/backup.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "archive/format.h"
#include "archive/manifest.h"
#include "archive/prefs_extract.h"
#include "core/text.h"
#include "environment/inventory.h"
#include "environment/versions.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/tree_walk.h"

namespace vedo::archive {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kNoRoamingDir = "无法找到系统 Roaming 目录";
constexpr std::string_view kNoLocalDir = "无法找到系统 Local 目录";
constexpr std::string_view kFinishFailed = "写入压缩包失败: ";

// Files read ahead of the writer. The writer keeps its own budget for bytes
// being compressed; this one only has to keep the disk busy meanwhile.
constexpr std::size_t kReadAheadBytes = std::size_t{16} << 20;
constexpr std::size_t kProbeBytes = 4096;

struct FolderFile {
  std::string entry_name;
  fs::path path;
};

bool any_component_builtin(const fs::path& path) {
  return std::any_of(path.begin(), path.end(),
                     [](const fs::path& part) { return env::is_builtin_extension(part); });
}

std::string entry_name(std::string_view folder_name, const fs::path& relative) {
  std::string rel = path_to_utf8(relative);
  std::replace(rel.begin(), rel.end(), '\\', kEntrySeparator);
  std::string name(folder_name);
  name += kEntrySeparator;
  return name + rel;
}

// Depth first, in the order the file system lists each folder. Unreadable
// entries are passed over; links to folders (junctions too) are not entered,
// and nothing below a built-in extension's folder is archived.
std::vector<FolderFile> list_folder(const fs::path& source, std::string_view folder_name) {
  std::vector<FolderFile> files;
  std::error_code ec;
  if (!fs::exists(source, ec) || any_component_builtin(source)) return files;
  platform::walk_tree(source, [&](const platform::TreeEntry& e) {
    const fs::path name(e.name);
    if (env::is_builtin_extension(name)) return false;
    if (e.kind == platform::EntryKind::folder) return true;
    fs::path relative = e.folder / name;
    fs::path path = source / relative;
    // A link that leads to a file is archived as that file.
    if (e.kind == platform::EntryKind::file ||
        (e.kind == platform::EntryKind::link && platform::leads_to_file(path))) {
      files.push_back({entry_name(folder_name, relative), std::move(path)});
    }
    return false;
  });
  return files;
}

// Reads the file as it is now, including growth since its size was taken.
Result<std::vector<std::byte>> read_file_bytes(const fs::path& path) {
  auto file = platform::File::open_read(path);
  if (!file) return fail(file.error());
  auto size = file->size();
  if (!size) return fail(size.error());
  std::vector<std::byte> data(*size);
  std::size_t done = 0;
  while (done < data.size()) {
    auto n = file->read_at(done, std::span(data).subspan(done));
    if (!n) return fail(n.error());
    if (*n == 0) break;
    done += *n;
  }
  data.resize(done);
  std::byte probe[kProbeBytes];
  for (;;) {
    auto n = file->read_at(data.size(), probe);
    if (!n) return fail(n.error());
    if (*n == 0) break;
    data.insert(data.end(), probe, probe + *n);
  }
  return data;
}

// Reads the listed files in order on a thread of its own, so that the next
// files are in memory while the writer compresses the current ones.
class ReadAhead {
 public:
  explicit ReadAhead(const std::vector<FolderFile>& files)
      : files_(files), thread_([this] { run(); }) {}

  ~ReadAhead() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  /// The next file's bytes or the system's error text, in list order.
  Result<std::vector<std::byte>> next() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !ready_.empty(); });
    auto item = std::move(ready_.front());
    ready_.pop_front();
    if (item) ready_bytes_ -= item->size();
    lock.unlock();
    changed_.notify_all();
    return item;
  }

 private:
  void run() {
    for (const FolderFile& file : files_) {
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return stop_ || ready_bytes_ < kReadAheadBytes; });
        if (stop_) return;
      }
      auto bytes = read_file_bytes(file.path);
      {
        std::lock_guard lock(mutex_);
        if (bytes) ready_bytes_ += bytes->size();
        ready_.push_back(std::move(bytes));
      }
      changed_.notify_all();
    }
  }

  const std::vector<FolderFile>& files_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Result<std::vector<std::byte>>> ready_;
  std::size_t ready_bytes_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

Status add_json_entry(zip::Writer& writer, std::string_view name, const Json& value,
                      const zip::EntryOptions& options) {
  if (auto started = writer.start_entry(name, options); !started) return started;
  const std::string text = write_json(value);
  return writer.write(std::as_bytes(std::span(text)));
}

}  // namespace

Status add_folder_to_archive(zip::Writer& writer, const fs::path& source,
                             std::string_view folder_name, const zip::EntryOptions& options,
                             const ProgressFn& progress, BackupProgress* done) {
  const std::vector<FolderFile> files = list_folder(source, folder_name);
  if (files.empty()) return {};
  BackupProgress own;
  BackupProgress& counts = done != nullptr ? *done : own;
  ReadAhead reader(files);
  for (const FolderFile& file : files) {
    auto bytes = reader.next();
    if (!bytes) {
      // The entry exists before its file is opened: a file that can't be read
      // leaves its entry behind, empty, as the archive's last one.
      if (auto started = writer.start_entry(file.entry_name, options); !started) return started;
      return fail(std::move(bytes.error()));
    }
    const std::size_t size = bytes->size();
    if (auto added = writer.add_entry(file.entry_name, std::move(*bytes), options); !added) {
      return added;
    }
    ++counts.files;
    counts.bytes += size;
    if (progress) progress(counts);
  }
  return {};
}

Result<std::string> create_backup(const BackupRequest& request, const ProgressFn& progress) {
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
  auto add_folder = [&](std::string_view name) {
    return add_folder_to_archive(writer, *roaming / name, name, options, progress, &done);
  };
  if (request.plugins) {
    if (auto s = add_folder(kPluginsFolder); !s) return fail(std::move(s.error()));
  }
  if (request.env) {
    if (auto s = add_folder(kTemplatesFolder); !s) return fail(std::move(s.error()));
    if (auto s = add_folder(kStylesFolder); !s) return fail(std::move(s.error()));
  }

  if (auto s = writer.finish(); !s) return fail(std::string(kFinishFailed) + s.error());
  return std::string(kBackupDone);
}

}  // namespace vedo::archive
