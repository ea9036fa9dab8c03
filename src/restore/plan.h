// What a restore would do, worked out without changing anything: per folder the
// files added, replaced and removed, the preference sections replaced, and what
// would make the restore go wrong.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace vedo::restore {

/// How many names are listed per kind of change; the counts cover all of them.
inline constexpr std::size_t kPlanListedNames = 5;

struct FileChanges {
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
  /// The first names in byte order, relative to the folder, "/" separated.
  std::vector<std::string> first;
};

struct FolderPlan {
  /// "Plugins", "Templates" or "Styles".
  std::string name;
  FileChanges added, replaced, removed;
  /// Built-in extensions at the top of the target's Plugins folder, which the
  /// restore keeps as they are.
  std::vector<std::string> kept_builtin;
};

struct PreferenceSection {
  /// "PrivatePreferences.json" or "SharedPreferences.json".
  std::string file;
  /// Member names from the top of the document, joined with "/".
  std::string section;
};

struct PlanWarning {
  /// "newer_archive", "unreadable_preferences", "sketchup_running",
  /// "sketchup_check_failed", "legacy_archive", or one of the problems that
  /// stop a restore (RestoreProblem: "unsafe_entry", "unreadable_entry",
  /// "preferences_too_large", "no_space", "leftover").
  std::string kind;
  /// The same in Chinese, for the user.
  std::string message;
  /// For "leftover": the folder in the way, for the page to open.
  std::string path;
};

struct RestorePlan {
  /// "v2" or "v1", as read_backup_info says.
  std::string engine;
  /// The SketchUp version the archive was made from; empty when it doesn't say.
  std::string archive_su_version;
  std::string su_version;
  std::vector<FolderPlan> folders;
  std::vector<PreferenceSection> preference_sections;
  std::vector<PlanWarning> warnings;
};

struct PlanRequest {
  std::filesystem::path archive;
  std::string su_version;
  bool plugins = true;
  bool shortcuts = true;
  bool env = true;
};

/// Compares the archive's folders with the target version's folders and reads
/// the target's preference files the way the restore would, writing nothing.
/// Fails only when the target version isn't installed, its folders can't be
/// located or the archive can't be read; everything that would make the
/// restore itself fail is a warning, worked out by the restore's own
/// plan_current_restore.
Result<RestorePlan> plan_restore(const PlanRequest& request);

/// One JSON object, member names as in the records above.
Json to_json(const RestorePlan& plan);

}  // namespace vedo::restore
