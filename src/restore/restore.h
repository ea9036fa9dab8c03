// `execute_restore`: puts a backup archive into one installed SketchUp version.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"
#include "restore/legacy.h"
#include "restore/progress.h"

namespace vedo::restore {

/// Restores `archive` into `su_version`: a legacy archive (one with
/// "metadata.json") through restore_legacy with `package`; a current one by
/// replacing Plugins, Templates and Styles as asked and allowed by its
/// manifest, then writing the merged preference files. Gives the completion
/// message or the first failure's message; folders replaced before a failure
/// stay replaced, the preference files are then untouched.
Result<std::string> execute_restore(const std::filesystem::path& archive,
                                    std::string_view su_version, bool restore_plugins,
                                    bool restore_shortcuts, bool restore_env,
                                    const LegacyPackage& package,
                                    const RestoreProgressFn& progress = {});

/// Brings Plugins, Templates and Styles of every installed version back to
/// whole folders (the former or the complete new one) after a restore that
/// was interrupted. Problems are ignored; the next restore reports them.
void recover_interrupted_restores();

/// From now on, a restore answers as soon as the new folders are in place and
/// deletes the former ones on a thread of their own afterwards. For a process
/// that outlives its restores (the window); if it ends first, the next start's
/// recovery deletes what is left. A later restore of the same folder waits
/// for the deletion before it starts. `false` turns it off again.
void delete_former_folders_after_answer(bool on = true);

/// Waits until every deletion started after an answer has ended.
void wait_for_former_folder_deletions();

/// "DefaultTemplate" and the last two characters of the version (all of it
/// when shorter).
std::string default_template_member(std::string_view su_version);

}  // namespace vedo::restore
