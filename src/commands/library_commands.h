// The backup library's commands: its settings (with the scheduled automatic
// backup that follows them), the name proposed for a new archive, and the
// list of archives to restore from. Their rows are in the command table.
#pragma once

#include "commands/commands.h"

namespace vedo::commands {

/// {} → get_library_settings' answer: the five settings (libraryFolder,
/// keepAutoBackups, autoBackup, autoBackupInterval, autoBackupVersions),
/// defaultLibraryFolder (null when the system gives no documents folder),
/// scheduler ("schtasks", "systemd" or null) and schedulerNote (text or null).
Result<Job> prepare_get_library_settings(const Json& args, const CommandContext& context);

/// The five settings, all required → the same answer as get_library_settings.
/// Registers or removes the scheduled task first when the automatic backup
/// changes; nothing is saved when that fails.
Result<Job> prepare_set_library_settings(const Json& args, const CommandContext& context);

/// {"suVersion"} → the path of an unused archive name in the library folder
/// for this computer and this minute. Creates nothing.
Result<Job> prepare_propose_backup_path(const Json& args, const CommandContext& context);

/// {"recent": [paths] (optional)} → {"folder", "archives": [...]}
/// (archive::library_to_json), newest first. A missing folder lists nothing.
Result<Job> prepare_list_library(const Json& args, const CommandContext& context);

/// get_library_settings' answer, as vyr also prints it.
Json library_settings_answer();

}  // namespace vedo::commands
