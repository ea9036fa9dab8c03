// What a restore of a current archive will do, worked out once from the
// archive's directory, its manifest and payloads and the target's preference
// files, before anything changes: per folder where every entry lands, the
// progress totals, the preference files to write (merged in memory, their
// texts ready) and everything that would make the restore fail. The restore
// carries it out; the dry run shows it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/progress.h"
#include "core/result.h"
#include "restore/extract.h"
#include "restore/isolation.h"
#include "zip/reader.h"

namespace vedo::restore {

struct RestoreRequest {
  std::string su_version;
  bool plugins = true;
  bool shortcuts = true;
  bool env = true;
};

struct FolderWork {
  /// "Plugins", "Templates" or "Styles".
  std::string name;
  /// Below the folder's staging root.
  EntryPlan entries;
};

/// Why the restore can't go ahead; the dry run shows each as a warning.
struct RestoreProblem {
  /// "unsafe_entry", "unreadable_entry", "unreadable_preferences",
  /// "preferences_too_large", "no_space" or "leftover".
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
};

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
