/*
 * Chooses which automatic backups of one computer are surplus and discards them. apply_retention
 * lists the folder, retention_excess groups the matching entries by version, ranks each group
 * newest first and returns what lies beyond `keep`, and each of those is compared with the disk
 * again just before it is discarded. A file that changed or can't be discarded goes into the
 * outcome with its reason and the loop goes on, so only a failed listing fails the whole call.
 */
#include "archive/retention.h"

#include <algorithm>
#include <map>
#include <system_error>

#include "archive/messages.h"
#include "platform/process.h"
#include "platform/recycle.h"

namespace vedo::archive {
namespace {

namespace fs = std::filesystem;

// "20260314-0930" before "20260314-0930-2" before "20260314-0930-10".
bool stamp_newer(std::string_view a, std::string_view b) {
  const std::string_view minute_a = a.substr(0, 13), minute_b = b.substr(0, 13);
  if (minute_a != minute_b) return minute_a > minute_b;
  // Counters are digits only (parse_backup_name checks); compare them as
  // numbers of any length: the longer one is larger.
  const auto counter = [](std::string_view s) { return s.size() > 14 ? s.substr(14) : "1"; };
  // A stamp without a counter counts as "1", so "20260102-0900-2" is newer than "20260102-0900".
  // "10" beats "2" by length; only counters of equal length are compared digit by digit.
  const std::string_view ca = counter(a), cb = counter(b);
  if (ca.size() != cb.size()) return ca.size() > cb.size();
  return ca > cb;
}

// True only if the path still holds a regular file of the listed size and modification time.
// symlink_status doesn't follow links, so a link put in the file's place fails the test, and any
// error counts as changed, which keeps the file.
bool unchanged_since_listed(const LibraryEntry& entry) {
  std::error_code ec;
  const auto status = fs::symlink_status(entry.path, ec);
  if (ec || !fs::is_regular_file(status)) return false;
  const auto size = fs::file_size(entry.path, ec);
  if (ec || size != entry.size) return false;
  const auto modified = fs::last_write_time(entry.path, ec);
  return !ec && modified == entry.modified;
}

}  // namespace

std::vector<LibraryEntry> retention_excess(std::span<const LibraryEntry> entries,
                                           std::string_view computer, std::size_t keep) {
  keep = std::max<std::size_t>(keep, 1);
  const std::string own = safe_computer_name(computer);
  std::map<std::string, std::vector<const LibraryEntry*>> by_version;
  for (const auto& entry : entries) {
    // The order of the tests matters: `name` is dereferenced only for entries that automatic()
    // accepted.
    if (entry.recent || !entry.automatic() || entry.name->computer != own) continue;
    by_version[entry.name->version].push_back(&entry);
  }
  std::vector<LibraryEntry> excess;
  for (auto& [version, list] : by_version) {
    // Entries with the same stamp and modification time keep their listing order. The list holds
    // pointers into `entries`; the surplus is copied out below.
    std::stable_sort(list.begin(), list.end(), [](const LibraryEntry* a, const LibraryEntry* b) {
      if (a->name->stamp != b->name->stamp) return stamp_newer(a->name->stamp, b->name->stamp);
      return a->modified > b->modified;
    });
    // With keep = 2 and five entries, indexes 2, 3 and 4 are surplus; a list no longer than `keep`
    // adds nothing.
    for (std::size_t i = keep; i < list.size(); ++i) excess.push_back(*list[i]);
  }
  return excess;
}

Result<RetentionOutcome> apply_retention(const fs::path& folder, std::string_view computer,
                                         std::size_t keep, LibraryCache* cache) {
  // The empty second argument passes no recent files, so the listing covers the folder alone.
  auto entries = list_library(folder, {}, cache);
  if (!entries) return fail(entries.error());
  RetentionOutcome outcome;
  for (const auto& entry : retention_excess(*entries, computer, keep)) {
    // Another computer's sync may have put a new file under the same name.
    if (!unchanged_since_listed(entry)) {
      outcome.kept.emplace_back(entry.path, std::string(kChangedSinceListed));
      continue;
    }
    if (auto done = platform::discard_file(entry.path); !done) {
      outcome.kept.emplace_back(entry.path, done.error());
      continue;
    }
    outcome.removed.push_back(entry.path);
  }
  return outcome;
}

}  // namespace vedo::archive
