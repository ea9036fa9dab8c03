/*
 * Condenses the paths, sizes and times of a version's files into a digest, and keeps the digest
 * and archive path of its last automatic backup in a JSON state file. A caller computes
 * environment_digest, passes it to unchanged_since_auto_backup, and stores it with
 * remember_auto_backup once a new archive exists. Both the lookup and the storing go through
 * load_state, which treats an unusable file as one without records. Doubt therefore leads to
 * another backup, not to a skipped one.
 */
#include "archive/auto_backup_state.h"

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <vector>

#include "archive/format.h"
#include "archive/messages.h"
#include "core/json.h"
#include "core/text.h"
#include "environment/backup_files.h"
#include "environment/messages.h"
#include "environment/versions.h"
#include "platform/file.h"
#include "platform/lock.h"
#include "platform/tree_walk.h"

namespace vedo::archive {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kStateFileName = "auto-backup.json";
// load_state ignores a file with any other number, so raising this forgets the remembered backups
// and each version counts as changed once.
constexpr int kStateFormat = 1;

// The file's size and modification time (following a link, as the backup
// archives what a link leads to); "-" when it cannot be read.
std::string size_and_time(const fs::path& file) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (ec) return "-";
  const auto modified = fs::last_write_time(file, ec);
  if (ec) return "-";
  // The time is in ticks of the file clock, whose unit and epoch depend on the platform and
  // standard library. It is good for comparing with an earlier value, not for showing.
  return std::to_string(size) + "\t" + std::to_string(modified.time_since_epoch().count());
}

// The same files the backup lists (env::for_each_backup_file), each with
// the size and time of what it archives.
void add_folder(std::vector<std::string>& lines, const fs::path& root, std::string_view name) {
  const fs::path source = root / name;
  env::for_each_backup_file(source, {}, [&](env::BackupFile&& file) {
    const fs::path relative(std::move(file.relative));
    std::string rel = path_to_utf8(relative);
    // Separators are unified so that the line doesn't depend on how the platform spells a path.
    std::replace(rel.begin(), rel.end(), '\\', kEntrySeparator);
    // The leading folder name keeps files with the same relative path in two folders apart. A file
    // that vanishes after being listed gets "-" in place of size and time.
    lines.push_back(std::string(name) + kEntrySeparator + rel + "\t" +
                    size_and_time(platform::long_path(source / relative)));
  });
}

// FNV-1a, twice with different starting values: change detection, not a
// defence against someone forging a collision (who could simply edit the
// state file).
std::string digest_text(const std::vector<std::string>& lines) {
  std::uint64_t a = 14695981039346656037ULL, b = 0x6c62272e07bb0142ULL;
  for (const auto& line : lines) {
    for (unsigned char c : line) {
      a = (a ^ c) * 1099511628211ULL;
      b = (b ^ c) * 1099511628211ULL;
      // The extra shift feeds high bits back into low ones, so the two halves differ in more than
      // their starting values.
      b ^= b >> 29;
    }
    // Ending each line with a newline makes the line breaks count: "ab", "c" and "a", "bc" give
    // different digests.
    a = (a ^ '\n') * 1099511628211ULL;
    b = (b ^ '\n') * 1099511628211ULL;
  }
  char text[48];
  std::snprintf(text, sizeof text, "%016llx%016llx-%zu", static_cast<unsigned long long>(a),
                static_cast<unsigned long long>(b), lines.size());
  return text;
}

Json load_state(const fs::path& state_file) {
  auto text = platform::read_whole_file(state_file);
  if (!text) return Json::object();
  auto parsed = parse_json_strict(*text);
  // The order matters, since each test guards the access after it: the text must parse, be an
  // object and have the member before that member is dereferenced.
  if (!parsed || !parsed->is_object() || !json_at(*parsed, "/format") ||
      *json_at(*parsed, "/format") != kStateFormat || !json_at(*parsed, "/versions") ||
      !json_at(*parsed, "/versions")->is_object())
    return Json::object();
  return (*parsed)["versions"];
}

}  // namespace

Result<std::string> environment_digest(std::string_view version) {
  const auto dirs = env::su_version_dirs(version);
  if (!dirs.roaming) return fail(std::string(kNoRoamingDir));
  std::vector<std::string> lines;
  // A missing preferences file still gets a line, with "-", so creating it later changes the
  // digest.
  const auto add_file = [&](const fs::path& folder, std::string_view name) {
    std::string line(name);
    line += '\t';
    line += size_and_time(platform::long_path(folder / name));
    lines.push_back(std::move(line));
  };
  if (dirs.local) add_file(*dirs.local, kPrivatePreferencesFile);
  add_file(*dirs.roaming, kSharedPreferencesFile);
  for (const auto folder : {kPluginsFolder, kTemplatesFolder, kStylesFolder})
    add_folder(lines, *dirs.roaming, folder);
  // The order a folder lists in may change without anything changing in it.
  std::sort(lines.begin(), lines.end());
  return digest_text(lines);
}

std::optional<AutoBackupRecord> remembered_auto_backup(const fs::path& state_file,
                                                       std::string_view version) {
  // This copy has to outlive the iterator and the two pointers below, which all point into it.
  const Json versions = load_state(state_file);
  const auto it = versions.find(version);
  if (it == versions.end() || !it->is_object()) return std::nullopt;
  const Json* digest = json_at(*it, "/digest");
  const Json* archive = json_at(*it, "/archive");
  if (!digest || !archive || !digest->is_string() || !archive->is_string()) return std::nullopt;
  return AutoBackupRecord{digest->get<std::string>(), utf8_to_path(archive->get<std::string>())};
}

Status remember_auto_backup(const fs::path& state_file, std::string_view version,
                            const AutoBackupRecord& record) {
  // Starting from the stored records keeps those of other versions. If the file can't be used, the
  // new one holds this version alone.
  Json versions = load_state(state_file);
  Json item = Json::object();
  item["digest"] = record.digest;
  item["archive"] = path_to_utf8(record.archive);
  versions[std::string(version)] = std::move(item);
  Json root = Json::object();
  root["format"] = kStateFormat;
  root["versions"] = std::move(versions);
  if (auto made = platform::make_directories(state_file.parent_path()); !made) return made;
  const std::string text = write_json(root);
  return platform::replace_file_contents(state_file, std::as_bytes(std::span(text)));
}

bool unchanged_since_auto_backup(const fs::path& state_file, std::string_view version,
                                 std::string_view digest, const fs::path& library) {
  const auto record = remembered_auto_backup(state_file, version);
  // No record counts as changed. Comparing digests first also avoids touching the disk when the
  // environment differs.
  if (!record || record->digest != digest) return false;
  std::error_code ec;
  if (!fs::is_regular_file(record->archive, ec)) return false;
  const fs::path parent = record->archive.parent_path();
  // Comparing the spelling first settles the usual case without the disk. The file system is asked
  // for the rest, such as a link or a trailing separator: "lib/" and "lib" differ as text but are
  // one folder. An error there gives false, and so a new backup.
  return parent.lexically_normal() == library.lexically_normal() ||
         fs::equivalent(parent, library, ec);
}

Result<fs::path> default_auto_backup_state_file() {
  const auto folder = platform::tool_data_folder();
  if (!folder) return fail(std::string(env::kNoToolFolder));
  return *folder / kStateFileName;
}

}  // namespace vedo::archive
