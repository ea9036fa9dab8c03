// `execute_restore`: puts a backup archive into one installed SketchUp version.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"
#include "restore/isolation.h"
#include "restore/legacy.h"
#include "restore/restore_work.h"
#include "restore/progress.h"

namespace vedo::restore {

/// Restores `archive` into `su_version`: a legacy archive (one with
/// "metadata.json") through restore_legacy with `package`; a current one by
/// replacing Plugins, Templates and Styles as asked and allowed by its
/// manifest and writing the merged preference files, all as one change
/// (replace_together). Holds the version's lock throughout. Refuses, before
/// any change, a version that is not installed and anything the restore's
/// work (plan_current_restore) finds wrong. Gives the completion message or
/// one failure message that says what became of the folders.
/// `extensions` chooses the archive's Plugins items and whether the target's
/// own stay (ExtensionChoice); the new Plugins folder is still built whole
/// beside the old one, the kept items copied into it, and swapped in with the
/// rest. An id that names no item of the archive refuses the restore before
/// any change; a legacy archive takes no choice (check_legacy_choice).
Result<std::string> execute_restore(const std::filesystem::path& archive,
                                    std::string_view su_version, bool restore_plugins,
                                    bool restore_shortcuts, bool restore_env,
                                    const LegacyPackage& package,
                                    const RestoreProgressFn& progress = {},
                                    const ExtensionChoice& extensions = {});

}  // namespace vedo::restore
