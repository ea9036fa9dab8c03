/*
 * Works out what a restore would change in one SketchUp version and turns the answer into JSON.
 * plan_restore looks up the version's folders, opens the archive and goes one of two ways: a
 * legacy archive gets a general warning and a check of the preference files, any other is handed
 * to plan_current_restore, whose folders are compared by name with the files on disk. A missing
 * version, an archive that can't be read or an unusable choice of extensions ends in an error,
 * while the other problems become warnings in the plan. The file comparison relies on both sides
 * naming files alike, relative to their folder and with "/" between the parts.
 */
#include "restore/plan.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <set>
#include <system_error>

#include "archive/format.h"
#include "core/text.h"
#include "environment/extensions.h"
#include "environment/inventory.h"
#include "environment/process_control.h"
#include "environment/versions.h"
#include "platform/file.h"
#include "platform/tree_walk.h"
#include "restore/entry_path.h"
#include "restore/extract.h"
#include "restore/messages.h"
#include "restore/prefs_file.h"
#include "restore/restore.h"
#include "restore/restore_work.h"
#include "zip/reader.h"

namespace vedo::restore {
namespace {

namespace fs = std::filesystem;

using SizeMap = std::map<std::string, std::uint64_t>;

// A missing document, a missing key and a value that isn't a string all give an empty text, which
// the version comparisons below take as unknown.
std::string text_at(const std::optional<Json>& doc, std::string_view pointer) {
  if (!doc) return {};
  const Json* value = json_at(*doc, pointer);
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

// Joins the parts with "/" on each platform, so that names from the disk equal those
// folder_relative_text makes for the archive.
std::string relative_text(const fs::path& relative) {
  std::string text;
  for (const auto& part : relative) {
    if (!text.empty()) text += '/';
    text += path_to_utf8(part);
  }
  return text;
}

// Every regular file below `folder`; top-level built-in extensions of Plugins
// are set aside, because the restore keeps them. Links are never entered, as
// the restore's own walk doesn't enter them either.
SizeMap files_on_disk(const fs::path& folder, bool plugins, std::vector<std::string>& kept) {
  SizeMap files;
  std::error_code ec;
  // A missing folder, or one that can't be examined, counts as empty; all incoming files then
  // appear as added.
  if (!fs::is_directory(folder, ec)) return files;
  platform::walk_tree(folder, [&](const platform::TreeEntry& entry) {
    const fs::path relative = entry.folder / fs::path(entry.name);
    if (plugins && entry.folder.empty() && env::is_builtin_extension(folder / relative)) {
      kept.push_back(relative_text(relative));
      // Returning false keeps the walk out of the extension, so its files never reach the map and
      // can't be counted as removed.
      return false;
    }
    // A link goes with the folder too (never what it leads to), so it counts.
    if (entry.kind == platform::EntryKind::file || entry.kind == platform::EntryKind::link) {
      files[relative_text(relative)] = entry.size;
    }
    return entry.kind == platform::EntryKind::folder;
  });
  // Sorted so that the list doesn't depend on the order of the walk.
  std::sort(kept.begin(), kept.end());
  return files;
}

// The count and the bytes cover all files, the names stop at kPlanListedNames. Callers go through
// sorted maps, so the names listed are the first in that order.
void count(FileChanges& changes, const std::string& name, std::uint64_t bytes) {
  ++changes.count;
  changes.bytes += bytes;
  if (changes.first.size() < kPlanListedNames) changes.first.push_back(name);
}

// `carried`: the item_id_key of the names directly in the target folder
// that the restore keeps as they are.
FolderPlan plan_folder(std::string_view name, const SizeMap& incoming, const fs::path& target,
                       const std::set<std::string>& carried) {
  FolderPlan plan;
  plan.name = std::string(name);
  const SizeMap existing =
      files_on_disk(target, name == archive::kPluginsFolder, plan.kept_builtin);
  // A file on both sides counts as replaced, even with equal content, since only names are
  // compared. Its bytes are those of the archive, while removed files count with their size on
  // disk.
  for (const auto& [file, size] : incoming) {
    count(existing.contains(file) ? plan.replaced : plan.added, file, size);
  }
  for (const auto& [file, size] : existing) {
    if (incoming.contains(file)) continue;
    // A file belongs to the item its first part names: "foo/lib/a.rb" is looked up as "foo". A
    // file directly in the folder has no "/", and substr then takes the whole name.
    if (!carried.empty() && carried.contains(env::item_id_key(file.substr(0, file.find('/'))))) {
      continue;
    }
    count(plan.removed, file, size);
  }
  return plan;
}

// The year of a version name: "2024", "24" (SketchUp's short form) or a text
// that holds either.
std::optional<unsigned long> version_year(std::string_view version) {
  // Skips to the first digit, so text before the year does no harm.
  const auto digit = std::find_if(version.begin(), version.end(),
                                  [](char c) { return c >= '0' && c <= '9'; });
  if (digit == version.end()) return std::nullopt;
  const std::string_view rest = version.substr(static_cast<std::size_t>(digit - version.begin()));
  unsigned long number = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), number);
  if (error != std::errc()) return std::nullopt;
  // One or two digits are the short form: "24" becomes 2024, while "2024" stays. A number too
  // large for the type was already turned away above.
  if (end - rest.data() <= 2) number += 2000;
  return number;
}

void compare_extensions(const ExtensionWork& work, RestorePlan& plan) {
  plan.keep_other_extensions = work.keep_others;
  std::map<std::string, const env::ExtensionItem*> target;
  // Points into work.target, which must outlive this map. If two items share a key, the first one
  // stays.
  for (const auto& item : work.target) target.try_emplace(env::item_id_key(item.id), &item);
  const auto from_ruby = ruby_generation(plan.archive_su_version);
  const auto to_ruby = ruby_generation(plan.su_version);
  for (const auto& item : work.chosen) {
    // The comparison starts as "new" and keeps that value when the target has no extension with
    // this key.
    ExtensionComparison c{item.id, item.name, std::string(env::kind_name(item.kind)),
                          item.version, std::nullopt, "new", item.native, item.files, item.bytes};
    const auto present = target.find(env::item_id_key(item.id));
    if (present != target.end()) {
      c.target_version = present->second->version;
      c.comparison = std::string(env::compare_versions(item.version, c.target_version));
    }
    const std::string label = std::string(kExtensionLabelBefore) + item.name +
                              std::string(kExtensionLabelAfter);
    // Both versions are dereferenced here, so "older" must come from two known versions.
    if (c.comparison == "older") {
      plan.warnings.push_back(
          {"older_extension",
           label + std::string(kOlderExtensionBefore) + *item.version +
               std::string(kOlderExtensionMiddle) + *c.target_version +
               std::string(kOlderExtensionAfter),
           {}});
    }
    // Compares Ruby generations, not years: from 2021 to 2023 is 2.7 on both sides and gives no
    // warning, from 2020 to 2021 is 2.5 against 2.7 and does. An unknown generation on either side
    // gives none.
    if (item.native && from_ruby && to_ruby && *from_ruby != *to_ruby) {
      plan.warnings.push_back(
          {"native_other_ruby",
           label + std::string(kNativeBefore) + plan.archive_su_version + "（Ruby " +
               std::string(*from_ruby) + "）" + std::string(kNativeMiddle) + plan.su_version +
               "（Ruby " + std::string(*to_ruby) + "）" + std::string(kNativeAfter),
           {}});
    }
    // `c` is moved from here, so what reads it has to come before.
    plan.extensions.push_back(std::move(c));
  }
  for (const auto& item : work.removed) {
    plan.removed_extensions.push_back({item.id, item.name, item.version});
  }
}

// An unknown version becomes null, which a reader can tell from an empty text.
Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

// The leading decimal number of a version string ("2024" of "2024 Beta").
std::optional<unsigned long> leading_number(std::string_view version) {
  // Unlike version_year, this needs the number at the very start and doesn't extend short forms:
  // "2024 Beta" gives 2024, "v2024" gives nothing.
  unsigned long number = 0;
  const auto [end, error] =
      std::from_chars(version.data(), version.data() + version.size(), number);
  if (error != std::errc() || end == version.data()) return std::nullopt;
  return number;
}

std::optional<PlanWarning> newer_archive(std::string_view from, std::string_view to) {
  const auto a = leading_number(from), b = leading_number(to);
  // Warns only when both numbers are known and the archive's is greater: 2024 into 2023 warns,
  // 2023 into 2023 or 2024 doesn't.
  if (!a || !b || *a <= *b) return std::nullopt;
  return PlanWarning{"newer_archive", "档案来自较新的 SketchUp " + std::string(from) +
                                          "，恢复到 SketchUp " + std::string(to) +
                                          " 后部分插件或设置可能无法使用",
                    {}};
}

// Loads both files just to see whether that works and drops the content. The caller must have made
// sure that both folders are known, as they are dereferenced at once. Each unreadable file gets
// its own warning.
void check_preference_files(const env::SuVersionDirs& dirs, RestorePlan& plan) {
  const std::pair<fs::path, std::pair<std::string_view, std::string_view>> files[] = {
      {*dirs.local / archive::kPrivatePreferencesFile, {kReadPrivateFailed, kParsePrivateFailed}},
      {*dirs.roaming / archive::kSharedPreferencesFile, {kReadSharedFailed, kParseSharedFailed}},
  };
  for (const auto& [file, texts] : files) {
    auto loaded = load_preference_file(file, texts.first, texts.second);
    if (!loaded) {
      plan.warnings.push_back(
          {"unreadable_preferences", failure_text(kUnreadablePrefs, loaded.error()), {}});
    }
  }
}

// Where an entry lands relative to its folder, "/" separated.
std::string folder_relative_text(const PlannedEntry& entry) {
  std::string text;
  bool first = true;
  // Leaves out the first part, the folder itself: "Plugins/foo/a.rb" becomes "foo/a.rb".
  for (const auto& part : std::filesystem::path(entry.destination)) {
    if (first) {
      first = false;
      continue;
    }
    if (!text.empty()) text += '/';
    text += path_to_utf8(part);
  }
  return text;
}

PlanWarning warning_of(const RestoreProblem& problem) {
  // A leftover's message already says what was found and what to do, so it gets no lead-in; its
  // path is also passed on separately.
  if (problem.kind == "leftover") {
    return {problem.kind, problem.message, path_to_utf8(problem.path)};
  }
  const std::string_view lead =
      problem.kind == "unreadable_preferences" ? kUnreadablePrefs : kWillFail;
  return {problem.kind, failure_text(lead, problem.message), {}};
}

Json changes_json(const FileChanges& c) {
  return Json{{"count", c.count}, {"bytes", c.bytes}, {"first", c.first}};
}

}  // namespace

// The views point to string literals and stay valid. Years before 2017, and texts without a year,
// have no answer here. From 2024 on everything counts as "3.2", so two such versions never differ.
std::optional<std::string_view> ruby_generation(std::string_view su_version) {
  const auto year = version_year(su_version);
  if (!year || *year < 2017) return std::nullopt;
  if (*year <= 2018) return "2.2";
  if (*year <= 2020) return "2.5";
  if (*year <= 2023) return "2.7";
  return "3.2";
}

Result<RestorePlan> plan_restore(const PlanRequest& request) {
  const env::SuVersionDirs dirs = env::su_version_dirs(request.su_version);
  // Both folders are checked first, because the code below dereferences them without asking again.
  if (!dirs.roaming) return fail(std::string(kNoRoaming));
  if (!dirs.local) return fail(std::string(kNoLocal));
  if (auto installed = env::require_installed(request.su_version); !installed) {
    return fail(installed.error());
  }
  auto file = platform::File::open_read(request.archive);
  if (!file) return fail(failure_text(kCannotOpenArchive, file.error()));
  // The file moves into the reader, which is still needed further down for the entry sizes.
  auto reader = zip::Reader::open(std::move(*file));
  if (!reader) return fail(failure_text(kCannotParseArchive, reader.error()));

  RestorePlan plan;
  plan.su_version = request.su_version;
  // The legacy metadata entry alone decides the engine, whatever else the archive holds.
  if (reader->find(archive::kLegacyMetadataEntry)) {
    if (auto whole = check_legacy_choice(request.extensions); !whole) return fail(whole.error());
    plan.engine = std::string(archive::kEngineLegacy);
    // Metadata that can't be parsed is no error: the archive's version stays empty, and the plan
    // goes on without comparing versions.
    const auto metadata = parse_payload_text(read_text_entry(*reader, archive::kLegacyMetadataEntry));
    plan.archive_su_version = text_at(metadata, "/sketchup_version");
    plan.warnings.push_back({"legacy_archive", std::string(kLegacyPlan), {}});
  } else {
    plan.engine = std::string(archive::kEngineCurrent);
    RestoreRequest wanted{request.su_version, request.plugins, request.shortcuts, request.env,
                          request.extensions};
    wanted.compare_extensions = true;
    const RestoreWork work = plan_current_restore(*reader, *dirs.roaming, *dirs.local, wanted);
    // An extension the archive doesn't know ends the plan before any of it is filled in; the
    // remaining problems are added as warnings further down.
    for (const auto& problem : work.problems) {
      if (problem.kind == "unknown_extension") return fail(problem.message);
    }
    plan.archive_su_version = work.archive_su_version;
    for (const auto& folder : work.folders) {
      SizeMap incoming;
      for (const auto& entry : folder.entries.entries) {
        // Folder entries are left out, since the plan counts files.
        if (!entry.directory) {
          // The size comes from the archive's own entry list, so nothing is unpacked for it.
          incoming[folder_relative_text(entry)] =
              reader->entries()[entry.index].uncompressed_size;
        }
      }
      std::set<std::string> carried;
      // Must use the same key function as the look-up in plan_folder, or files that are kept would
      // be listed as removed.
      for (const auto& name : folder.carried) carried.insert(env::item_id_key(path_to_utf8(name)));
      plan.folders.push_back(plan_folder(folder.name, incoming,
                                         *dirs.roaming / utf8_to_path(folder.name), carried));
    }
    if (work.extensions) compare_extensions(*work.extensions, plan);
    for (const auto& section : work.sections) {
      plan.preference_sections.push_back({section.file, section.section});
    }
    for (const auto& problem : work.problems) plan.warnings.push_back(warning_of(problem));
  }
  if (auto newer = newer_archive(plan.archive_su_version, request.su_version)) {
    plan.warnings.push_back(std::move(*newer));
  }
  // Needed for the legacy way alone: on the other one, unreadable preferences arrive among the
  // problems of the work list.
  if (plan.engine == archive::kEngineLegacy) check_preference_files(dirs, plan);
  // Failing to find out whether SketchUp runs is a warning, not an error, so the rest of the plan
  // still reaches the user.
  if (auto running = env::check_su_running(); !running) {
    plan.warnings.push_back(
        {"sketchup_check_failed", failure_text(kCannotCheckRunning, running.error()), {}});
  } else if (*running) {
    plan.warnings.push_back({"sketchup_running", std::string(kSketchUpRunning), {}});
  }
  return plan;
}

Json to_json(const RestorePlan& plan) {
  // Json::array() makes an empty list come out as [] and not as null; the lists below do the same.
  Json folders = Json::array();
  for (const FolderPlan& f : plan.folders) {
    folders.push_back(Json{{"name", f.name},
                           {"added", changes_json(f.added)},
                           {"replaced", changes_json(f.replaced)},
                           {"removed", changes_json(f.removed)},
                           {"kept_builtin", f.kept_builtin}});
  }
  Json sections = Json::array();
  for (const auto& s : plan.preference_sections) {
    sections.push_back(Json{{"file", s.file}, {"section", s.section}});
  }
  Json warnings = Json::array();
  for (const auto& w : plan.warnings) {
    Json warning{{"kind", w.kind}, {"message", w.message}};
    // The path key is present only when there is a path, so readers must treat it as optional.
    if (!w.path.empty()) warning["path"] = w.path;
    warnings.push_back(std::move(warning));
  }
  Json extensions = Json::array();
  for (const auto& e : plan.extensions) {
    extensions.push_back(Json{{"id", e.id},
                              {"name", e.name},
                              {"kind", e.kind},
                              {"version", optional_text(e.version)},
                              {"target_version", optional_text(e.target_version)},
                              {"comparison", e.comparison},
                              {"native", e.native},
                              {"files", e.files},
                              {"bytes", e.bytes}});
  }
  Json removed = Json::array();
  for (const auto& r : plan.removed_extensions) {
    removed.push_back(Json{{"id", r.id}, {"name", r.name}, {"version", optional_text(r.version)}});
  }
  // The local lists are moved into the result, while the plan itself is only read and can be used
  // again.
  return Json{{"engine", plan.engine},
              {"keep_other_extensions", plan.keep_other_extensions},
              {"extensions", std::move(extensions)},
              {"removed_extensions", std::move(removed)},
              {"archive_su_version", plan.archive_su_version},
              {"su_version", plan.su_version},
              {"folders", std::move(folders)},
              {"preference_sections", std::move(sections)},
              {"warnings", std::move(warnings)}};
}

}  // namespace vedo::restore
