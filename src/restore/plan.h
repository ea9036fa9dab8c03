// What a restore would do, worked out without changing anything: per folder the
// files added, replaced and removed, the preference sections replaced, and what
// would make the restore go wrong.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "restore/restore_work.h"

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

/// One chosen item of the archive against the target's item of the same id.
struct ExtensionComparison {
  std::string id, name;
  /// "extension", "script" or "other".
  std::string kind;
  std::optional<std::string> version;
  /// The target's item's version; none when it has no such item or doesn't say.
  std::optional<std::string> target_version;
  /// "new" (no item of that id in the target), or env::compare_versions of
  /// the archive's version against the target's.
  std::string comparison;
  bool native = false;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

/// A target item the restore removes.
struct RemovedExtension {
  std::string id, name;
  std::optional<std::string> version;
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
  bool keep_other_extensions = false;
  /// The archive's items the restore puts in; empty when Plugins isn't
  /// restored or the archive is a legacy one.
  std::vector<ExtensionComparison> extensions;
  /// Replace mode: the target's selectable items not among them.
  std::vector<RemovedExtension> removed_extensions;
};

struct PlanRequest {
  std::filesystem::path archive;
  std::string su_version;
  bool plugins = true;
  bool shortcuts = true;
  bool env = true;
  ExtensionChoice extensions;
};

/// The Ruby of a SketchUp version ("2024", "24", "SketchUp 2019"): "2.2" for
/// 2017–2018, "2.5" for 2019–2020, "2.7" for 2021–2023, "3.2" from 2024 on;
/// none for earlier or unreadable versions.
std::optional<std::string_view> ruby_generation(std::string_view su_version);

/// Compares the archive's folders with the target version's folders and reads
/// the target's preference files the way the restore would, writing nothing.
/// Fails only when the target version isn't installed, its folders can't be
/// located, the archive can't be read, or the choice of extensions can't be
/// made (an unknown id; any choice of a legacy archive); everything that would make the
/// restore itself fail is a warning, worked out by the restore's own
/// plan_current_restore.
Result<RestorePlan> plan_restore(const PlanRequest& request);

/// One JSON object, member names as in the records above.
Json to_json(const RestorePlan& plan);

}  // namespace vedo::restore
