#include "restore/isolation.h"

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "archive/format.h"
#include "core/background.h"
#include "core/text.h"
#include "environment/inventory.h"
#include "environment/version_lock.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/tree_walk.h"
#include "restore/messages.h"

namespace vedo::restore {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kCopyBuffer = 256 * 1024;

// Whether anything (a folder, a file, a dangling link) stands at `path`.
bool present(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// Restores that answered and are still deleting their former folders, by
// data folder. The threads are declared last, so they are stopped and joined
// while the rest is still there.
struct LaterDeletions {
  std::mutex mutex;
  std::condition_variable ended;
  std::multiset<fs::path> running;
  bool enabled = false;
  Background threads;
};

LaterDeletions& later_deletions() {
  static LaterDeletions state;
  return state;
}

// A restore of this process waits for its own deletion there rather than
// finding the version locked by it.
void wait_for_deletion_of(const fs::path& data_folder) {
  auto& later = later_deletions();
  std::unique_lock lock(later.mutex);
  later.ended.wait(lock, [&] { return !later.running.contains(data_folder); });
}

// The former folders go, with the lock held to the end; if the process ends
// first, the journal (stage done) has the next start finish it.
void clean_up_holding(Journal journal, platform::FileLock lock) {
  auto& later = later_deletions();
  {
    std::lock_guard guard(later.mutex);
    if (!later.enabled) {
      (void)clean_up(journal);
      return;
    }
    later.running.insert(journal.data_folder);
  }
  later.threads.start(
      [journal = std::move(journal), lock = std::move(lock)](std::stop_token stop) mutable {
        (void)clean_up(journal, stop);
        const fs::path folder = journal.data_folder;
        { auto released = std::move(lock); }
        auto& state = later_deletions();
        std::lock_guard done(state.mutex);
        state.running.erase(state.running.find(folder));
        state.ended.notify_all();
      });
}

std::string isolation_failed(std::string_view folder, std::string_view error) {
  return "隔离旧 " + std::string(folder) + " 文件夹失败: " + std::string(error);
}

std::string swap_failed(std::string_view folder, std::string_view error) {
  return "启用新 " + std::string(folder) + " 文件夹失败: " + std::string(error);
}

std::string with_outcome(std::string message, std::string_view outcome) {
  return message + std::string(outcome);
}

Status copy_file(const fs::path& from, const fs::path& to, const platform::Durability& durability) {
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
  return durability.file_written(std::move(*out));
}

}  // namespace

Status copy_tree(const fs::path& from, const fs::path& to,
                 const platform::Durability& durability) {
  auto copy_one = [&durability](const fs::path& source, const fs::path& destination,
                                fs::file_status status) -> Status {
    std::error_code ec;
    if (fs::is_symlink(status)) {
      fs::copy_symlink(source, destination, ec);
      if (ec) return fail(platform::system_error_text(ec));
      return {};
    }
    if (fs::is_directory(status)) return platform::make_directories(destination);
    if (fs::is_regular_file(status)) return copy_file(source, destination, durability);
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

namespace {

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
Status carry_builtin_extensions(const fs::path& current, const fs::path& staged,
                                const platform::Durability& durability) {
  std::error_code ec;
  for (const auto& path : builtin_entries(staged, ec)) {
    if (auto removed = platform::remove_tree(path); !removed) {
      return fail(failure_text(kCarryBuiltinFailed, removed.error()));
    }
  }
  const auto own = builtin_entries(current, ec);
  if (ec) return fail(failure_text(kCarryBuiltinFailed, platform::system_error_text(ec)));
  for (const auto& path : own) {
    if (auto copied = copy_tree(path, staged / path.filename(), durability); !copied) {
      return fail(failure_text(kCarryBuiltinFailed, copied.error()));
    }
  }
  return {};
}

// Nothing has changed yet: the staging folders go with the journal.
std::string abandon(const Journal& journal, std::string message) {
  (void)roll_back(journal);
  return with_outcome(std::move(message), kNothingChanged);
}

// Something may have changed: everything is put back, or the journal stays
// for the next start.
std::string undo(const Journal& journal, std::string message) {
  if (auto back = roll_back(journal); !back) {
    return with_outcome(std::move(message), kRollbackIncomplete) + back.error();
  }
  return with_outcome(std::move(message), kRolledBack);
}

}  // namespace

Result<RestoreSession> RestoreSession::begin(const fs::path& data_folder) {
  wait_for_deletion_of(data_folder);
  auto lock = env::lock_version_folder(data_folder, platform::FileLock::Mode::exclusive);
  if (!lock) return fail(lock.error());
  if (auto recovered = recover_from_journal(data_folder); !recovered) {
    return fail(recovered.error());
  }
  return RestoreSession(data_folder, std::move(*lock));
}

std::string leftover_message(const fs::path& leftover, const fs::path& target) {
  return std::string(kLeftoverFound) + path_to_utf8(leftover) + std::string(kLeftoverAdvice) +
         path_to_utf8(target) + std::string(kLeftoverAdviceEnd);
}

std::vector<fs::path> unclaimed_leftovers(const fs::path& data_folder, std::string_view folder) {
  std::vector<fs::path> found;
  for (const auto& path : {isolation_folder(data_folder, folder), staging_root(data_folder, folder)}) {
    if (present(path)) found.push_back(path);
  }
  return found;
}

Status replace_together(RestoreSession session, std::vector<FolderReplacement> folders,
                        std::vector<FileReplacement> files) {
  const fs::path& data = session.data_folder_;
  Journal journal;
  journal.data_folder = data;
  journal.stage = std::string(kStageStaging);
  // Whatever stands at the names this run needs was left by someone else:
  // it may hold the user's only copy of a folder, so it is shown, not used.
  for (const auto& folder : folders) {
    if (const auto found = unclaimed_leftovers(data, folder.name); !found.empty()) {
      return fail(with_outcome(leftover_message(found.front(), data / utf8_to_path(folder.name)),
                               kNothingChanged));
    }
    journal.folders.push_back({folder.name, present(data / utf8_to_path(folder.name))});
  }
  for (const auto& file : files) journal.files.push_back({file.file, std::nullopt});
  if (auto written = write_journal(journal); !written) {
    return fail(with_outcome(written.error(), kNothingChanged));
  }

  // Every new folder, whole and on disk, before anything the user sees moves.
  auto durability = platform::Durability::start(data);
  if (!durability) {
    return fail(abandon(journal, failure_text(kStagingFailed, durability.error())));
  }
  // A run given up closes its files before the staged folders are deleted.
  const auto give_up = [&](std::string message) {
    durability->cancel();
    return abandon(journal, std::move(message));
  };
  for (const auto& folder : folders) {
    const fs::path staging = staging_root(data, folder.name);
    const fs::path staged = staging / utf8_to_path(folder.name);
    // An archive without entries for the folder still leaves an empty folder.
    if (auto made = platform::make_directories(staged); !made) {
      return fail(give_up(failure_text(kStagingFailed, made.error())));
    }
    if (auto filled = folder.fill(staging, *durability); !filled) {
      return fail(give_up(filled.error()));
    }
    if (folder.name == archive::kPluginsFolder) {
      if (auto carried =
              carry_builtin_extensions(data / utf8_to_path(folder.name), staged, *durability);
          !carried) {
        return fail(give_up(carried.error()));
      }
    }
  }
  if (auto flushed = durability->finish(); !flushed) {
    return fail(abandon(journal, failure_text(kStagingFailed, flushed.error())));
  }
  // The former content of each file, kept until the restore is done.
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!present(files[i].file)) continue;
    auto former = platform::read_whole_file(files[i].file);
    if (!former) return fail(abandon(journal, failure_text(files[i].write_failed, former.error())));
    auto saved = saved_file(data, i);
    if (!saved) return fail(abandon(journal, failure_text(kJournalFailed, saved.error())));
    if (auto kept = platform::replace_file_contents(*saved, std::as_bytes(std::span(*former)));
        !kept) {
      return fail(abandon(journal, failure_text(kJournalFailed, kept.error())));
    }
    journal.files[i].saved = *saved;
  }
  journal.stage = std::string(kStageSwapping);
  if (auto written = write_journal(journal); !written) {
    journal.stage = std::string(kStageStaging);
    return fail(abandon(journal, written.error()));
  }

  // From here on only renames and the files' own replacements remain.
  for (const auto& folder : journal.folders) {
    const fs::path target = data / utf8_to_path(folder.name);
    if (folder.had_target) {
      if (auto moved = platform::rename_path(target, isolation_folder(data, folder.name)); !moved) {
        return fail(undo(journal, isolation_failed(folder.name, moved.error())));
      }
    }
    if (auto moved =
            platform::rename_path(staging_root(data, folder.name) / utf8_to_path(folder.name), target);
        !moved) {
      return fail(undo(journal, swap_failed(folder.name, moved.error())));
    }
  }
  platform::flush_folder(data);
  for (const auto& file : files) {
    if (auto written = platform::replace_file_contents(file.file, std::as_bytes(std::span(file.text)));
        !written) {
      return fail(undo(journal, failure_text(file.write_failed, written.error())));
    }
  }
  journal.stage = std::string(kStageDone);
  if (auto written = write_journal(journal); !written) {
    journal.stage = std::string(kStageSwapping);
    return fail(undo(journal, written.error()));
  }
  clean_up_holding(std::move(journal), std::move(*session.lock_));
  return {};
}

Status replace_folder(const fs::path& data_folder, std::string_view folder,
                      const FolderFill& fill) {
  auto session = RestoreSession::begin(data_folder);
  if (!session) return fail(session.error());
  return replace_together(std::move(*session), {{std::string(folder), fill}}, {});
}

void recover_interrupted_restores() {
  for (const auto& data_folder : journaled_data_folders()) {
    // Busy means a restore of it is running: its journal is not a leftover.
    auto lock = env::lock_version_folder(data_folder, platform::FileLock::Mode::exclusive);
    if (!lock) continue;
    (void)recover_from_journal(data_folder);
  }
  remove_unfinished_journals();
}

void delete_former_folders_after_answer(bool on) {
  auto& later = later_deletions();
  std::lock_guard lock(later.mutex);
  later.enabled = on;
}

void wait_for_former_folder_deletions() { later_deletions().threads.wait(); }

void stop_former_folder_deletions() { later_deletions().threads.stop(); }

}  // namespace vedo::restore
