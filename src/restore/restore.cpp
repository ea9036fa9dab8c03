#include "restore/restore.h"

#include <map>
#include <optional>

#include "archive/format.h"
#include "core/json.h"
#include "core/text.h"
#include "environment/versions.h"
#include "platform/process.h"
#include "restore/entry_path.h"
#include "restore/extract.h"
#include "restore/isolation.h"
#include "restore/messages.h"
#include "restore/prefs_file.h"
#include "restore/progress.h"

namespace vedo::restore {
namespace {

namespace fs = std::filesystem;

// What one run takes from the archive before anything on disk changes.
struct ArchiveContent {
  bool plugins = false;
  bool env = false;
  /// Files and their bytes below each top-level folder, from the directory.
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>, std::less<>> folder_sizes;
  std::optional<std::string> default_template;
  std::string private_payload;
  std::string shared_payload;
};

Result<ArchiveContent> read_archive_content(const zip::Reader& reader) {
  ArchiveContent content;
  // A manifest that is missing or broken allows nothing but the shortcuts.
  if (const auto manifest = parse_payload_text(read_text_entry(reader, archive::kManifestEntry))) {
    content.plugins = json_true_at(*manifest, archive::kPointerHasPlugins);
    content.env = json_true_at(*manifest, archive::kPointerHasEnv);
    const Json* name = json_at(*manifest, archive::kPointerDefaultTemplate);
    if (name != nullptr && name->is_string())
      content.default_template = plain_file_name(name->get<std::string>());
  }
  content.shared_payload = read_text_entry(reader, archive::kSharedPrefsEntry);
  content.private_payload = read_text_entry(reader, archive::kPrivatePrefsEntry);
  // Counted by the names extraction writes, so that the files done reach
  // exactly these totals.
  for (const auto& entry : reader.entries()) {
    const auto path = entry_relative_path(entry.name);
    if (!path || path->directory || path->components.size() < 2) continue;
    auto& [files, bytes] = content.folder_sizes[path->components.front()];
    ++files;
    bytes += entry.uncompressed_size;
  }
  return content;
}

// The payload value at `pointer`, parsed afresh for each edit.
std::optional<Json> payload_value(std::string_view text, std::string_view pointer) {
  const auto payload = parse_payload_text(text);
  if (!payload) return std::nullopt;
  const Json* value = json_at(*payload, pointer);
  if (value == nullptr) return std::nullopt;
  return *value;
}

std::string template_path_text(const fs::path& roaming, std::string_view name) {
  std::string text =
      path_to_utf8(roaming / utf8_to_path(archive::kTemplatesFolder) / utf8_to_path(name));
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  return text;
}

// Puts each folder that an interrupted restore left in the middle of its
// replacement back to one whole folder. Problems are left for the
// replacement of that folder to report.
void recover_folders(const fs::path& roaming) {
  for (const auto folder :
       {archive::kPluginsFolder, archive::kTemplatesFolder, archive::kStylesFolder}) {
    (void)recover_folder(roaming, folder);
  }
}

struct Documents {
  Json private_prefs;
  Json shared_prefs;
  bool private_changed = false;
  bool shared_changed = false;
};

}  // namespace

std::string default_template_member(std::string_view su_version) {
  const std::string version = sanitize_utf8(su_version);
  // Two characters, not two bytes: step back over UTF-8 continuation bytes.
  std::size_t start = version.size();
  for (int taken = 0; taken < 2 && start > 0; ++taken) {
    do {
      --start;
    } while (start > 0 && (static_cast<unsigned char>(version[start]) & 0xC0) == 0x80);
  }
  return std::string(archive::kDefaultTemplatePrefix) + version.substr(start);
}

Result<std::string> execute_restore(const fs::path& archive, std::string_view su_version,
                                    bool restore_plugins, bool restore_shortcuts, bool restore_env,
                                    const LegacyPackage& package,
                                    const RestoreProgressFn& progress) {
  const auto roaming = env::su_roaming_dir(su_version);
  if (!roaming) return fail(std::string(kNoRoaming));
  const auto local = env::su_local_dir(su_version);
  if (!local) return fail(std::string(kNoLocal));
  // Before anything else, so that even a restore that then fails leaves
  // every folder whole.
  recover_folders(*roaming);

  // Opened once: the directory of an archive of many files takes a while to read.
  auto reader = open_archive(archive, kCannotOpenArchive, kCannotParseArchive);
  if (!reader) return fail(reader.error());
  if (reader->find(archive::kLegacyMetadataEntry)) {
    return restore_legacy(archive, *roaming, restore_plugins, restore_shortcuts, package, progress);
  }

  auto content = read_archive_content(*reader);
  if (!content) return fail(content.error());
  const bool plugins = restore_plugins && content->plugins;
  const bool environment = restore_env && content->env;

  const fs::path private_file = *local / utf8_to_path(archive::kPrivatePreferencesFile);
  const fs::path shared_file = *roaming / utf8_to_path(archive::kSharedPreferencesFile);
  Documents docs;
  auto private_prefs = load_preference_file(private_file, kReadPrivateFailed, kParsePrivateFailed);
  if (!private_prefs) return fail(private_prefs.error());
  docs.private_prefs = std::move(*private_prefs);
  auto shared_prefs = load_preference_file(shared_file, kReadSharedFailed, kParseSharedFailed);
  if (!shared_prefs) return fail(shared_prefs.error());
  docs.shared_prefs = std::move(*shared_prefs);

  RestoreProgress totals;
  auto count_folder = [&](std::string_view folder) {
    if (const auto it = content->folder_sizes.find(folder); it != content->folder_sizes.end()) {
      totals.files_total += it->second.first;
      totals.bytes_total += it->second.second;
    }
  };
  if (plugins) count_folder(archive::kPluginsFolder);
  if (environment) {
    count_folder(archive::kTemplatesFolder);
    count_folder(archive::kStylesFolder);
  }
  ProgressCounter counter(progress, totals);
  counter.start();
  const FileWritten on_file = counter.on_file();

  const std::string this_computer = "/" + std::string(archive::kThisComputerOnly);
  if (plugins) {
    if (auto replaced =
            replace_folder_from_archive(*reader, *roaming, archive::kPluginsFolder, on_file);
        !replaced) {
      return fail(replaced.error());
    }
    if (auto saved = payload_value(content->private_payload, this_computer);
        saved && saved->is_object()) {
      Json& section = section_object(docs.private_prefs, archive::kThisComputerOnly);
      // One level deep: each saved member replaces the target's member whole.
      for (auto& [name, value] : saved->items()) section[name] = value;
      docs.private_changed = true;
    }
  }

  if (restore_shortcuts) {
    const std::string pointer =
        "/" + std::string(archive::kWindowsOnly) + "/" + std::string(archive::kSettings);
    if (auto settings = payload_value(content->shared_payload, pointer)) {
      section_object(docs.shared_prefs, archive::kWindowsOnly)[std::string(archive::kSettings)] =
          std::move(*settings);
      docs.shared_changed = true;
    }
  }

  if (environment) {
    for (const auto folder : {archive::kTemplatesFolder, archive::kStylesFolder}) {
      if (auto replaced = replace_folder_from_archive(*reader, *roaming, folder, on_file);
          !replaced) {
        return fail(replaced.error());
      }
    }
    const std::string pointer = "/" + std::string(archive::kSharedForAllComputers) + "/" +
                                std::string(archive::kPreferences);
    if (auto preferences = payload_value(content->shared_payload, pointer)) {
      section_object(docs.shared_prefs,
                     archive::kSharedForAllComputers)[std::string(archive::kPreferences)] =
          std::move(*preferences);
      docs.shared_changed = true;
    }
    if (content->default_template) {
      Json& section = section_object(section_object(docs.private_prefs, archive::kThisComputerOnly),
                                     archive::kPreferences);
      section[default_template_member(su_version)] =
          template_path_text(*roaming, *content->default_template);
      docs.private_changed = true;
    }
  }

  if (docs.private_changed) {
    if (auto saved = save_preference_file(private_file, docs.private_prefs, kWritePrivateFailed);
        !saved) {
      return fail(saved.error());
    }
  }
  if (docs.shared_changed) {
    if (auto saved = save_preference_file(shared_file, docs.shared_prefs, kWriteSharedFailed);
        !saved) {
      return fail(saved.error());
    }
  }
  return std::string(kRestoreDone);
}

void recover_interrupted_restores() {
  // Every version folder, not only those that version discovery lists: an
  // interrupted restore may have left a version without its Plugins folder,
  // which discovery requires.
  const auto appdata = platform::env_utf8("APPDATA");
  if (!appdata) return;
  constexpr std::string_view kVersionPrefix = "SketchUp ";
  std::error_code ec;
  for (fs::directory_iterator it(utf8_to_path(*appdata) / "SketchUp", ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = path_to_utf8(it->path().filename());
    if (!name.starts_with(kVersionPrefix)) continue;
    const auto roaming = env::su_roaming_dir(name.substr(kVersionPrefix.size()));
    std::error_code dir_ec;
    if (roaming && fs::is_directory(*roaming, dir_ec)) recover_folders(*roaming);
  }
}

}  // namespace vedo::restore
