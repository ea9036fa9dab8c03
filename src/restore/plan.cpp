#include "restore/plan.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <system_error>

#include "archive/format.h"
#include "core/text.h"
#include "environment/inventory.h"
#include "environment/process_control.h"
#include "environment/versions.h"
#include "platform/file.h"
#include "platform/tree_walk.h"
#include "restore/entry_path.h"
#include "restore/messages.h"
#include "restore/prefs_file.h"
#include "restore/restore.h"
#include "zip/reader.h"

namespace vedo::restore {
namespace {

namespace fs = std::filesystem;

using SizeMap = std::map<std::string, std::uint64_t>;

struct ArchiveContent {
  std::optional<Json> manifest;
  std::string private_payload, shared_payload;
  // Folder name -> its files, relative to the folder.
  std::map<std::string, SizeMap, std::less<>> folders;
  std::optional<std::string> unsafe_entry;
};

std::string read_text(const zip::Reader& reader, std::string_view name) {
  const auto index = reader.find(name);
  if (!index) return {};
  auto text = reader.read_entry(*index);
  if (!text || !is_valid_utf8(*text)) return {};
  return std::move(*text);
}

// Where the restore would put each file entry, grouped by top-level folder.
void collect_folders(const zip::Reader& reader, ArchiveContent& content) {
  for (const zip::EntryInfo& entry : reader.entries()) {
    auto where = entry_relative_path(entry.name);
    if (!where || where->components.size() < 2) continue;
    const std::string& top = where->components.front();
    if (top != archive::kPluginsFolder && top != archive::kTemplatesFolder &&
        top != archive::kStylesFolder) {
      continue;
    }
    if (has_unsafe_component(*where) && !content.unsafe_entry) {
      content.unsafe_entry = unsafe_entry_message(entry.name);
    }
    if (where->directory) continue;
    const std::string form = where->comparison_form();
    content.folders[top][form.substr(top.size() + 1)] = entry.uncompressed_size;
  }
}

bool is_true(const std::optional<Json>& doc, std::string_view pointer) {
  return doc && json_true_at(*doc, pointer);
}

std::string text_at(const std::optional<Json>& doc, std::string_view pointer) {
  if (!doc) return {};
  const Json* value = json_at(*doc, pointer);
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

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
  if (!fs::is_directory(folder, ec)) return files;
  platform::walk_tree(folder, [&](const platform::TreeEntry& entry) {
    const fs::path relative = entry.folder / fs::path(entry.name);
    if (plugins && entry.folder.empty() && env::is_builtin_extension(folder / relative)) {
      kept.push_back(relative_text(relative));
      return false;
    }
    // A link goes with the folder too (never what it leads to), so it counts.
    if (entry.kind == platform::EntryKind::file || entry.kind == platform::EntryKind::link) {
      files[relative_text(relative)] = entry.size;
    }
    return entry.kind == platform::EntryKind::folder;
  });
  std::sort(kept.begin(), kept.end());
  return files;
}

void count(FileChanges& changes, const std::string& name, std::uint64_t bytes) {
  ++changes.count;
  changes.bytes += bytes;
  if (changes.first.size() < kPlanListedNames) changes.first.push_back(name);
}

FolderPlan plan_folder(std::string_view name, const SizeMap& incoming, const fs::path& target) {
  FolderPlan plan;
  plan.name = std::string(name);
  const SizeMap existing =
      files_on_disk(target, name == archive::kPluginsFolder, plan.kept_builtin);
  for (const auto& [file, size] : incoming) {
    count(existing.contains(file) ? plan.replaced : plan.added, file, size);
  }
  for (const auto& [file, size] : existing) {
    if (!incoming.contains(file)) count(plan.removed, file, size);
  }
  return plan;
}

// The leading decimal number of a version string ("2024" of "2024 Beta").
std::optional<unsigned long> leading_number(std::string_view version) {
  unsigned long number = 0;
  const auto [end, error] =
      std::from_chars(version.data(), version.data() + version.size(), number);
  if (error != std::errc() || end == version.data()) return std::nullopt;
  return number;
}

std::optional<PlanWarning> newer_archive(std::string_view from, std::string_view to) {
  const auto a = leading_number(from), b = leading_number(to);
  if (!a || !b || *a <= *b) return std::nullopt;
  return PlanWarning{"newer_archive", "档案来自较新的 SketchUp " + std::string(from) +
                                          "，恢复到 SketchUp " + std::string(to) +
                                          " 后部分插件或设置可能无法使用"};
}

void check_preference_files(const env::SuVersionDirs& dirs, RestorePlan& plan) {
  const std::pair<fs::path, std::pair<std::string_view, std::string_view>> files[] = {
      {*dirs.local / archive::kPrivatePreferencesFile, {kReadPrivateFailed, kParsePrivateFailed}},
      {*dirs.roaming / archive::kSharedPreferencesFile, {kReadSharedFailed, kParseSharedFailed}},
  };
  for (const auto& [file, texts] : files) {
    auto loaded = load_preference_file(file, texts.first, texts.second);
    if (!loaded) {
      plan.warnings.push_back(
          {"unreadable_preferences", failure_text(kUnreadablePrefs, loaded.error())});
    }
  }
}

void plan_sections(const ArchiveContent& content, const PlanRequest& request, bool plugins,
                   bool environment, RestorePlan& plan) {
  const std::string priv(archive::kPrivatePreferencesFile), shared(archive::kSharedPreferencesFile);
  const std::string tco(archive::kThisComputerOnly);
  if (plugins) {
    const auto payload = parse_payload_text(content.private_payload);
    if (payload && payload->is_object()) {
      const auto it = payload->find(tco);
      if (it != payload->end() && it->is_object()) {
        for (auto member = it->begin(); member != it->end(); ++member) {
          plan.preference_sections.push_back({priv, tco + "/" + member.key()});
        }
      }
    }
  }
  const auto shared_payload = parse_payload_text(content.shared_payload);
  const auto has = [&](std::string_view pointer) {
    return shared_payload && json_at(*shared_payload, pointer) != nullptr;
  };
  if (request.shortcuts && has("/Windows Only/Settings")) {
    plan.preference_sections.push_back(
        {shared, std::string(archive::kWindowsOnly) + "/" + std::string(archive::kSettings)});
  }
  if (environment && has("/Shared for All Computers/Preferences")) {
    plan.preference_sections.push_back({shared, std::string(archive::kSharedForAllComputers) + "/" +
                                                    std::string(archive::kPreferences)});
  }
  if (environment && !text_at(content.manifest, archive::kPointerDefaultTemplate).empty()) {
    plan.preference_sections.push_back({priv, tco + "/" + std::string(archive::kPreferences) + "/" +
                                                  default_template_member(request.su_version)});
  }
}

Json changes_json(const FileChanges& c) {
  return Json{{"count", c.count}, {"bytes", c.bytes}, {"first", c.first}};
}

}  // namespace

Result<RestorePlan> plan_restore(const PlanRequest& request) {
  const env::SuVersionDirs dirs = env::su_version_dirs(request.su_version);
  if (!dirs.roaming) return fail(std::string(kNoRoaming));
  if (!dirs.local) return fail(std::string(kNoLocal));
  auto file = platform::File::open_read(request.archive);
  if (!file) return fail(failure_text(kCannotOpenArchive, file.error()));
  auto reader = zip::Reader::open(std::move(*file));
  if (!reader) return fail(failure_text(kCannotParseArchive, reader.error()));

  RestorePlan plan;
  plan.su_version = request.su_version;
  if (reader->find(archive::kLegacyMetadataEntry)) {
    plan.engine = std::string(archive::kEngineLegacy);
    const auto metadata = parse_payload_text(read_text(*reader, archive::kLegacyMetadataEntry));
    plan.archive_su_version = text_at(metadata, "/sketchup_version");
    plan.warnings.push_back({"legacy_archive", std::string(kLegacyPlan)});
  } else {
    plan.engine = std::string(archive::kEngineCurrent);
    ArchiveContent content;
    content.manifest = parse_payload_text(read_text(*reader, archive::kManifestEntry));
    content.private_payload = read_text(*reader, archive::kPrivatePrefsEntry);
    content.shared_payload = read_text(*reader, archive::kSharedPrefsEntry);
    collect_folders(*reader, content);
    plan.archive_su_version = text_at(content.manifest, "/su_version");

    const bool plugins = request.plugins && is_true(content.manifest, archive::kPointerHasPlugins);
    const bool environment = request.env && is_true(content.manifest, archive::kPointerHasEnv);
    std::vector<std::string_view> folders;
    if (plugins) folders.push_back(archive::kPluginsFolder);
    if (environment)
      folders.insert(folders.end(), {archive::kTemplatesFolder, archive::kStylesFolder});
    static const SizeMap kNone;
    for (const auto name : folders) {
      const auto it = content.folders.find(name);
      plan.folders.push_back(plan_folder(name, it == content.folders.end() ? kNone : it->second,
                                         *dirs.roaming / name));
    }
    plan_sections(content, request, plugins, environment, plan);
    if (content.unsafe_entry && !folders.empty()) {
      plan.warnings.push_back({"unsafe_entry", failure_text(kWillFail, *content.unsafe_entry)});
    }
  }
  if (auto newer = newer_archive(plan.archive_su_version, request.su_version)) {
    plan.warnings.push_back(std::move(*newer));
  }
  check_preference_files(dirs, plan);
  if (auto running = env::check_su_running(); !running) {
    plan.warnings.push_back(
        {"sketchup_check_failed", failure_text(kCannotCheckRunning, running.error())});
  } else if (*running) {
    plan.warnings.push_back({"sketchup_running", std::string(kSketchUpRunning)});
  }
  return plan;
}

Json to_json(const RestorePlan& plan) {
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
    warnings.push_back(Json{{"kind", w.kind}, {"message", w.message}});
  }
  return Json{{"engine", plan.engine},
              {"archive_su_version", plan.archive_su_version},
              {"su_version", plan.su_version},
              {"folders", std::move(folders)},
              {"preference_sections", std::move(sections)},
              {"warnings", std::move(warnings)}};
}

}  // namespace vedo::restore
