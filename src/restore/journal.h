// The journal of a restore in progress: which folders of one data folder it
// replaces, which files it rewrites, and how far it got. It is the only proof
// that recovery acts on: folders beside the data folder that no journal names
// are never put back, deleted or merged into.
//
// Stages, each written durably before the step it announces:
//   staging   the new folders are being written below <folder>_vyrbak_new;
//             recovery deletes them.
//   swapping  everything new is complete, the former files are saved beside
//             the journal; folders are being swapped (the former one aside as
//             <folder>_vyrbak_temp) and files rewritten. Recovery puts every
//             folder and file back as it was.
//   done      everything new is in place; recovery deletes the former folders
//             and the saved files.
#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace vedo::restore {

struct Journal {
  std::filesystem::path data_folder;
  std::string stage;
  struct Folder {
    std::string name;
    /// Whether a former folder stood at the name (it is then kept aside).
    bool had_target = false;
  };
  std::vector<Folder> folders;
  struct File {
    std::filesystem::path file;
    /// The copy of the former content; none when no file stood there.
    std::optional<std::filesystem::path> saved;
  };
  std::vector<File> files;
};

inline constexpr std::string_view kStageStaging = "staging";
inline constexpr std::string_view kStageSwapping = "swapping";
inline constexpr std::string_view kStageDone = "done";

/// `data_folder` / (`folder` + "_vyrbak_temp"): the former folder during the swap.
std::filesystem::path isolation_folder(const std::filesystem::path& data_folder,
                                       std::string_view folder);
/// `data_folder` / (`folder` + "_vyrbak_new"): below it, the new folder as `folder`.
std::filesystem::path staging_root(const std::filesystem::path& data_folder,
                                   std::string_view folder);

/// Where the journal of `data_folder` is kept. Failure: no per-user folder.
Result<std::filesystem::path> journal_file(const std::filesystem::path& data_folder);

/// Where the former content of the journal's `index`th file is saved.
Result<std::filesystem::path> saved_file(const std::filesystem::path& data_folder,
                                         std::size_t index);

/// Writes the journal durably, replacing the former one in one step.
Status write_journal(const Journal& journal);

/// The journal of `data_folder`; none when there is none. Failure: one that
/// can't be read or understood.
Result<std::optional<Journal>> read_journal(const std::filesystem::path& data_folder);

/// Puts every folder and file the journal names back as it was before the
/// restore, deletes the staging folders, then the saved copies and the
/// journal. On failure the journal stays, for the next try.
Status roll_back(const Journal& journal);

/// Deletes the former folders, the staging folders, the saved copies and the
/// journal of a restore that is done. On failure, or once `stop` is asked
/// (between two files), the journal stays for the next try.
Status clean_up(const Journal& journal, std::stop_token stop = {});

/// Acts on the journal of `data_folder`, if any: rolls back what did not
/// reach "done", cleans up what did. The caller holds the folder's lock.
Status recover_from_journal(const std::filesystem::path& data_folder);

/// Deletes what restores that ended before their journal was complete left in
/// the journal folder (a journal's or a saved copy's unfinished writes, saved
/// copies no journal names), skipping folders whose restore is running.
void remove_unfinished_journals();

/// The data folders that have a journal, for recovery at start.
std::vector<std::filesystem::path> journaled_data_folders();

}  // namespace vedo::restore
