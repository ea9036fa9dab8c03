#include "restore/extract.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/text.h"
#include "platform/file.h"
#include "restore/entry_path.h"
#include "restore/isolation.h"
#include "restore/messages.h"
#include "restore/name_fold.h"

namespace vedo::restore {
namespace {

namespace fs = std::filesystem;

constexpr ExtractTexts kPrefixTexts{kExtractFileFailed, kWriteFileFailed};
constexpr ExtractTexts kReplaceTexts{kWriteFileFailed, kCopyContentFailed};

constexpr std::size_t kCopyBuffer = 256 * 1024;
// Below this many files a second thread costs more than it saves.
constexpr std::size_t kParallelMinimum = 8;

struct Planned {
  std::size_t index;
  // Relative to the plan's root, in the system's form rather than as an
  // fs::path: a path keeps each of its components as a path of its own, about
  // a kilobyte per entry of a deep tree, which for 100,000 files would be most
  // of the restore's memory.
  fs::path::string_type destination;
  bool directory;
};

struct Plan {
  fs::path root;
  std::vector<Planned> entries;
  /// Parent folders of the files, each once, in order of first use.
  std::vector<fs::path> parents;
  /// No two entries can meet on disk, so their order does not matter.
  bool order_free = true;

  fs::path path_of(const Planned& entry) const { return root / entry.destination; }
};

// A file or folder name within its parent folder node, reduced to 64 bits:
// two names that collide only cost the extraction its second thread.
std::uint64_t place_hash(std::size_t parent, const std::string& key) {
  return std::hash<std::string>{}(key) ^ (parent * 0x9E3779B97F4A7C15ull);
}

Result<Plan> make_plan(const zip::Reader& reader, std::optional<std::string_view> folder,
                       const fs::path& root) {
  const std::string prefix = folder ? std::string(*folder) + "/" : std::string();
  Plan plan;
  plan.root = root;
  // Folders are numbered nodes keyed by their parent's number and their own
  // name in the form Windows compares names by, so each name is kept once:
  // memory grows with the total length of the names, never with the square
  // of a deep name's length. Node 0 is the root.
  std::map<std::pair<std::size_t, std::string>, std::size_t> folders;
  // The places of the files, hashed: eight bytes a file.
  std::vector<std::uint64_t> files;
  std::set<std::size_t> parents;
  auto folder_node = [&](std::size_t parent, std::string_view name) {
    return folders.try_emplace({parent, windows_name_key(name)}, folders.size() + 1).first->second;
  };
  const auto& entries = reader.entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto path = entry_relative_path(entries[i].name);
    if (!path) continue;
    if (!path->comparison_form().starts_with(prefix)) continue;
    if (has_unsafe_component(*path)) return fail(unsafe_entry_message(entries[i].name));
    fs::path destination = path->relative();

    const auto& parts = path->components;
    std::size_t parent = 0;
    for (std::size_t k = 0; k + 1 < parts.size(); ++k) parent = folder_node(parent, parts[k]);
    if (path->directory) {
      folder_node(parent, parts.back());
    } else {
      // Two names for one file on Windows: written one after the other, in
      // archive order, so the last one wins as it would on one thread.
      files.push_back(place_hash(parent, windows_name_key(parts.back())));
      if (parents.insert(parent).second) plan.parents.push_back(root / destination.parent_path());
    }
    plan.entries.push_back({i, std::move(destination).native(), path->directory});
  }
  std::sort(files.begin(), files.end());
  if (std::adjacent_find(files.begin(), files.end()) != files.end()) plan.order_free = false;
  for (const auto& [place, node] : folders) {
    if (std::binary_search(files.begin(), files.end(), place_hash(place.first, place.second))) {
      plan.order_free = false;
    }
  }
  return plan;
}

class Extraction {
 public:
  Extraction(const zip::Reader& reader, const ExtractTexts& texts, bool durable,
             const FileWritten& written)
      : reader_(reader), texts_(texts), durable_(durable), written_(written) {}

  /// Streams one entry into a freshly created (or truncated) file through
  /// the caller's buffer.
  Status copy_file(const Planned& entry, const fs::path& destination,
                   std::vector<std::byte>& buffer) const {
    auto in = reader_.open_entry(entry.index);
    if (!in) {
      // The reader refuses some entries outright (unknown method, encryption, a
      // damaged local header); that ends the run like a failed copy.
      return fail(failure_text(
          kCannotReadEntry,
          sanitize_utf8(reader_.entries()[entry.index].name) + " (" + in.error() + ")"));
    }
    auto out = platform::File::create(destination);
    if (!out) return fail(failure_text(texts_.create_failed, out.error()));
    std::uint64_t offset = 0;
    for (;;) {
      auto n = (*in)->read(buffer);
      if (!n) return fail(failure_text(texts_.copy_failed, n.error()));
      if (*n == 0) break;
      if (auto w = out->write_at(offset, std::span(buffer).first(*n)); !w) {
        return fail(failure_text(texts_.copy_failed, w.error()));
      }
      offset += *n;
    }
    // Where a whole file system can't be flushed at once, each file is
    // flushed here, on whichever extraction thread wrote it.
    if (durable_ && platform::kFlushEachFile) {
      if (auto f = out->flush(); !f) return fail(failure_text(texts_.copy_failed, f.error()));
    }
    if (auto c = out->close(); !c) return fail(failure_text(texts_.copy_failed, c.error()));
    if (written_) written_(offset);
    return {};
  }

  /// Entry by entry, in archive order.
  Result<bool> in_order(const Plan& plan) const {
    bool extracted = false;
    std::vector<std::byte> buffer(kCopyBuffer);
    for (const auto& entry : plan.entries) {
      std::error_code ec;
      if (entry.directory) {
        (void)platform::create_folders(plan.path_of(entry));
        extracted = true;
        continue;
      }
      const fs::path destination = plan.path_of(entry);
      if (const fs::path parent = destination.parent_path(); !fs::exists(parent, ec)) {
        (void)platform::create_folders(parent);
      }
      if (auto copied = copy_file(entry, destination, buffer); !copied) {
        return fail(copied.error());
      }
      extracted = true;
    }
    return extracted;
  }

  /// Folders first, then the files on two threads.
  Result<bool> side_by_side(const Plan& plan) const {
    std::vector<const Planned*> files;
    bool extracted = false;
    for (const auto& entry : plan.entries) {
      if (entry.directory) {
        (void)platform::create_folders(plan.path_of(entry));
        extracted = true;
      } else {
        files.push_back(&entry);
      }
    }
    for (const auto& parent : plan.parents) {
      (void)platform::create_folders(parent);
    }

    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::size_t failed_at = files.size();
    std::string failure;
    auto work = [&] {
      std::vector<std::byte> buffer(kCopyBuffer);
      for (;;) {
        const std::size_t i = next.fetch_add(1);
        if (i >= files.size() || stop.load()) return;
        auto copied = copy_file(*files[i], plan.path_of(*files[i]), buffer);
        if (!copied) {
          stop.store(true);
          // Report the earliest entry that failed, as a run in order would.
          const std::lock_guard lock(mutex);
          if (i < failed_at) {
            failed_at = i;
            failure = copied.error();
          }
        }
      }
    };
    {
      std::jthread helper(work);
      work();
    }
    if (failed_at < files.size()) return fail(failure);
    return extracted || !files.empty();
  }

 private:
  const zip::Reader& reader_;
  const ExtractTexts& texts_;
  const bool durable_;
  const FileWritten& written_;
};

}  // namespace

Result<zip::Reader> open_archive(const fs::path& archive, std::string_view open_failed,
                                 std::string_view parse_failed) {
  auto file = platform::File::open_read(archive);
  if (!file) return fail(failure_text(open_failed, file.error()));
  auto reader = zip::Reader::open(std::move(*file));
  if (!reader) return fail(failure_text(parse_failed, reader.error()));
  return std::move(*reader);
}

std::string read_text_entry(const zip::Reader& reader, std::string_view name) {
  const auto index = reader.find(name);
  if (!index) return {};
  auto text = reader.read_entry(*index);
  if (!text || !is_valid_utf8(*text)) return {};
  return std::move(*text);
}

Result<bool> extract_entries(const zip::Reader& reader, std::optional<std::string_view> folder,
                             const fs::path& root, const ExtractTexts& texts, bool durable,
                             const FileWritten& written) {
  auto plan = make_plan(reader, folder, root);
  if (!plan) return fail(plan.error());
  const Extraction extraction(reader, texts, durable, written);
  const auto file_count = static_cast<std::size_t>(std::count_if(
      plan->entries.begin(), plan->entries.end(), [](const Planned& e) { return !e.directory; }));
  if (plan->order_free && file_count >= kParallelMinimum) return extraction.side_by_side(*plan);
  return extraction.in_order(*plan);
}

Status extract_archive_prefix(const fs::path& archive, std::string_view folder,
                              const fs::path& root) {
  auto reader = open_archive(archive, kOpenArchiveFailed, kParseArchiveFailed);
  if (!reader) return fail(reader.error());
  auto extracted = extract_entries(*reader, folder, root, kPrefixTexts);
  if (!extracted) return fail(extracted.error());
  return {};
}

Status replace_folder_from_archive(const fs::path& archive, const fs::path& data_folder,
                                   std::string_view folder, const FileWritten& written) {
  // The new folder is written whole beside the old one, so an archive that
  // fails (can't be opened, a damaged entry) is refused before any folder
  // moves; replace_folder flushes it to disk before the swap.
  return replace_folder(data_folder, folder, [&](const fs::path& staging) -> Status {
    auto reader = open_archive(archive, kOpenArchiveFailed, kParseArchiveFailed);
    if (!reader) return fail(reader.error());
    auto extracted = extract_entries(*reader, folder, staging, kReplaceTexts, true, written);
    if (!extracted) return fail(extracted.error());
    return {};
  });
}

}  // namespace vedo::restore
