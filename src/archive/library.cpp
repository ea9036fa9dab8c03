/*
 * Builds and parses the names of backup archives, lists the archives of a folder together with
 * recently opened ones, and turns the result into JSON. A listing gathers candidates first, then
 * inspects them through the cache or by reading the archive, and sorts last. A cached listing
 * loads the cache, lists, drops what the listing did not meet, and saves if something changed.
 * That dropping relies on lookups and additions both marking an entry as used. Name building and
 * parsing share the same prefix, separator and extension, so the two must change together.
 */
#include "archive/library.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <system_error>

#include "archive/format.h"
#include "archive/messages.h"
#include "core/text.h"
#include "environment/messages.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/file_presence.h"
#include "platform/lock.h"
#include "platform/process.h"
#include "platform/user_folders.h"
#include "zip/messages.h"

namespace vedo::archive {
namespace {

namespace fs = std::filesystem;

// The trailing space is part of the prefix. Archives already on disk stop matching the pattern if
// this changes, and then lose their computer name and their automatic mark.
constexpr std::string_view kNamePrefix = "SketchUp ";
constexpr std::string_view kExtension = ".vyr";
constexpr char kNameSeparator = '_';
// Counted in bytes of UTF-8, so a name made of three-byte characters keeps at most 21 of them.
constexpr std::size_t kMaxNamePartBytes = 64;
constexpr std::string_view kCacheFileName = "library-cache.json";
// Raised whenever what the cache holds changes meaning, so an older file is
// read as empty rather than misread.
constexpr int kCacheFormat = 1;

// The separator is refused along with the system's own forbidden characters, so that a cleaned
// part cannot add a field when the name is split again. The unsigned parameter keeps UTF-8 bytes
// from 0x80 up from comparing as negative and passing for control characters.
bool is_forbidden(unsigned char c) {
  constexpr std::string_view kForbidden = "<>:\"/\\|?*";
  return c < 0x20 || c == 0x7f || c == kNameSeparator ||
         kForbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_trimmed(char c) { return c == ' ' || c == '.'; }

// Replacing byte by byte leaves multi-byte characters whole, because the forbidden bytes are all
// ASCII. Trimming comes after the cut, since the cut can leave a space or dot at the end. For
// example " a_b. " becomes "a-b".
std::string safe_name_part(std::string_view raw, std::string_view fallback) {
  std::string text = sanitize_utf8(raw);
  for (char& c : text)
    if (is_forbidden(static_cast<unsigned char>(c))) c = '-';
  if (text.size() > kMaxNamePartBytes) {
    // The text is longer than the limit here, so text[cut] is in range. With 22 three-byte
    // characters (66 bytes), byte 64 lies inside the last one; the cut moves back to 63 and 21
    // characters stay.
    std::size_t cut = kMaxNamePartBytes;
    // Never cut inside a character: back off over continuation bytes.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
  }
  // In a text of nothing but spaces and dots, the forward search stops at the end and the backward
  // one at the beginning, so first passes last and the fallback is used. An empty text makes them
  // equal, with the same result.
  const auto first = std::find_if_not(text.begin(), text.end(), is_trimmed);
  const auto last = std::find_if_not(text.rbegin(), text.rend(), is_trimmed).base();
  if (first >= last) return std::string(fallback);
  return std::string(first, last);
}

// Cleans the version but takes computer and stamp as they come, so callers must pass a computer
// name that is already safe. A result looks like "SketchUp 24.0_PC-1_20250314-0926.vyr".
std::string build_name(std::string_view version, std::string_view computer,
                       std::string_view stamp) {
  std::string name(kNamePrefix);
  name += safe_name_part(version, "-");
  name += kNameSeparator;
  name += computer;
  name += kNameSeparator;
  name += stamp;
  name += kExtension;
  return name;
}

// "yyyyMMdd-HHmm" of the local time, taken from the form the manifests use
// so that both agree on what local time is.
std::string local_stamp(std::chrono::system_clock::time_point when) {
  const std::string iso = platform::local_iso_time(when);  // 2025-03-14T09:26:53...
  // The last piece taken below ends at character 16, and substr throws when it starts past the
  // end. The zero stamp still has the valid shape, so a name built with it can be parsed.
  if (iso.size() < 16) return "00000000-0000";
  return iso.substr(0, 4) + iso.substr(5, 2) + iso.substr(8, 2) + "-" + iso.substr(11, 2) +
         iso.substr(14, 2);
}

// Empty text is refused explicitly, because all_of is true for an empty range.
bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Checks the shape, not the calendar: "20250314-0926" and "20250314-0926-2" pass, and so would
// "99999999-9999". A counter with a leading zero is refused.
bool is_stamp(std::string_view stamp) {
  if (stamp.size() < 13 || stamp[8] != '-') return false;
  if (!all_digits(stamp.substr(0, 8)) || !all_digits(stamp.substr(9, 4))) return false;
  if (stamp.size() == 13) return true;
  const std::string_view counter = stamp.substr(14);
  // all_digits must come before front(), as it stops the check when nothing follows the second
  // dash.
  return stamp[13] == '-' && all_digits(counter) && counter.front() != '0';
}

bool has_archive_extension(const fs::path& name) {
  return ascii_ends_with_ignoring_case(path_to_utf8(name), kExtension);
}

// The file clock may have another epoch and a finer tick than the system clock, so the time is
// converted first and then cast to the system clock's duration.
std::chrono::system_clock::time_point to_system(fs::file_time_type t) {
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      std::chrono::file_clock::to_sys(t));
}

// A file that ends before its central directory is one still arriving (a
// copy or a sync in progress) when it begins as a ZIP archive does; anything
// else that no reader takes is damaged.
ArchiveState classify_failure(const fs::path& path, std::string_view error) {
  // The state is derived from how the error text begins, so the reader's messages must keep these
  // constants at their start.
  if (error.starts_with(kCannotOpenFile)) return ArchiveState::unreadable;
  if (!error.starts_with(kNotZip)) return ArchiveState::damaged;
  auto file = platform::File::open_read(path);
  if (!file) return ArchiveState::unreadable;
  auto size = file->size();
  // An empty file has no header to compare, so it is settled before the read. If the size cannot
  // be had, the header decides.
  if (size && *size == 0) return ArchiveState::incomplete;
  std::array<std::byte, 4> head{};
  auto got = file->read_at(0, head);
  constexpr std::array<std::byte, 4> kLocalHeader = {std::byte{'P'}, std::byte{'K'}, std::byte{3},
                                                     std::byte{4}};
  // A read of fewer than four bytes does not count as begun, so a three-byte file ends up as
  // damaged.
  const bool begun = got && *got == head.size() && head == kLocalHeader;
  const bool no_end = error.find(zip::kNoCentralDirectory) != std::string_view::npos ||
                      error.find(zip::kBadCentralDirectory) != std::string_view::npos;
  return begun && no_end ? ArchiveState::incomplete : ArchiveState::damaged;
}

// The cache is asked before the online-only test, so a known archive is listed with its
// description even when its bytes are not on this computer. Failures are not remembered, which
// means such files are examined again at the next listing.
void inspect(LibraryEntry& entry, LibraryCache* cache) {
  if (cache && cache->find(entry)) return;
  if (platform::is_online_only(entry.path)) {
    entry.state = ArchiveState::online_only;
    entry.error = std::string(kOnlineOnly);
    return;
  }
  auto info = read_backup_info(entry.path);
  if (info) {
    entry.state = ArchiveState::ok;
    entry.info = std::move(*info);
    entry.error.clear();
    if (cache) cache->remember(entry);
    return;
  }
  // The text is moved into the entry first, and the classification then reads it from there.
  entry.error = std::move(info.error());
  entry.state = classify_failure(entry.path, entry.error);
}

// Gives nothing for folders, missing files and paths whose type cannot be read. The state stays at
// its default until inspect sets it.
std::optional<LibraryEntry> stat_entry(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  LibraryEntry entry;
  entry.path = path;
  entry.file_name = path_to_utf8(path.filename());
  entry.size = fs::file_size(path, ec);
  // On failure file_size returns the largest possible value, which must not be shown as a size.
  if (ec) entry.size = 0;
  entry.modified = fs::last_write_time(path, ec);
  if (ec) entry.modified = {};
  entry.name = parse_backup_name(entry.file_name);
  return entry;
}

// Comparing the text comes first because it needs no disk access and works for folders that do not
// exist. equivalent then catches one folder reached by two spellings, such as through a link; an
// error there counts as different.
bool same_folder(const fs::path& a, const fs::path& b) {
  if (a.lexically_normal() == b.lexically_normal()) return true;
  std::error_code ec;
  return fs::equivalent(a, b, ec);
}

// The pointer leads into `data` and holds only while that value lives unchanged. Null covers a
// non-object, a missing key and a value that is not a string.
const std::string* string_member(const Json& data, std::string_view key) {
  if (!data.is_object()) return nullptr;
  const auto it = data.find(key);
  if (it == data.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

}  // namespace

Status make_library_folder(const fs::path& folder) {
  if (auto made = platform::make_directories(folder); !made) {
    return fail(failure_text(kCannotMakeLibrary, made.error()));
  }
  return {};
}

Result<fs::path> default_library_folder() {
  auto documents = platform::documents_folder();
  if (!documents) return fail(documents.error());
  return *documents / utf8_to_path(kLibraryFolderName);
}

std::string safe_computer_name(std::string_view raw) {
  return safe_name_part(raw, kUnknownComputer);
}

std::string this_computer_name() {
  // A variable set to nothing counts as unset. One holding just spaces or dots does not: it is
  // cleaned down to kUnknownComputer and the system's name is not asked for.
  if (auto chosen = platform::env_utf8(std::string(kComputerNameVariable));
      chosen && !chosen->empty())
    return safe_computer_name(*chosen);
  auto name = platform::computer_name();
  return safe_computer_name(name ? *name : std::string_view{});
}

std::string proposed_backup_name(std::string_view version, std::string_view computer,
                                 std::chrono::system_clock::time_point when) {
  return build_name(version, safe_computer_name(computer), local_stamp(when));
}

fs::path unused_backup_path(const fs::path& folder, std::string_view version,
                            std::string_view computer, std::chrono::system_clock::time_point when) {
  // Computer and stamp are fixed once, so the candidates differ just in their counter even if the
  // minute changes during the loop.
  const std::string safe_computer = safe_computer_name(computer);
  const std::string stamp = local_stamp(when);
  fs::path candidate = folder / utf8_to_path(build_name(version, safe_computer, stamp));
  std::error_code ec;
  // symlink_status does not follow links, so a link whose target is gone still occupies its name.
  // If "20250314-0926" is taken, the next tries end in "-2" and "-3", which is_stamp accepts.
  for (int n = 2; fs::exists(fs::symlink_status(candidate, ec)); ++n)
    candidate =
        folder / utf8_to_path(build_name(version, safe_computer, stamp + "-" + std::to_string(n)));
  return candidate;
}

// Splits at the last separator for the stamp and at the first for the version, so a computer part
// typed by hand may contain more of them: "SketchUp 24_a_b_20250314-0926.vyr" gives version "24"
// and computer "a_b". The prefix must match in letter case.
std::optional<BackupName> parse_backup_name(std::string_view file_name) {
  if (!ascii_ends_with_ignoring_case(file_name, kExtension)) return std::nullopt;
  std::string_view base = file_name.substr(0, file_name.size() - kExtension.size());
  if (!base.starts_with(kNamePrefix)) return std::nullopt;
  base.remove_prefix(kNamePrefix.size());
  const auto last = base.rfind(kNameSeparator);
  if (last == std::string_view::npos) return std::nullopt;
  const std::string_view stamp = base.substr(last + 1);
  const std::string_view front = base.substr(0, last);
  const auto first = front.find(kNameSeparator);
  // Refuses a missing second separator, an empty version and an empty computer.
  if (first == std::string_view::npos || first == 0 || first + 1 == front.size())
    return std::nullopt;
  if (!is_stamp(stamp)) return std::nullopt;
  return BackupName{std::string(front.substr(0, first)), std::string(front.substr(first + 1)),
                    std::string(stamp)};
}

std::string_view to_string(ArchiveState state) {
  switch (state) {
    case ArchiveState::ok:
      return "ok";
    case ArchiveState::unreadable:
      return "unreadable";
    case ArchiveState::incomplete:
      return "incomplete";
    case ArchiveState::damaged:
      return "damaged";
    case ArchiveState::online_only:
      return "online_only";
  }
  return "damaged";
}

std::optional<std::string> LibraryEntry::su_version() const {
  if (info) {
    // The engine decides under which key the manifest keeps its version. A manifest without a
    // string there falls through to the file name, whose version may have been cleaned.
    const std::string_view key =
        info->engine == kEngineCurrent ? kKeySuVersion : "sketchup_version";
    if (const auto* version = string_member(info->data, key)) return *version;
  }
  if (name) return name->version;
  return std::nullopt;
}

bool LibraryEntry::automatic() const {
  if (!name || state != ArchiveState::ok || !info || info->engine != kEngineCurrent) return false;
  const auto* description = string_member(info->data, kKeyDescription);
  const auto* creator = string_member(info->data, kKeyCreator);
  const auto* version = string_member(info->data, kKeySuVersion);
  // The manifest holds the raw version and the file name the cleaned one, so the same cleaning
  // must be applied before comparing: "24_1" in the manifest matches "24-1" in the name.
  return description && *description == kAutoBackupDescription && creator &&
         *creator == kCreatorName && version && safe_name_part(*version, "-") == name->version;
}

LibraryCache LibraryCache::load(const fs::path& file) {
  LibraryCache cache;
  auto text = platform::read_whole_file(file);
  if (!text) return cache;
  auto parsed = parse_json_strict(*text);
  if (!parsed || !parsed->is_object()) return cache;
  const Json* format = json_at(*parsed, "/format");
  const Json* archives = json_at(*parsed, "/archives");
  // Whatever fails here yields an empty cache, which costs a fresh read of the archives but no
  // listing. entries_ must be an object, as the lookups and the size comparison work by key.
  if (!format || *format != kCacheFormat || !archives || !archives->is_object()) return cache;
  cache.entries_ = std::move((*parsed)["archives"]);
  return cache;
}

bool LibraryCache::find(LibraryEntry& entry) {
  const std::string key = path_to_utf8(entry.path);
  const auto it = entries_.find(key);
  if (it == entries_.end() || !it->is_object()) return false;
  const Json* size = json_at(*it, "/size");
  const Json* modified = json_at(*it, "/modified");
  const Json* engine = json_at(*it, "/engine");
  const Json* data = json_at(*it, "/data");
  // Types are checked before get, which throws on a mismatch. The time is allowed to be negative
  // because the file clock's epoch depends on the standard library.
  if (!size || !modified || !engine || !data || !size->is_number_unsigned() ||
      !modified->is_number_integer() || !engine->is_string())
    return false;
  if (size->get<std::uint64_t>() != entry.size ||
      modified->get<std::int64_t>() != entry.modified.time_since_epoch().count())
    return false;
  entry.state = ArchiveState::ok;
  entry.info = BackupInfo{engine->get<std::string>(), *data};
  entry.error.clear();
  // Marks the entry as met, so keep_only_used retains it. A hit alone does not set changed_, and
  // an unchanged library therefore causes no write.
  used_[key] = *it;
  return true;
}

void LibraryCache::remember(const LibraryEntry& entry) {
  if (entry.state != ArchiveState::ok || !entry.info) return;
  Json item = Json::object();
  item["size"] = entry.size;
  item["modified"] = static_cast<std::int64_t>(entry.modified.time_since_epoch().count());
  item["engine"] = entry.info->engine;
  item["data"] = entry.info->data;
  const std::string key = path_to_utf8(entry.path);
  // Goes into both objects: entries_ for later lookups, used_ so that keep_only_used does not drop
  // it. The copy has to come before the move below.
  entries_[key] = item;
  used_[key] = std::move(item);
  changed_ = true;
}

void LibraryCache::keep_only_used() {
  // Comparing counts is enough because the keys of used_ are also in entries_. With five archives
  // loaded and four found, 5 differs from 4 and the file is rewritten.
  if (used_.size() != entries_.size()) changed_ = true;
  entries_ = std::move(used_);
  used_ = Json::object();
}

Status LibraryCache::save(const fs::path& file) const {
  if (auto made = platform::make_directories(file.parent_path()); !made) return made;
  Json root = Json::object();
  root["format"] = kCacheFormat;
  root["archives"] = entries_;
  // Bytes that are not valid UTF-8 are written as the replacement character; the default handler
  // would throw instead.
  const std::string text = root.dump(-1, ' ', false, Json::error_handler_t::replace);
  return platform::replace_file_contents(file, std::as_bytes(std::span(text)));
}

Result<std::vector<LibraryEntry>> list_library(const fs::path& folder,
                                               std::span<const fs::path> recent,
                                               LibraryCache* cache) {
  std::vector<LibraryEntry> entries;
  std::error_code ec;
  if (fs::exists(folder, ec)) {
    fs::directory_iterator it(folder, ec);
    if (ec) return fail(failure_text(kCannotListLibrary, platform::system_error_text(ec)));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) return fail(failure_text(kCannotListLibrary, platform::system_error_text(ec)));
      if (!has_archive_extension(it->path().filename())) continue;
      if (auto entry = stat_entry(it->path())) entries.push_back(std::move(*entry));
    }
  }
  // Marks where the folder's files end and the recent ones begin. It is an index because push_back
  // may invalidate iterators.
  const std::size_t in_folder = entries.size();
  for (const fs::path& path : recent) {
    if (path.empty()) continue;
    // The scan above has already covered such files, so one since deleted is not tried again. A
    // recent file with another extension is kept, even from this same folder.
    if (has_archive_extension(path.filename()) && same_folder(path.parent_path(), folder)) continue;
    const bool listed = std::any_of(entries.begin() + static_cast<std::ptrdiff_t>(in_folder),
                                    entries.end(), [&](const LibraryEntry& e) {
                                      return e.path.lexically_normal() == path.lexically_normal();
                                    });
    if (listed) continue;
    if (auto entry = stat_entry(path)) {
      entry->recent = true;
      entries.push_back(std::move(*entry));
    }
  }
  // Runs after duplicates are gone, so no archive is opened for an entry that would be dropped.
  for (auto& entry : entries) inspect(entry, cache);
  std::stable_sort(entries.begin(), entries.end(),
                   [](const LibraryEntry& a, const LibraryEntry& b) {
                     // Equal times are ordered by file name. If that is equal too, the stable sort
                     // keeps folder files ahead of recent ones.
                     if (a.modified != b.modified) return a.modified > b.modified;
                     return a.file_name < b.file_name;
                   });
  return entries;
}

Result<std::vector<LibraryEntry>> list_library_cached(const fs::path& folder,
                                                      std::span<const fs::path> recent,
                                                      const fs::path& cache_file) {
  LibraryCache cache = LibraryCache::load(cache_file);
  auto entries = list_library(folder, recent, &cache);
  // Leaves before the cache is trimmed: after a failed listing few entries may be marked as used,
  // and saving then would throw away good ones.
  if (!entries) return entries;
  cache.keep_only_used();
  if (cache.changed()) (void)cache.save(cache_file);
  return entries;
}

Result<fs::path> default_library_cache_file() {
  // Beside the locks, the journals and the settings: one variable moves all of them.
  const auto folder = platform::tool_data_folder();
  if (!folder) return fail(std::string(env::kNoToolFolder));
  return *folder / kCacheFileName;
}

Json to_json(const LibraryEntry& entry) {
  using namespace std::chrono;
  const auto modified = to_system(entry.modified);
  Json out = Json::object();
  out["path"] = path_to_utf8(entry.path);
  out["file_name"] = entry.file_name;
  out["size"] = entry.size;
  // The text is rounded down to whole seconds while modified_ms keeps the fraction: a time of
  // 09:26:53.870 shows 53 here and ends in 870 there.
  out["modified"] = platform::local_iso_time(floor<seconds>(modified));
  out["modified_ms"] = duration_cast<milliseconds>(modified.time_since_epoch()).count();
  out["state"] = to_string(entry.state);
  out["restorable"] = entry.restorable();
  // A default Json is null, so the keys are present in every entry and a missing value shows as
  // null.
  out["error"] = entry.restorable() ? Json() : Json(entry.error);
  out["info"] = entry.info ? archive::to_json(*entry.info) : Json();
  const auto version = entry.su_version();
  out["su_version"] = version ? Json(*version) : Json();
  out["computer"] = entry.name ? Json(entry.name->computer) : Json();
  out["automatic"] = entry.automatic();
  out["recent"] = entry.recent;
  return out;
}

Json library_to_json(const fs::path& folder, std::span<const LibraryEntry> entries) {
  Json list = Json::array();
  // Keeps the order of `entries`, so the page receives the sorting the caller's list already has.
  for (const auto& entry : entries) list.push_back(to_json(entry));
  Json out = Json::object();
  out["folder"] = path_to_utf8(folder);
  out["archives"] = std::move(list);
  return out;
}

}  // namespace vedo::archive
