// Replacing several subfolders of a data folder and rewriting its preference
// files as one change, so that an error, a kill or a power cut at any moment
// leaves either everything as it was or everything new. Every new folder is
// written and flushed below <folder>_vyrbak_new first; only then are the
// folders swapped (the former one kept aside as <folder>_vyrbak_temp) and the
// files rewritten, under a journal (restore/journal.h) that recovery follows.
// The whole run holds the version's lock, so no other restore, backup or
// recovery of that version runs meanwhile, in this process or another.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/file.h"
#include "platform/lock.h"
#include "restore/journal.h"

namespace vedo::restore {

/// Writes a folder whole below `staging_root`, each file in `durability`'s
/// run, which the replacement finishes before any swap.
using FolderFill = std::function<Status(const std::filesystem::path& staging_root,
                                        const platform::Durability& durability)>;

/// One folder of the data folder, written whole by `fill` into
/// staging_root / `name`.
struct FolderReplacement {
  std::string name;
  FolderFill fill;
};

/// One file rewritten whole with `text`; a failure names `write_failed`.
struct FileReplacement {
  std::filesystem::path file;
  std::string text;
  std::string write_failed;
};

/// The exclusive hold of one data folder for a restore.
class RestoreSession {
 public:
  /// Waits for this process's own deletion of former folders there, takes
  /// the version's lock without waiting (failure: another restore or a
  /// backup of the version is running) and puts right what an interrupted
  /// restore of it left, following its journal.
  static Result<RestoreSession> begin(const std::filesystem::path& data_folder);

  const std::filesystem::path& data_folder() const { return data_folder_; }

 private:
  friend Status replace_together(RestoreSession session, std::vector<FolderReplacement> folders,
                                 std::vector<FileReplacement> files);
  RestoreSession(std::filesystem::path data_folder, platform::FileLock lock)
      : data_folder_(std::move(data_folder)), lock_(std::move(lock)) {}
  std::filesystem::path data_folder_;
  std::optional<platform::FileLock> lock_;
};

/// Replaces `folders` and `files` of the session's data folder as one. A
/// staging or isolation folder that no journal claims stops it before any
/// change, naming the folder. A failure before the swap changes nothing
/// ("…；未做任何更改"); one during it puts everything back ("…；已回滚，未做
/// 任何更改"), or, when even that fails, leaves the journal for the next
/// start to finish. "Plugins" keeps the version's own built-in extensions.
/// The session's lock is held until the former folders are deleted.
Status replace_together(RestoreSession session, std::vector<FolderReplacement> folders,
                        std::vector<FileReplacement> files);

/// Replaces one folder of `data_folder` through `fill`, as replace_together.
Status replace_folder(const std::filesystem::path& data_folder, std::string_view folder,
                      const FolderFill& fill);

/// Copies the file, link or whole folder `from` to `to`, links as links, each
/// file in `durability`'s run.
Status copy_tree(const std::filesystem::path& from, const std::filesystem::path& to,
                 const platform::Durability& durability);

/// Follows the journal of every data folder whose restore was interrupted
/// (a version being restored right now by another process is left alone).
/// Problems are left for that folder's next restore to report.
void recover_interrupted_restores();

/// The folders beside `data_folder` that stand where a restore of `folder`
/// would stage or keep its former folder and that no journal claims.
std::vector<std::filesystem::path> unclaimed_leftovers(const std::filesystem::path& data_folder,
                                                       std::string_view folder);

/// "发现不属于任何进行中恢复的残留文件夹: <leftover>…" with what to do about it,
/// naming `target` as the folder to move files back to.
std::string leftover_message(const std::filesystem::path& leftover,
                             const std::filesystem::path& target);

/// From now on, a restore answers as soon as the new folders are in place and
/// deletes the former ones on a thread of its own afterwards, still holding
/// the version's lock. For a process that outlives its restores (the window);
/// if it ends first, the next start's recovery deletes what is left. `false`
/// turns it off again.
void delete_former_folders_after_answer(bool on = true);

/// Waits until every deletion started after an answer has ended.
void wait_for_former_folder_deletions();

/// Asks the deletions still running to end between two files and waits for
/// them (a moment); their journals stay, so the next start finishes them.
void stop_former_folder_deletions();

}  // namespace vedo::restore
