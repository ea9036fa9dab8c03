/*
 * Counts the plugin loaders, shortcuts and style or template files of one SketchUp version, and
 * adds up the bytes a backup of them would read. Both public counting functions run measure_env,
 * which resolves the version's roaming folder first and then handles each group that is switched
 * on. All groups add to one byte total, which is turned into whole mebibytes at the end. The
 * built-in name check works on a single path component; the loader count uses it to leave out what
 * SketchUp installs itself.
 */
#include "environment/inventory.h"

#include <array>
#include <cmath>

#include "core/text.h"
#include "environment/backup_files.h"
#include "environment/messages.h"
#include "environment/versions.h"
#include "platform/file.h"

namespace vedo::env {
namespace fs = std::filesystem;
namespace {

// Entries must be lower case, since they are compared with a lowered name. Keep the array size
// equal to the number of entries: a spare empty one would make every name that starts with a dot
// built-in.
constexpr std::array<std::string_view, 10> kBuiltinExtensions = {"su_sandbox",
                                                                 "su_assistant",
                                                                 "su_diffusion",
                                                                 "su_dynamiccomponents",
                                                                 "su_trimble_connect",
                                                                 "su_pcp",
                                                                 "su_extension_migrator",
                                                                 "su_revit_importer_installer",
                                                                 "habitat_site_context",
                                                                 "habitat_analysis_hub"};

// Lower case for the same reason. A spare empty entry here would match every file name.
constexpr std::array<std::string_view, 6> kLoaderSuffixes = {".rb",  ".rbs",  ".rbe",
                                                             ".rb!", ".rbs!", ".rbe!"};

bool name_is_builtin(const fs::path& name) {
  if (name.empty() || !path_is_unicode(name)) return false;
  const std::string lower = to_lower_for_match(path_to_utf8(name));
  for (const auto builtin : kBuiltinExtensions) {
    if (lower == builtin) return true;
    // The size test comes first so that the index below stays in range. For "su_sandbox.rb" the
    // character at index 10 is the dot, so it matches; "su_sandbox2.rb" has '2' there and does
    // not.
    if (lower.size() > builtin.size() && lower.starts_with(builtin) &&
        lower[builtin.size()] == '.') {
      return true;
    }
  }
  return false;
}

std::uint64_t count_loaders(const fs::path& plugins) {
  std::uint64_t count = 0;
  std::error_code ec;
  fs::directory_iterator it(plugins, ec);
  // A missing or unreadable folder counts as holding no loaders. An error later in the walk ends
  // it and keeps the count so far.
  if (ec) return 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    if (is_builtin_extension(p)) continue;
    std::error_code st_ec;
    // status follows links, so a link to a regular file counts, while a link to a folder or to
    // nothing is skipped.
    const auto st = fs::status(p, st_ec);
    if (st_ec || !fs::is_regular_file(st)) continue;
    if (!path_is_unicode(p.filename())) continue;
    const std::string lower = to_lower_for_match(path_to_utf8(p.filename()));
    for (const auto suffix : kLoaderSuffixes) {
      if (lower.ends_with(suffix)) {
        ++count;
        break;
      }
    }
  }
  return count;
}

}  // namespace

Json to_json(const EnvStats& stats) {
  Json out = Json::object();
  out["plugins_count"] = stats.plugins_count;
  out["shortcuts_count"] = stats.shortcuts_count;
  out["env_count"] = stats.env_count;
  out["total_mb"] = stats.total_mb;
  return out;
}

bool is_builtin_extension(const fs::path& path) { return name_is_builtin(path.filename()); }

bool any_component_builtin(const fs::path& path) {
  for (const auto& part : path) {
    if (name_is_builtin(part)) return true;
  }
  return false;
}

namespace {

// Fails only when the roaming folder can't be resolved, which is checked even with every switch
// off. Other trouble lowers the figures instead.
Result<EnvStats> measure_env(std::string_view version, bool plugins, bool shortcuts, bool env,
                             bool plugins_size) {
  const auto roaming = su_roaming_dir(version);
  if (!roaming) return fail(std::string(kNoRoaming));
  EnvStats stats;
  // Rounding happens once, on the sum: 0.3 MiB of plugins and 0.3 MiB of styles give 1, not 0.
  std::uint64_t total = 0;

  // The files a backup takes, and their bytes as it reads them.
  const auto add_files = [&](const fs::path& dir, std::uint64_t* count) {
    for_each_backup_file(dir, {}, [&](BackupFile&& file) {
      // Plugins passes null here because plugins_count holds loaders, not all files.
      if (count != nullptr) ++*count;
      total += backup_file_bytes(dir, file);
    });
  };

  if (plugins) {
    const fs::path dir = *roaming / "Plugins";
    stats.plugins_count = count_loaders(dir);
    if (plugins_size) add_files(dir, nullptr);
  }

  if (shortcuts) {
    auto text = platform::read_whole_file(*roaming / "SharedPreferences.json");
    if (text && is_valid_utf8(*text)) {
      // Added before parsing, so a file with broken JSON still counts with its bytes.
      total += text->size();
      if (auto doc = parse_json_strict(*text)) {
        if (const Json* n = json_at(*doc, "/Windows Only/Settings/Num_Shortcuts")) {
          stats.shortcuts_count = json_unsigned(*n).value_or(0);
        }
      }
    }
  }

  if (env) {
    for (const char* folder : {"Styles", "Templates"})
      add_files(*roaming / folder, &stats.env_count);
  }

  // Halves round away from zero, as std::round does.
  stats.total_mb = std::round(static_cast<double>(total) / (1024.0 * 1024.0));
  return stats;
}

}  // namespace

Result<EnvStats> calculate_env_size(std::string_view version, bool plugins, bool shortcuts,
                                    bool env) {
  return measure_env(version, plugins, shortcuts, env, true);
}

Result<EnvStats> count_env_items(std::string_view version, bool plugins, bool shortcuts, bool env) {
  auto stats = measure_env(version, plugins, shortcuts, env, false);
  // Shared preferences, styles and templates have still added their bytes, so without Plugins the
  // sum would be partial.
  if (stats) stats->total_mb = 0;
  return stats;
}

}  // namespace vedo::env
