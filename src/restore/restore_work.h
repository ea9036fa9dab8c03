// What a restore of a current archive will do, worked out once from the
// archive's directory, its manifest and payloads and the target's preference
// files, before anything changes: per folder where every entry lands, the
// progress totals, the preference files to write (merged in memory, their
// texts ready) and everything that would make the restore fail. The restore
// carries it out; the dry run shows it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/progress.h"
#include "core/result.h"
#include "environment/extensions.h"
#include "restore/extract.h"
#include "restore/isolation.h"
#include "zip/reader.h"

namespace vedo::restore {

/// Which of the archive's Plugins items a restore puts in, and what becomes
/// of the target's own.
struct ExtensionChoice {
  /// Ids of the archive's items (env::catalogue_archive); none means all.
  std::optional<std::vector<std::string>> ids;
  /// The target's items stay; each chosen item replaces the target's item of
  /// the same id whole. Otherwise the Plugins folder is replaced.
  bool keep_others = false;

  /// Neither a selection nor keep_others: the restore of old.
  bool whole() const { return !ids && !keep_others; }
};

struct RestoreRequest {
  std::string su_version;
  bool plugins = true;
  bool shortcuts = true;
  bool env = true;
  ExtensionChoice extensions;
  /// Work out the items and the target's (RestoreWork::extensions) even for
  /// a whole restore, as the dry run shows them.
  bool compare_extensions = false;
};

struct FolderWork {
  /// "Plugins", "Templates" or "Styles".
  std::string name;
  /// Below the folder's staging root.
  EntryPlan entries;
  /// Names directly in the target's folder that the new one takes over as
  /// they are (the target's kept items), copied in after the entries.
  std::vector<std::filesystem::path> carried;
};

/// The Plugins items of a restore.
struct ExtensionWork {
  bool keep_others = false;
  /// The archive's items restored, in catalogue order.
  env::ExtensionCatalogue chosen;
  /// The target's items before the restore.
  env::ExtensionCatalogue target;
  /// The target's selectable items the restore removes (replace mode only).
  env::ExtensionCatalogue removed;
};

/// Why the restore can't go ahead; the dry run shows each as a warning.
struct RestoreProblem {
  /// "unsafe_entry", "unreadable_entry", "unreadable_preferences",
  /// "preferences_too_large", "no_space", "leftover", "unknown_extension"
  /// (an id of the selection names no item of the archive) or
  /// "extensions_of_legacy" (a selection asked of a legacy archive).
  std::string kind;
  std::string message;
  /// For "leftover": the folder in the way.
  std::filesystem::path path;
};

/// A preference section the restore replaces.
struct SectionChange {
  std::string file;
  /// Member names from the top of the document, joined with "/".
  std::string section;
};

struct RestoreWork {
  /// The SketchUp version the archive was made from; empty when it doesn't say.
  std::string archive_su_version;
  std::vector<FolderWork> folders;
  std::vector<FileReplacement> files;
  std::vector<SectionChange> sections;
  Progress totals;
  std::vector<RestoreProblem> problems;
  /// When Plugins is restored with a choice of items, or compare_extensions.
  std::optional<ExtensionWork> extensions;
};

/// Fails when `choice` asks anything of a legacy archive, which restores its
/// Plugins folder only whole: "旧版档案只能整体恢复插件…".
Status check_legacy_choice(const ExtensionChoice& choice);

/// Works out the restore of the current archive in `reader` into the version
/// with data folders `roaming` and `local`. Problems are collected, not
/// failed on, so that the dry run can show them all.
RestoreWork plan_current_restore(const zip::Reader& reader, const std::filesystem::path& roaming,
                                 const std::filesystem::path& local, const RestoreRequest& request);

/// "DefaultTemplate" and the last two characters of the version (all of it
/// when shorter).
std::string default_template_member(std::string_view su_version);

/// The size a JSON value takes in the system's text form, counted up to a
/// little past `limit` and no further.
std::uint64_t json_text_size(const Json& value, std::uint64_t limit);

}  // namespace vedo::restore
