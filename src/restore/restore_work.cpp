/*
 * Turns an archive and a target's two data folders into one RestoreWork, reading from disk but
 * writing nothing. The manifest is read first, since its flags decide which folders are planned.
 * Folder plans come next, then the merging of saved sections into the target's two preference
 * documents in memory. Size and free space are judged last because they need the totals of all
 * earlier steps. Failures go into a shared problem list instead of ending the work, so later steps
 * have to cope with documents and payloads that stayed empty.
 */
#include "restore/restore_work.h"

#include <algorithm>
#include <optional>
#include <set>

#include "archive/format.h"
#include "core/json.h"
#include "core/text.h"
#include "environment/inventory.h"
#include "restore/entry_path.h"
#include "restore/messages.h"
#include "restore/prefs_file.h"

namespace vedo::restore {
namespace {

namespace fs = std::filesystem;

// How much larger than the former file and twice the saved payload a
// preference file may grow: a few kilobytes of archive must not be able to
// write a file of a gigabyte.
constexpr std::uint64_t kPreferenceGrowth = std::uint64_t{8} << 20;
// Compared with the name's length in UTF-8 bytes, so a name in a non-Latin script reaches it with
// fewer characters.
constexpr std::size_t kLongestTemplateName = 255;

// `json` is empty for a missing, empty or unreadable entry alike; the problem list tells the last
// case apart. `bytes` is the length of the text as read, and feeds the growth limit of the
// preference file it is merged into.
struct Entry {
  std::optional<Json> json;
  std::uint64_t bytes = 0;
};

// An entry of the archive as JSON; a missing or empty one is none. Anything
// that stops it being read is a problem of its own.
Entry read_json_entry(const zip::Reader& reader, std::string_view name,
                      std::vector<RestoreProblem>& problems) {
  Entry entry;
  const auto index = reader.find(name);
  if (!index) return entry;
  // Records the reason and hands back the entry as it stands, so each failure below is a single
  // return.
  auto problem = [&](std::string_view reason) {
    problems.push_back({"unreadable_entry",
                        failure_text(kCannotReadEntry, std::string(name) + " (" +
                                                           std::string(reason) + ")"),
                        {}});
    return entry;
  };
  // The size declared in the directory is checked before read_entry, so an oversized entry is
  // turned down without being unpacked.
  if (reader.entries()[*index].uncompressed_size > zip::kWholeEntryLimit) {
    problems.push_back({"unreadable_entry", failure_text(kEntryTooLarge, name), {}});
    return entry;
  }
  auto text = reader.read_entry(*index);
  if (!text) return problem(text.error());
  if (!is_valid_utf8(*text)) return problem(kPrefsNotUtf8);
  // Taken before clean_json_text and parsing, so it measures the saved text itself.
  entry.bytes = text->size();
  if (text->empty()) return entry;
  auto json = parse_json_strict(clean_json_text(*text));
  if (!json) return problem(json.error());
  entry.json = std::move(*json);
  return entry;
}

// Returns a copy, which callers may move into another document without disturbing `doc`. A missing
// document and a missing member both give nothing.
std::optional<Json> value_at(const std::optional<Json>& doc, std::string_view pointer) {
  if (!doc) return std::nullopt;
  const Json* value = json_at(*doc, pointer);
  if (value == nullptr) return std::nullopt;
  return *value;
}

// Builds the full path of a restored template at its final place, not in staging, with forward
// slashes. Replacing single bytes is sound because a backslash byte never occurs inside a
// multi-byte UTF-8 character.
std::string template_path_text(const fs::path& roaming, std::string_view name) {
  std::string text =
      path_to_utf8(roaming / utf8_to_path(archive::kTemplatesFolder) / utf8_to_path(name));
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  return text;
}

// Whether the Templates folder being restored holds `name` at its top.
bool restores_template(const std::vector<FolderWork>& folders, std::string_view name) {
  // Destinations start with the folder's own name, so a file in a subfolder of Templates doesn't
  // match. The comparison is by path text and nothing is looked up on disk, as the files aren't
  // unpacked yet.
  const fs::path wanted = utf8_to_path(archive::kTemplatesFolder) / utf8_to_path(name);
  for (const auto& folder : folders) {
    if (folder.name != archive::kTemplatesFolder) continue;
    for (const auto& entry : folder.entries.entries) {
      if (!entry.directory && fs::path(entry.destination) == wanted) return true;
    }
  }
  return false;
}

// One preference file on its way through the merge. `json` stays empty when loading failed, and
// such a document is never written, even if `changed` is set. The two byte counts set how large
// the merged text may become.
struct Document {
  fs::path file;
  std::string_view read_failed, parse_failed, write_failed;
  std::optional<Json> json;
  std::uint64_t former_bytes = 0;
  std::uint64_t payload_bytes = 0;
  bool changed = false;
};

// Keeps the file's present size beside its content. A size that can't be read leaves former_bytes
// at 0, which makes the growth limit tighter, not looser.
void load(Document& doc, std::vector<RestoreProblem>& problems) {
  auto loaded = load_preference_file(doc.file, doc.read_failed, doc.parse_failed);
  if (!loaded) {
    problems.push_back({"unreadable_preferences", loaded.error(), {}});
    return;
  }
  doc.json = std::move(*loaded);
  std::error_code ec;
  const auto size = fs::file_size(doc.file, ec);
  if (!ec) doc.former_bytes = size;
}

std::uint64_t string_text_size(const std::string& s) {
  std::uint64_t size = 2;
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    size += (c == '"' || c == '\\') ? 2 : u < 0x20 ? 6 : 1;
  }
  return size;
}

// Adds up the length of indented JSON without building it. For {"a":1} at depth 0 it adds 3 for
// the braces and closing line, 4 for the member's indent, comma and line break, 3 + 2 for the key
// with its colon and space, and 1 for the value: 13. The comma is counted for the last member too,
// so the sum runs slightly high.
void add_text_size(const Json& value, std::uint64_t depth, std::uint64_t limit,
                   std::uint64_t& size) {
  // Once past the limit the walk stops, here and in the loop below, so a huge document costs
  // little more than the limit. The sum is then no longer a true size.
  if (size > limit) return;
  switch (value.type()) {
    case Json::value_t::object:
    case Json::value_t::array: {
      if (value.empty()) {
        size += 2;
        return;
      }
      const bool object = value.is_object();
      // "{" and the closing line; each member on a line of its own, indented.
      size += 2 + 1 + 2 * depth;
      for (auto it = value.begin(); it != value.end() && size <= limit; ++it) {
        size += 2 * (depth + 1) + 2;  // indent, "," and line break
        if (object) size += string_text_size(it.key()) + 2;
        add_text_size(*it, depth + 1, limit, size);
      }
      return;
    }
    case Json::value_t::string:
      size += string_text_size(value.get_ref<const std::string&>());
      return;
    // Numbers, booleans and null are short, so writing them out to measure them is cheap.
    default:
      size += value.dump().size();
      return;
  }
}

// The archive's items the restore puts in, the target's, and (keep mode)
// the names of the target's Plugins folder that go into the new one as they
// are: everything but the built-ins (replace_together carries those), the
// names the chosen items bring, and the names of the target's items that
// chosen ones replace.
ExtensionWork choose_extensions(const zip::Reader& reader, const fs::path& plugins,
                                const ExtensionChoice& choice, std::vector<fs::path>& carried,
                                std::uint64_t& carried_bytes,
                                std::vector<RestoreProblem>& problems) {
  ExtensionWork work;
  work.keep_others = choice.keep_others;
  const env::ExtensionCatalogue offered = env::catalogue_archive(reader);
  // Filled before the ids are looked up, so an unknown id still leaves the target's items
  // available to show.
  work.target = env::catalogue_folder(plugins);
  if (choice.ids) {
    auto chosen = env::choose_items(offered, *choice.ids);
    if (!chosen) {
      problems.push_back({"unknown_extension", chosen.error(), {}});
      return work;
    }
    work.chosen = std::move(*chosen);
  } else {
    work.chosen = env::selectable_items(offered);
  }
  std::set<std::string> chosen_ids;
  for (const auto& item : work.chosen) chosen_ids.insert(env::item_id_key(item.id));
  // Starts with the names the chosen items bring, then grows by the names of target items with the
  // same id. If the old item owns a file the new one no longer has, that name is in the set too
  // and isn't carried over.
  std::set<std::string> replaced = env::owned_keys(work.chosen);
  for (const auto& item : work.target) {
    const bool same_id = chosen_ids.contains(env::item_id_key(item.id));
    if (same_id) {
      for (const auto& name : item.owns) replaced.insert(env::item_id_key(name));
    } else if (!choice.keep_others && !item.builtin) {
      // Built-ins are left out of this list, and in keep mode out of the carried bytes as well.
      work.removed.push_back(item);
    } else if (choice.keep_others && !item.builtin) {
      // Summed by item for the free space check; the names themselves are gathered from the folder
      // below.
      carried_bytes += item.bytes;
    }
  }
  // In replace mode `carried` and `carried_bytes` stay as they came in.
  if (!choice.keep_others) return work;
  std::error_code ec;
  // Walks the folder itself and not the catalogue, so names that belong to no item are carried
  // too. A missing Plugins folder sets `ec` and carries nothing.
  for (fs::directory_iterator it(plugins, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const fs::path name = it->path().filename();
    if (env::is_builtin_extension(name)) continue;
    if (replaced.contains(env::item_id_key(path_to_utf8(name)))) continue;
    carried.push_back(name);
  }
  // Directory order is unspecified; sorting gives the same plan on each run.
  std::sort(carried.begin(), carried.end());
  return work;
}

}  // namespace

// An id list that is present but empty still counts as a selection and fails.
Status check_legacy_choice(const ExtensionChoice& choice) {
  if (choice.whole()) return {};
  return fail(std::string(kLegacyChoice));
}

// A result above `limit` means too large and nothing more exact.
std::uint64_t json_text_size(const Json& value, std::uint64_t limit) {
  std::uint64_t size = 0;
  add_text_size(value, 0, limit, size);
  return size;
}

// For "2024" `start` goes from 4 to 2 and the suffix is "24"; "7" gives "7", and an empty version
// gives the bare prefix. Sanitizing first makes the step back over continuation bytes land on
// whole characters.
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

// The order of the steps matters: folders are planned before the default template is looked up in
// them, and the saved sections are merged before that template is set.
RestoreWork plan_current_restore(const zip::Reader& reader, const fs::path& roaming,
                                 const fs::path& local, const RestoreRequest& request) {
  RestoreWork work;
  auto& problems = work.problems;
  // The manifest says what the archive holds; one that can't be read leaves
  // nothing to go by, so the restore stops rather than doing a part of it.
  const auto manifest = read_json_entry(reader, archive::kManifestEntry, problems).json;
  // read_json_entry reports nothing for a missing or empty entry, so that case is reported here.
  // The check on `problems` avoids a second message for a manifest that was found but couldn't be
  // read.
  if (!manifest && problems.empty()) {
    problems.push_back(
        {"unreadable_entry",
         failure_text(kCannotReadEntry, std::string(archive::kManifestEntry) + " (" +
                                            std::string(kManifestMissing) + ")"),
         {}});
  }
  if (manifest) {
    if (const Json* from = json_at(*manifest, "/su_version"); from != nullptr && from->is_string()) {
      work.archive_su_version = from->get<std::string>();
    }
  }
  // A folder needs both the request and the manifest's flag. Without a manifest both are false and
  // no folder is planned.
  const bool plugins =
      request.plugins && manifest && json_true_at(*manifest, archive::kPointerHasPlugins);
  const bool environment =
      request.env && manifest && json_true_at(*manifest, archive::kPointerHasEnv);

  std::vector<std::string_view> names;
  if (plugins) names.push_back(archive::kPluginsFolder);
  if (environment) names.insert(names.end(), {archive::kTemplatesFolder, archive::kStylesFolder});
  // A journal that can't be read counts as none, so leftovers are then reported.
  const bool journaled = [&] {
    auto journal = read_journal(roaming);
    return journal && journal->has_value();
  }();
  std::uint64_t carried_bytes = 0;
  for (const auto name : names) {
    FolderWork folder{std::string(name), {}, {}};
    // `keep` refers to `owned`, so both must live until plan_entries returns. Being made afresh
    // for each folder, a selection of Plugins items can't filter Templates or Styles.
    TopNameFilter keep;
    std::set<std::string> owned;
    if (name == archive::kPluginsFolder &&
        (!request.extensions.whole() || request.compare_extensions)) {
      work.extensions = choose_extensions(reader, roaming / utf8_to_path(name), request.extensions,
                                          folder.carried, carried_bytes, problems);
      // When the items are merely compared in a whole restore, the catalogues are filled but the
      // filter stays unset.
      if (!request.extensions.whole()) {
        owned = env::owned_keys(work.extensions->chosen);
        keep = [&owned](std::string_view top) { return owned.contains(env::item_id_key(top)); };
      }
    }
    folder.entries = plan_entries(reader, name, staging_root(roaming, name), keep);
    if (folder.entries.refusal) problems.push_back({"unsafe_entry", *folder.entries.refusal, {}});
    work.totals.files_total += folder.entries.files;
    work.totals.bytes_total += folder.entries.bytes;
    // What an interrupted restore left is put right first, by its journal;
    // anything else in the way is shown to the user.
    if (!journaled) {
      for (const auto& leftover : unclaimed_leftovers(roaming, name)) {
        problems.push_back(
            {"leftover", leftover_message(leftover, roaming / utf8_to_path(name)), leftover});
      }
    }
    work.folders.push_back(std::move(folder));
  }

  Document priv{local / utf8_to_path(archive::kPrivatePreferencesFile), kReadPrivateFailed,
                kParsePrivateFailed, kWritePrivateFailed, {}};
  Document shared{roaming / utf8_to_path(archive::kSharedPreferencesFile), kReadSharedFailed,
                  kParseSharedFailed, kWriteSharedFailed, {}};
  const std::string priv_name(archive::kPrivatePreferencesFile);
  const std::string shared_name(archive::kSharedPreferencesFile);
  const std::string tco(archive::kThisComputerOnly);
  // A payload that isn't read stays empty, and the merges below then find nothing to do.
  Entry private_payload, shared_payload;
  if (plugins) private_payload = read_json_entry(reader, archive::kPrivatePrefsEntry, problems);
  if (request.shortcuts || environment) {
    shared_payload = read_json_entry(reader, archive::kSharedPrefsEntry, problems);
  }
  load(priv, problems);
  load(shared, problems);

  // With {"A":1,"B":2} in the target and {"B":3} saved, the result is {"A":1,"B":3}: members the
  // archive lacks survive.
  if (auto saved = value_at(private_payload.json, "/" + tco); saved && saved->is_object()) {
    // One level deep: each saved member replaces the target's member whole.
    for (auto& [name, value] : saved->items()) {
      if (priv.json) section_object(*priv.json, tco)[name] = value;
      // Listed even when the target's file couldn't be loaded, so the plan still shows which
      // sections are concerned.
      work.sections.push_back({priv_name, tco + "/" + name});
    }
    priv.changed = true;
    priv.payload_bytes += private_payload.bytes;
  }
  if (request.shortcuts) {
    const std::string windows(archive::kWindowsOnly), settings(archive::kSettings);
    if (auto value = value_at(shared_payload.json, "/" + windows + "/" + settings)) {
      // Replaces this one member whole and leaves its neighbours in the section alone.
      if (shared.json) section_object(*shared.json, windows)[settings] = std::move(*value);
      work.sections.push_back({shared_name, windows + "/" + settings});
      shared.changed = true;
      shared.payload_bytes = shared_payload.bytes;
    }
  }
  if (environment) {
    const std::string all(archive::kSharedForAllComputers), prefs(archive::kPreferences);
    if (auto value = value_at(shared_payload.json, "/" + all + "/" + prefs)) {
      if (shared.json) section_object(*shared.json, all)[prefs] = std::move(*value);
      work.sections.push_back({shared_name, all + "/" + prefs});
      shared.changed = true;
      // Assigned, not added: shortcuts and environment draw on the same payload, which must count
      // once when both are restored.
      shared.payload_bytes = shared_payload.bytes;
    }
    const Json* name = manifest ? json_at(*manifest, archive::kPointerDefaultTemplate) : nullptr;
    std::optional<std::string> file;
    // A name that isn't a string, or that plain_file_name turns down, leaves the target's default
    // template as it was.
    if (name != nullptr && name->is_string()) file = plain_file_name(name->get<std::string>());
    // Pointed at only when the restored Templates folder really holds it.
    if (file && file->size() <= kLongestTemplateName && restores_template(work.folders, *file)) {
      // Named after the version in the request, not the one the archive was made from.
      const std::string member = default_template_member(request.su_version);
      if (priv.json) {
        // Has to follow the merge of the saved private section, which replaces members whole and
        // could otherwise overwrite this path.
        section_object(section_object(*priv.json, tco), archive::kPreferences)[member] =
            template_path_text(roaming, *file);
      }
      work.sections.push_back({priv_name, tco + "/" + std::string(archive::kPreferences) + "/" +
                                              member});
      priv.changed = true;
    }
  }

  std::uint64_t bytes_needed = work.totals.bytes_total + carried_bytes;
  for (Document* doc : {&priv, &shared}) {
    // A document that failed to load already has its problem in the list.
    if (!doc->changed || !doc->json) continue;
    // A former file of 100,000 bytes and a payload of 50,000 allow 100,000 + 100,000 + 8,388,608 =
    // 8,588,608 bytes.
    const std::uint64_t limit = doc->former_bytes + 2 * doc->payload_bytes + kPreferenceGrowth;
    // Measured before write_json, so an oversized text is never built.
    if (json_text_size(*doc->json, limit) > limit) {
      problems.push_back({"preferences_too_large",
                          failure_text(doc->write_failed, std::string(kPreferencesTooLarge)),
                          {}});
      continue;
    }
    FileReplacement file{doc->file, write_json(*doc->json), std::string(doc->write_failed)};
    bytes_needed += file.text.size();
    work.files.push_back(std::move(file));
  }

  // The new folders are written beside the former ones, so all of it must
  // fit at once.
  std::error_code ec;
  const auto space = fs::space(roaming, ec);
  // If the free space can't be found out, the check is skipped and no problem is reported.
  if (!ec && bytes_needed > space.available) {
    constexpr double kMiB = 1024.0 * 1024.0;
    char text[160];
    // Bounded by the buffer, so a longer message is cut off. The format is passed as a bare
    // pointer and must end in a zero.
    std::snprintf(text, sizeof text, kNoSpaceFormat.data(), bytes_needed / kMiB,
                  space.available / kMiB);
    problems.push_back({"no_space", text, {}});
  }
  return work;
}

}  // namespace vedo::restore
