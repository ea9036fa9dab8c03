/*
 * Keeps the on-disk record of a folder replacement, and undoes or finishes that replacement from
 * it after an interruption. The record travels as JSON: write_journal stores it, read_journal
 * checks it strictly, and recover_from_journal picks clean_up or roll_back by its stage. Both end
 * by deleting the saved copies and then the journal, so a step that fails earlier leaves the
 * journal in place. Nothing is held in memory between calls; file names are derived from the data
 * folder's key. Apart from remove_unfinished_journals, the functions here take no lock, so whoever
 * changes folders through them must hold it already.
 */
#include "restore/journal.h"

#include <span>

#include "core/json.h"
#include "core/text.h"
#include "environment/version_lock.h"
#include "platform/file.h"
#include "restore/messages.h"

namespace vedo::restore {
namespace {

namespace fs = std::filesystem;

// A journal stores only folder names, never these suffixes. Changing one would make recovery look
// in the wrong place for folders that an earlier run left behind.
constexpr std::string_view kIsolationSuffix = "_vyrbak_temp";
constexpr std::string_view kStagingSuffix = "_vyrbak_new";
constexpr std::string_view kJournalExtension = ".journal";

// Looks at the entry itself and not through it, so a link whose target is gone still counts as
// present.
bool present(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// Turns a missing per-user folder into an error for callers that need a path. The two directory
// scans below ask env directly, because for them no folder just means nothing to do.
Result<fs::path> journal_folder() {
  const auto folder = env::restore_journal_folder();
  if (!folder) return fail(std::string(env::kNoToolFolder));
  return *folder;
}

// A null "saved" is meaningful: it records that no file stood there, and roll_back then deletes
// the file instead of rewriting it.
Json to_json(const Journal& journal) {
  Json folders = Json::array();
  for (const auto& f : journal.folders) {
    folders.push_back(Json{{"name", f.name}, {"had_target", f.had_target}});
  }
  Json files = Json::array();
  for (const auto& f : journal.files) {
    files.push_back(Json{{"file", path_to_utf8(f.file)},
                         {"saved", f.saved ? Json(path_to_utf8(*f.saved)) : Json(nullptr)}});
  }
  return Json{{"data_folder", path_to_utf8(journal.data_folder)},
              {"stage", journal.stage},
              {"folders", std::move(folders)},
              {"files", std::move(files)}};
}

// All or nothing: a missing key or a wrong type throws and ends as nullopt, so no caller ever sees
// a half-filled journal. A folder named "Plugins" passes, while "a/b", "C:x" and ".." reject the
// whole journal.
std::optional<Journal> from_json(const Json& json) {
  Journal journal;
  try {
    journal.data_folder = utf8_to_path(json.at("data_folder").get<std::string>());
    journal.stage = json.at("stage").get<std::string>();
    for (const auto& f : json.at("folders")) {
      const std::string name = f.at("name").get<std::string>();
      // Only the names a restore replaces, so that a damaged journal can never
      // point recovery at another folder.
      if (name.empty() || name.find_first_of("/\\:") != std::string::npos || name == "." ||
          name == "..") {
        return std::nullopt;
      }
      journal.folders.push_back({name, f.at("had_target").get<bool>()});
    }
    for (const auto& f : json.at("files")) {
      Journal::File file{utf8_to_path(f.at("file").get<std::string>()), std::nullopt};
      if (!f.at("saved").is_null()) file.saved = utf8_to_path(f.at("saved").get<std::string>());
      journal.files.push_back(std::move(file));
    }
  } catch (const Json::exception&) {
    return std::nullopt;
  }
  // An unknown stage has to be refused here, since recover_from_journal rolls back whatever is not
  // "done".
  if (journal.stage != kStageStaging && journal.stage != kStageSwapping &&
      journal.stage != kStageDone) {
    return std::nullopt;
  }
  return journal;
}

// The saved copies first: the journal goes only once nothing it names is
// left, so that nothing outlives the proof of what it is.
Status remove_journal_files(const Journal& journal, std::string_view failed) {
  // By number, not by what the journal says was saved: a run can end while
  // a copy is written, before the journal names it.
  for (std::size_t i = 0; i < journal.files.size(); ++i) {
    // With two files in the journal this visits <key>-0.saved and <key>-1.saved, including those
    // of files that had no former content, so remove_tree has to accept a path that does not
    // exist.
    auto saved = saved_file(journal.data_folder, i);
    if (!saved) return fail(failure_text(failed, saved.error()));
    platform::remove_stale_temporaries(*saved);
    if (auto removed = platform::remove_tree(*saved); !removed) {
      return fail(failure_text(failed, removed.error()));
    }
  }
  auto file = journal_file(journal.data_folder);
  if (!file) return fail(failure_text(failed, file.error()));
  if (auto removed = platform::remove_tree(*file); !removed) {
    return fail(failure_text(failed, removed.error()));
  }
  platform::remove_stale_temporaries(*file);
  platform::flush_folder(file->parent_path());
  return {};
}

// The one folder back as it was: the new one (wherever the swap got to) moves
// back below its staging folder, the former one back to its name.
Status put_back(const fs::path& data_folder, const Journal::Folder& folder) {
  const fs::path target = data_folder / utf8_to_path(folder.name);
  const fs::path staged = staging_root(data_folder, folder.name) / utf8_to_path(folder.name);
  const fs::path isolated = isolation_folder(data_folder, folder.name);
  if (!present(staged) && present(target)) {
    if (auto moved = platform::rename_path(target, staged); !moved) return moved;
  }
  // If the run ended between the two renames of a swap, the new folder is still staged and the
  // name is free, so only this move is needed.
  if (present(isolated) && !present(target)) {
    if (auto moved = platform::rename_path(isolated, target); !moved) return moved;
  }
  return {};
}

}  // namespace

fs::path isolation_folder(const fs::path& data_folder, std::string_view folder) {
  return data_folder / utf8_to_path(std::string(folder) + std::string(kIsolationSuffix));
}

fs::path staging_root(const fs::path& data_folder, std::string_view folder) {
  return data_folder / utf8_to_path(std::string(folder) + std::string(kStagingSuffix));
}

// remove_unfinished_journals cuts the key back out of such names at the first "." or "-", so a key
// must contain neither.
Result<fs::path> journal_file(const fs::path& data_folder) {
  auto folder = journal_folder();
  if (!folder) return fail(folder.error());
  return *folder / utf8_to_path(env::data_folder_key(data_folder) + std::string(kJournalExtension));
}

Result<fs::path> saved_file(const fs::path& data_folder, std::size_t index) {
  auto folder = journal_folder();
  if (!folder) return fail(folder.error());
  return *folder /
         utf8_to_path(env::data_folder_key(data_folder) + "-" + std::to_string(index) + ".saved");
}

Status write_journal(const Journal& journal) {
  auto file = journal_file(journal.data_folder);
  if (!file) return fail(failure_text(kJournalFailed, file.error()));
  if (auto made = platform::make_directories(file->parent_path()); !made) {
    return fail(failure_text(kJournalFailed, made.error()));
  }
  const std::string text = write_json(to_json(journal));
  if (auto written = platform::replace_file_contents(*file, std::as_bytes(std::span(text)));
      !written) {
    return fail(failure_text(kJournalFailed, written.error()));
  }
  return {};
}

// Three outcomes: no file gives an empty optional, a valid journal is returned, and anything else
// is a failure. The stored data folder must equal the argument as spelled; the same folder written
// another way is refused.
Result<std::optional<Journal>> read_journal(const fs::path& data_folder) {
  auto file = journal_file(data_folder);
  if (!file) return fail(file.error());
  if (!present(*file)) return std::optional<Journal>();
  auto text = platform::read_whole_file(*file);
  if (!text) return fail(failure_text(kJournalUnreadable, text.error()));
  auto json = parse_json_strict(*text);
  std::optional<Journal> journal;
  if (json) journal = from_json(*json);
  // A journal is written whole by one rename, so a broken one was never ours
  // to act on: it is reported, not guessed at.
  if (!journal || journal->data_folder != data_folder) {
    return fail(failure_text(kJournalUnreadable, path_to_utf8(*file)));
  }
  return journal;
}

Status roll_back(const Journal& journal) {
  // While staging, the names still hold the former folders. put_back would take one whose
  // replacement is not yet staged for a new folder and move it into the staging folder, which is
  // deleted below.
  if (journal.stage != kStageStaging) {
    // In reverse: the last folder swapped is the first put back.
    for (auto it = journal.folders.rbegin(); it != journal.folders.rend(); ++it) {
      if (auto back = put_back(journal.data_folder, *it); !back) {
        return fail(failure_text(kRollbackFailed, back.error()));
      }
    }
    for (const auto& f : journal.files) {
      platform::remove_stale_temporaries(f.file);
      if (f.saved) {
        // A saved copy that cannot be read stops the rollback before the journal is removed.
        auto former = platform::read_whole_file(*f.saved);
        if (!former) return fail(failure_text(kRollbackFailed, former.error()));
        if (auto written = platform::replace_file_contents(f.file, std::as_bytes(std::span(*former)));
            !written) {
          return fail(failure_text(kRollbackFailed, written.error()));
        }
      } else if (present(f.file)) {
        if (auto removed = platform::remove_tree(f.file); !removed) {
          return fail(failure_text(kRollbackFailed, removed.error()));
        }
      }
    }
  }
  // Has to follow the loop above, because put_back moves the new folders back in here.
  for (const auto& folder : journal.folders) {
    if (auto removed = platform::remove_tree(staging_root(journal.data_folder, folder.name));
        !removed) {
      return fail(failure_text(kRollbackFailed, removed.error()));
    }
  }
  return remove_journal_files(journal, kRollbackFailed);
}

// `stop` reaches only the folder deletions, the long part; once they are through, the saved copies
// and the journal are removed without asking it again.
Status clean_up(const Journal& journal, std::stop_token stop) {
  for (const auto& folder : journal.folders) {
    for (const auto& path : {isolation_folder(journal.data_folder, folder.name),
                             staging_root(journal.data_folder, folder.name)}) {
      if (auto removed = platform::remove_tree(path, stop); !removed) {
        return fail(failure_text(kCleanUpFailed, removed.error()));
      }
    }
  }
  for (const auto& f : journal.files) platform::remove_stale_temporaries(f.file);
  return remove_journal_files(journal, kCleanUpFailed);
}

Status recover_from_journal(const fs::path& data_folder) {
  auto journal = read_journal(data_folder);
  if (!journal) return fail(journal.error());
  if (!*journal) return {};
  // Even if every folder was already swapped, a journal still at "swapping" is rolled back: only
  // "done" proves that the files were rewritten too.
  return (*journal)->stage == kStageDone ? clean_up(**journal) : roll_back(**journal);
}

void remove_unfinished_journals() {
  const auto folder = env::restore_journal_folder();
  if (!folder) return;
  std::error_code ec;
  // A folder that cannot be opened or read further ends the loop quietly.
  for (fs::directory_iterator it(*folder, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string name = path_to_utf8(it->path().filename());
    // For "ab12-0.saved" the key is "ab12". Names with neither character are not in this naming
    // scheme and are left alone, as are the journals themselves.
    const auto end = name.find_first_of(".-");
    if (end == std::string::npos || name.ends_with(kJournalExtension)) continue;
    const std::string key = name.substr(0, end);
    // Only what no journal names any more, and only while no restore of that
    // folder runs: it may be writing its journal right now.
    if (present(*folder / utf8_to_path(key + std::string(kJournalExtension)))) continue;
    // Held until the end of this pass, so it covers the deletion. If the lock is not obtained, the
    // entry stays for a later call.
    auto lock = env::lock_version_key(key, platform::FileLock::Mode::exclusive);
    if (!lock || !*lock) continue;
    (void)platform::remove_tree(it->path());
  }
}

// Journals that cannot be read or understood are skipped silently here; read_journal reports them
// when that folder is next handled. The paths come from the journals' contents, since the file
// names carry only the key.
std::vector<fs::path> journaled_data_folders() {
  std::vector<fs::path> found;
  const auto folder = env::restore_journal_folder();
  if (!folder) return found;
  std::error_code ec;
  for (fs::directory_iterator it(*folder, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    if (it->path().extension() != kJournalExtension) continue;
    auto text = platform::read_whole_file(it->path());
    if (!text) continue;
    auto json = parse_json_strict(*text);
    if (!json) continue;
    if (auto journal = from_json(*json)) found.push_back(journal->data_folder);
  }
  return found;
}

}  // namespace vedo::restore
