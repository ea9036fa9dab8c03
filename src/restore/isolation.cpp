#include "restore/isolation.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "archive/format.h"
#include "core/text.h"
#include "environment/inventory.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/tree_walk.h"
#include "restore/messages.h"
#include "restore/restore.h"

namespace vedo::restore {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kIsolationSuffix = "_vyrbak_temp";
constexpr std::string_view kStagingSuffix = "_vyrbak_new";
constexpr std::string_view kOutgoingSuffix = "_vyrbak_old";
constexpr std::size_t kCopyBuffer = 256 * 1024;

// Whether anything (a folder, a file, a dangling link) stands at `path`.
bool present(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

fs::path sibling(const fs::path& data_folder, std::string_view folder, std::string_view suffix) {
  return data_folder / utf8_to_path(std::string(folder) + std::string(suffix));
}

std::string isolation_failed(std::string_view folder, std::string_view error) {
  return "隔离旧 " + std::string(folder) + " 文件夹失败: " + std::string(error);
}

std::string swap_failed(std::string_view folder, std::string_view error) {
  return "启用新 " + std::string(folder) + " 文件夹失败: " + std::string(error);
}

// Outgoing folders are numbered when one that could not be deleted is still
// in the way: <folder>_vyrbak_old, <folder>_vyrbak_old-1, ...
bool is_outgoing_name(const fs::path& name, std::string_view folder) {
  const std::string base = std::string(folder) + std::string(kOutgoingSuffix);
  const std::string text = path_to_utf8(name);
  if (text == base) return true;
  if (!text.starts_with(base + "-") || text.size() == base.size() + 1) return false;
  return text.find_first_not_of("0123456789", base.size() + 1) == std::string::npos;
}

fs::path free_outgoing_name(const fs::path& data_folder, std::string_view folder) {
  fs::path name = sibling(data_folder, folder, kOutgoingSuffix);
  for (int n = 1; present(name); ++n) {
    name = sibling(data_folder, folder, std::string(kOutgoingSuffix) + "-" + std::to_string(n));
  }
  return name;
}

// Former folders being deleted after the answer, by `data_folder`/`folder`.
// Never destroyed: a deletion still running when the process ends must not
// find its lock gone.
struct LaterDeletions {
  std::mutex mutex;
  std::condition_variable ended;
  std::multiset<fs::path> running;
  bool enabled = false;
};

LaterDeletions& later_deletions() {
  static auto* state = new LaterDeletions;
  return *state;
}

// A restore of `target` must not start while its former folder is still being
// deleted: its recovery would delete the same tree at the same time.
void wait_for_deletion_of(const fs::path& target) {
  auto& later = later_deletions();
  std::unique_lock lock(later.mutex);
  later.ended.wait(lock, [&] { return !later.running.contains(target); });
}

void delete_outgoing(const fs::path& target, fs::path outgoing) {
  auto& later = later_deletions();
  {
    std::lock_guard lock(later.mutex);
    if (later.enabled) {
      later.running.insert(target);
      std::thread([target, outgoing = std::move(outgoing)] {
        (void)platform::remove_tree(outgoing);
        auto& state = later_deletions();
        std::lock_guard done(state.mutex);
        state.running.erase(state.running.find(target));
        state.ended.notify_all();
      }).detach();
      return;
    }
  }
  (void)platform::remove_tree(outgoing);
}

// Deletes what interrupted or finished runs left that nobody needs: the
// staging folder and outgoing folders. Problems are ignored; the next run
// tries again.
void remove_leftovers(const fs::path& data_folder, std::string_view folder) {
  (void)platform::remove_tree(staging_root(data_folder, folder));
  std::vector<fs::path> outgoing;
  std::error_code ec;
  for (fs::directory_iterator it(data_folder, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    if (is_outgoing_name(it->path().filename(), folder)) outgoing.push_back(it->path());
  }
  for (const auto& path : outgoing) (void)platform::remove_tree(path);
}

// Durable once the caller's FileSystemFlush has finished.
Status copy_file_durably(const fs::path& from, const fs::path& to) {
  auto in = platform::File::open_read(from);
  if (!in) return fail(in.error());
  auto out = platform::File::create(to);
  if (!out) return fail(out.error());
  std::vector<std::byte> buffer(kCopyBuffer);
  for (std::uint64_t offset = 0;;) {
    auto n = in->read_at(offset, buffer);
    if (!n) return fail(n.error());
    if (*n == 0) break;
    if (auto w = out->write_at(offset, std::span(buffer).first(*n)); !w) return w;
    offset += *n;
  }
  if constexpr (platform::kFlushEachFile) {
    if (auto f = out->flush(); !f) return f;
  }
  return out->close();
}

// Copies a file, a link or a whole folder; links are copied as links.
Status copy_tree(const fs::path& from, const fs::path& to) {
  auto copy_one = [](const fs::path& source, const fs::path& destination,
                     fs::file_status status) -> Status {
    std::error_code ec;
    if (fs::is_symlink(status)) {
      fs::copy_symlink(source, destination, ec);
      if (ec) return fail(platform::system_error_text(ec));
      return {};
    }
    if (fs::is_directory(status)) return platform::make_directories(destination);
    if (fs::is_regular_file(status)) return copy_file_durably(source, destination);
    return {};  // sockets, devices: nothing SketchUp ships
  };
  std::error_code ec;
  const auto top = fs::symlink_status(from, ec);
  if (ec) return fail(platform::system_error_text(ec));
  if (auto copied = copy_one(from, to, top); !copied) return copied;
  if (!fs::is_directory(top) || fs::is_symlink(top)) return {};
  for (fs::recursive_directory_iterator it(from, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const auto status = it->symlink_status(ec);
    if (ec) break;
    if (auto copied = copy_one(it->path(), to / it->path().lexically_relative(from), status);
        !copied) {
      return copied;
    }
  }
  if (ec) return fail(platform::system_error_text(ec));
  return {};
}

std::vector<fs::path> builtin_entries(const fs::path& folder, std::error_code& ec) {
  std::vector<fs::path> found;
  if (!present(folder)) return found;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    if (env::is_builtin_extension(it->path())) found.push_back(it->path());
  }
  return found;
}

// SketchUp's own extensions belong to the installed version, not to the
// archive: whatever the new folder brought under their names goes, and the
// version's own are copied in unchanged (copied, so that the former folder
// stays whole until the swap).
Status carry_builtin_extensions(const fs::path& current, const fs::path& staged) {
  std::error_code ec;
  for (const auto& path : builtin_entries(staged, ec)) {
    if (auto removed = platform::remove_tree(path); !removed) {
      return fail(failure_text(kCarryBuiltinFailed, removed.error()));
    }
  }
  const auto own = builtin_entries(current, ec);
  if (ec) return fail(failure_text(kCarryBuiltinFailed, platform::system_error_text(ec)));
  for (const auto& path : own) {
    if (auto copied = copy_tree(path, staged / path.filename()); !copied) {
      return fail(failure_text(kCarryBuiltinFailed, copied.error()));
    }
  }
  return {};
}

}  // namespace

fs::path isolation_folder(const fs::path& data_folder, std::string_view folder) {
  return sibling(data_folder, folder, kIsolationSuffix);
}

fs::path staging_root(const fs::path& data_folder, std::string_view folder) {
  return sibling(data_folder, folder, kStagingSuffix);
}

Status recover_folder(const fs::path& data_folder, std::string_view folder) {
  const fs::path target = data_folder / utf8_to_path(folder);
  const fs::path isolated = isolation_folder(data_folder, folder);
  const fs::path staging = staging_root(data_folder, folder);
  if (present(isolated)) {
    // The isolation folder only ever holds the whole former folder: it is
    // made by one rename and renamed away before it is deleted. The new
    // folder took the name when the staging folder is still there but empty
    // (it is deleted only after the former folder is gone); then the former
    // folder is let go. Otherwise the replacement did not finish and the
    // former folder goes back; whatever stands at the name is moved out of
    // the way, not deleted, until the former folder is back in place.
    const bool committed =
        present(target) && present(staging) && !present(staging / utf8_to_path(folder));
    if (committed) {
      if (auto moved = platform::rename_path(isolated, free_outgoing_name(data_folder, folder));
          !moved) {
        return fail(isolation_failed(folder, moved.error()));
      }
    } else {
      std::optional<fs::path> displaced;
      if (present(target)) {
        displaced = free_outgoing_name(data_folder, folder);
        if (auto moved = platform::rename_path(target, *displaced); !moved) {
          return fail(isolation_failed(folder, moved.error()));
        }
      }
      if (auto back = platform::rename_path(isolated, target); !back) {
        if (displaced) (void)platform::rename_path(*displaced, target);
        return fail(isolation_failed(folder, back.error()));
      }
    }
  }
  remove_leftovers(data_folder, folder);
  return {};
}

Status replace_folder(const fs::path& data_folder, std::string_view folder,
                      const std::function<Status(const fs::path&)>& fill) {
  const fs::path target = data_folder / utf8_to_path(folder);
  wait_for_deletion_of(target);
  if (auto recovered = recover_folder(data_folder, folder); !recovered) return recovered;
  const fs::path isolated = isolation_folder(data_folder, folder);
  const fs::path staging = staging_root(data_folder, folder);
  const fs::path staged = staging / utf8_to_path(folder);
  auto drop_staging = [&] { (void)platform::remove_tree(staging); };

  // An archive without entries for the folder still leaves an empty folder.
  if (auto made = platform::make_directories(staged); !made) {
    drop_staging();
    return fail(isolation_failed(folder, made.error()));
  }
  // Everything written below the staging folder reaches the disk before the
  // swap makes it visible, or a power cut could leave the new folder in place
  // with files missing their data.
  auto flush = platform::FileSystemFlush::start(staging);
  if (!flush) {
    drop_staging();
    return fail(isolation_failed(folder, flush.error()));
  }
  if (auto filled = fill(staging); !filled) {
    drop_staging();
    return filled;
  }
  if (folder == archive::kPluginsFolder) {
    if (auto carried = carry_builtin_extensions(target, staged); !carried) {
      drop_staging();
      return carried;
    }
  }
  if (auto flushed = flush->finish(); !flushed) {
    drop_staging();
    return fail(swap_failed(folder, flushed.error()));
  }

  // The swap: the former folder aside whole, the new one in its place.
  const bool had_target = present(target);
  if (had_target) {
    if (auto moved = platform::rename_path(target, isolated); !moved) {
      drop_staging();
      return fail(isolation_failed(folder, moved.error()));
    }
  }
  if (auto moved = platform::rename_path(staged, target); !moved) {
    if (had_target) (void)platform::rename_path(isolated, target);
    drop_staging();
    return fail(swap_failed(folder, moved.error()));
  }
  // Committed. The former folder leaves the isolation name before any of it
  // is deleted, so a half-deleted folder is never taken for the former one;
  // until it has left, the empty staging folder marks the swap as done.
  if (had_target) {
    const fs::path outgoing = free_outgoing_name(data_folder, folder);
    if (!platform::rename_path(isolated, outgoing)) return {};
    drop_staging();
    delete_outgoing(target, outgoing);
    return {};
  }
  drop_staging();
  return {};
}

void delete_former_folders_after_answer(bool on) {
  auto& later = later_deletions();
  std::lock_guard lock(later.mutex);
  later.enabled = on;
}

void wait_for_former_folder_deletions() {
  auto& later = later_deletions();
  std::unique_lock lock(later.mutex);
  later.ended.wait(lock, [&] { return later.running.empty(); });
}

}  // namespace vedo::restore
