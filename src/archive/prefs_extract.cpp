/*
 * Picks out of parsed preference documents what a backup takes along. read_json_document produces
 * the documents; the other functions take them as read-only input and return copies, so the order
 * in which they are called doesn't matter. Only find_default_template goes back to the disk, to
 * check that a named file exists.
 */
#include "archive/prefs_extract.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "archive/format.h"
#include "core/text.h"
#include "platform/file.h"

namespace vedo::archive {
namespace fs = std::filesystem;
namespace {

std::string key(std::string_view k) { return std::string(k); }

// The last component of a path as Windows reads it: "\" and "/" both separate,
// a leading drive ("C:") is a prefix, trailing separators and "." don't count.
std::optional<std::string> windows_file_name(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    path.remove_prefix(2);
  }
  std::string_view last;
  std::size_t start = 0;
  // The bound is inclusive so that a path ending in a separator yields one last empty part, which
  // is ignored. Without a further separator, end is clamped to the size and start moves one past
  // it, ending the loop. "/x/Arch 2024.skp/" gives "", "x", "Arch 2024.skp" and "", so the file
  // name stays.
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find_first_of("\\/", start), path.size());
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") last = part;
    start = end + 1;
  }
  // Empty means that only a drive, separators or "." were given, as in "C:\". A final ".." names a
  // folder above, not a file.
  if (last.empty() || last == "..") return std::nullopt;
  return std::string(last);
}

bool is_existing_file(const fs::path& path) {
  // With the error code, a missing or unreadable path answers false instead of throwing. Links are
  // followed, so a link to a regular file counts.
  std::error_code ec;
  return fs::is_regular_file(fs::status(path, ec));
}

bool is_language_setting(const std::string& name) {
  // Only the copy used for matching is lowered, so "USER_LOCALE_ID" matches a fragment such as
  // "locale" while the caller keeps the original spelling. The fragments themselves must be lower
  // case to match.
  const std::string lower = to_lower_for_match(name);
  return std::any_of(kLanguageKeyFragments.begin(), kLanguageKeyFragments.end(),
                     [&](std::string_view f) { return lower.find(f) != std::string::npos; });
}

bool never_travels(const std::string& section) {
  if (section == kExtensions) return true;  // copied whole, separately
  return std::find(kExcludedPrivateSections.begin(), kExcludedPrivateSections.end(), section) !=
         kExcludedPrivateSections.end();
}

}  // namespace

std::optional<Json> read_json_document(const fs::path& path) {
  auto text = platform::read_whole_file(path);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  auto doc = parse_json_strict(*text);
  if (!doc) return std::nullopt;
  return std::move(*doc);
}

std::optional<std::string> find_default_template(const std::optional<Json>& private_doc,
                                                 const fs::path& roaming) {
  if (!private_doc) return std::nullopt;
  const std::string pointer = "/" + key(kThisComputerOnly) + "/" + key(kPreferences);
  const Json* prefs = json_at(*private_doc, pointer);
  if (prefs == nullptr || !prefs->is_object()) return std::nullopt;

  const fs::path templates = roaming / kTemplatesFolder;
  std::optional<std::string> found;
  // Members come in ascending name order, so the greatest qualifying name wins.
  for (const auto& [name, value] : prefs->items()) {
    if (!std::string_view(name).starts_with(kDefaultTemplatePrefix)) continue;
    if (!value.is_string()) continue;
    auto file = windows_file_name(value.get_ref<const std::string&>());
    if (!file) continue;
    // A name whose file is missing leaves the earlier find in place: with "DefaultTemplate" naming
    // Plain.skp and "DefaultTemplateX" naming a missing file, the result is Plain.skp.
    if (is_existing_file(templates / utf8_to_path(*file))) found = std::move(*file);
  }
  return found;
}

Json extract_private_payload(const Json& private_doc) {
  Json kept = Json::object();
  const auto section =
      private_doc.is_object() ? private_doc.find(key(kThisComputerOnly)) : private_doc.end();
  if (section != private_doc.end() && section->is_object()) {
    if (auto ext = section->find(key(kExtensions)); ext != section->end()) {
      kept[key(kExtensions)] = *ext;
    }
    for (const auto& [name, settings] : section->items()) {
      // Extensions must be skipped here, or a language setting inside it would replace the whole
      // copy made above with the filtered one.
      if (never_travels(name) || !settings.is_object()) continue;
      Json language = Json::object();
      for (const auto& [setting, value] : settings.items()) {
        if (is_language_setting(setting)) language[setting] = value;
      }
      if (!language.empty()) kept[name] = std::move(language);
    }
  }
  Json payload = Json::object();
  payload[key(kThisComputerOnly)] = std::move(kept);
  return payload;
}

Json extract_shared_payload(const Json& shared_doc, bool shortcuts, bool env) {
  Json payload = Json::object();
  if (shortcuts) {
    const std::string pointer = "/" + key(kWindowsOnly) + "/" + key(kSettings);
    if (const Json* settings = json_at(shared_doc, pointer)) {
      // The outer object is created only by this assignment, so a missing section leaves no empty
      // shell behind.
      payload[key(kWindowsOnly)][key(kSettings)] = *settings;
    }
  }
  if (env) {
    const std::string pointer = "/" + key(kSharedForAllComputers) + "/" + key(kPreferences);
    if (const Json* prefs = json_at(shared_doc, pointer)) {
      payload[key(kSharedForAllComputers)][key(kPreferences)] = *prefs;
    }
  }
  return payload;
}

}  // namespace vedo::archive
