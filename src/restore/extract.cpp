#include "restore/extract.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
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

// A file no larger than this is decoded whole before its file is created,
// then written with one call; larger ones are streamed through it.
constexpr std::size_t kCopyBuffer = 256 * 1024;
// Below this many files a second thread costs more than it saves.
constexpr std::size_t kParallelMinimum = 8;
// The threads take runs of neighbouring files, so that each run's part of the
// archive is read at once and a thread stays in one folder for a while; runs
// are small enough that the two threads end together.
constexpr std::size_t kRunFiles = 128;
constexpr std::uint64_t kRunBytes = std::uint64_t{1} << 20;

// A file or folder name within its parent folder node, reduced to 64 bits:
// two names that collide only cost the extraction its second thread.
std::uint64_t place_hash(std::size_t parent, const std::string& key) {
  return std::hash<std::string>{}(key) ^ (parent * 0x9E3779B97F4A7C15ull);
}

// Whether a stored name is its own relative path: printable ASCII without
// "\\" or ":", no leading "/", no empty, "." or ".." component. Such a name
// needs no entry_relative_path, and nothing of it is changed on the way to
// disk, which for an archive of many files saves most of the plan's time.
bool is_plain_name(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size()) {
      const char c = name[i];
      if (c < 0x20 || c > 0x7E || c == '\\' || c == ':') return false;
      if (c != '/') continue;
    }
    const std::string_view part = name.substr(start, i - start);
    // Only the last component may be empty, after a folder's trailing "/".
    if ((part.empty() && i < name.size()) || part == "." || part == "..") return false;
    start = i + 1;
  }
  return true;
}

}  // namespace

EntryPlan plan_entries(const zip::Reader& reader, std::optional<std::string_view> folder,
                       const fs::path& root, const TopNameFilter& keep) {
  const std::string prefix = folder ? std::string(*folder) + "/" : std::string();
  EntryPlan plan;
  plan.root = root;
  // Folders are numbered nodes keyed by their parent's number and their own
  // name in the form Windows compares names by, so each name is kept once:
  // memory grows with the total length of the names, never with the square
  // of a deep name's length. Node 0 is the root.
  std::map<std::pair<std::size_t, std::string>, std::size_t> folders;
  // The places of the files, hashed: eight bytes a file.
  std::vector<std::uint64_t> files;
  std::map<std::size_t, std::uint32_t> parents;
  auto folder_node = [&](std::size_t parent, std::string_view name) {
    return folders.try_emplace({parent, windows_name_key(name)}, folders.size() + 1).first->second;
  };
  // The folder of the file before, by its joined name: neighbours in an
  // archive mostly share their folder, which is then looked up once.
  std::string last_parent_form;
  std::size_t last_parent = 0;
  bool have_last = false;
  const auto& entries = reader.entries();
  if (!folder) plan.entries.reserve(entries.size());
  std::vector<std::string_view> parts;
  std::optional<EntryPath> path;  // holds the parts of a name that is not plain
  std::string joined;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string& stored = entries[i].name;
    std::string_view form;
    bool directory = false;
    parts.clear();
    const bool plain = is_plain_name(stored);
    if (plain) {
      // The name is its own relative path, parts and all.
      form = stored;
      directory = form.ends_with('/');
      if (directory) form.remove_suffix(1);
      if (!form.starts_with(prefix)) continue;
      for (std::size_t start = 0;;) {
        const std::size_t end = form.find('/', start);
        parts.push_back(form.substr(start, end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
      }
    } else {
      path = entry_relative_path(stored);
      if (!path) continue;
      joined = path->comparison_form();
      form = joined;
      if (!form.starts_with(prefix)) continue;
      directory = path->directory;
      parts.assign(path->components.begin(), path->components.end());
    }
    // The top-level name is the part after the folder's own.
    const std::size_t top =
        folder ? static_cast<std::size_t>(std::count(folder->begin(), folder->end(), '/')) + 1 : 0;
    if (keep && parts.size() > top && !keep(parts[top])) continue;
    if (std::any_of(parts.begin(), parts.end(), is_unsafe_component)) {
      if (!plan.refusal) plan.refusal = unsafe_entry_message(stored);
      continue;
    }
    if (!directory && entries[i].uncompressed_size >= kLargestEntry) {
      if (!plan.refusal) plan.refusal = failure_text(kEntryTooLarge, sanitize_utf8(stored));
      continue;
    }
    // Joined by hand: an fs::path would split itself into components at
    // each step, which for 100,000 names is a good part of the plan's time.
    fs::path::string_type destination;
    std::size_t name_at = 0;
    for (const auto part : parts) {
      if (!destination.empty()) destination += fs::path::preferred_separator;
      name_at = destination.size();
      if (plain) {
        destination.append(part.begin(), part.end());  // ASCII in any form
      } else {
        destination += utf8_to_path(part).native();
      }
    }
    const std::string_view parent_form =
        form.substr(0, form.size() - std::min(form.size(), parts.back().size() + 1));
    std::size_t parent = 0;
    if (!directory && have_last && parent_form == last_parent_form) {
      parent = last_parent;
    } else {
      for (std::size_t k = 0; k + 1 < parts.size(); ++k) parent = folder_node(parent, parts[k]);
    }
    PlannedEntry planned{i, {}, directory};
    if (directory) {
      folder_node(parent, parts.back());
    } else {
      last_parent_form = parent_form;
      last_parent = parent;
      have_last = true;
      // Two names for one file on Windows: written one after the other, in
      // archive order, so the last one wins as it would on one thread.
      files.push_back(place_hash(parent, windows_name_key(parts.back())));
      const auto [at, added] =
          parents.try_emplace(parent, static_cast<std::uint32_t>(plan.parents.size()));
      if (added) {
        plan.parents.push_back(name_at == 0 ? root
                                            : root / fs::path(destination.substr(0, name_at - 1)));
      }
      planned.parent = at->second;
      planned.name_at = static_cast<std::uint32_t>(name_at);
      ++plan.files;
      plan.bytes += entries[i].uncompressed_size;
    }
    planned.destination = std::move(destination);
    plan.entries.push_back(std::move(planned));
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

namespace {

class Extraction {
 public:
  Extraction(const zip::Reader& reader, const ExtractTexts& texts,
             const platform::Durability* durability, const FileWritten& written)
      : reader_(reader), texts_(texts), durability_(durability), written_(written) {}

  /// Writes one entry into the file `create` makes (a fresh or truncated
  /// one). An entry that fits `buffer` is decoded whole first and written
  /// with one call; a larger one is streamed through it.
  template <class Create>
  Status copy_file(zip::EntryCursor& cursor, const PlannedEntry& entry, const Create& create,
                   std::vector<std::byte>& buffer) const {
    auto in = cursor.open(entry.index);
    if (!in) {
      // The reader refuses some entries outright (unknown method, encryption, a
      // damaged local header); that ends the run like a failed copy.
      return fail(failure_text(
          kCannotReadEntry,
          sanitize_utf8(reader_.entries()[entry.index].name) + " (" + in.error() + ")"));
    }
    zip::EntryStream& stream = **in;
    std::size_t filled = 0;
    bool ended = false;
    while (filled < buffer.size()) {
      auto n = stream.read(std::span(buffer).subspan(filled));
      if (!n) return fail(failure_text(texts_.copy_failed, n.error()));
      if (*n == 0) {
        ended = true;
        break;
      }
      filled += *n;
    }
    Result<platform::File> out = create();
    if (!out) return fail(failure_text(texts_.create_failed, out.error()));
    std::uint64_t offset = 0;
    std::size_t n = filled;
    for (;;) {
      if (n > 0) {
        if (auto w = out->write_at(offset, std::span(buffer).first(n)); !w) {
          return fail(failure_text(texts_.copy_failed, w.error()));
        }
        offset += n;
      }
      if (ended) break;
      auto got = stream.read(buffer);
      if (!got) return fail(failure_text(texts_.copy_failed, got.error()));
      n = *got;
      ended = n == 0;
    }
    // The durable run closes the file itself, once it is flushed.
    Status closed = durability_ != nullptr ? durability_->file_written(std::move(*out))
                                           : out->close();
    if (!closed) return fail(failure_text(texts_.copy_failed, closed.error()));
    if (written_) written_(offset);
    return {};
  }

  /// Entry by entry, in archive order.
  Result<bool> in_order(const EntryPlan& plan) const {
    bool extracted = false;
    zip::EntryCursor cursor(reader_);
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
      const auto create = [&] { return platform::File::create(destination); };
      if (auto copied = copy_file(cursor, entry, create, buffer); !copied) {
        return fail(copied.error());
      }
      extracted = true;
    }
    return extracted;
  }

  /// The folders of folder entries first, then the files on two threads,
  /// each taking runs of neighbouring files.
  Result<bool> side_by_side(const EntryPlan& plan) const {
    std::vector<const PlannedEntry*> files;
    bool extracted = false;
    for (const auto& entry : plan.entries) {
      if (entry.directory) {
        (void)platform::create_folders(plan.path_of(entry));
        extracted = true;
      } else {
        files.push_back(&entry);
      }
    }

    const auto& entries = reader_.entries();
    std::vector<std::size_t> runs{0};  // where each run starts in `files`
    std::uint64_t run_bytes = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
      const auto& info = entries[files[i]->index];
      const std::uint64_t bytes = info.compressed_size + info.name.size();
      if (i > runs.back() && (i - runs.back() == kRunFiles || run_bytes + bytes > kRunBytes)) {
        runs.push_back(i);
        run_bytes = 0;
      }
      run_bytes += bytes;
    }
    runs.push_back(files.size());

    std::atomic<std::size_t> next_run{0};
    // The earliest file that failed: files after it are not started, files
    // before it all are, so the failure reported is the one a run in order
    // would have met.
    std::atomic<std::size_t> failed_at{files.size()};
    std::mutex mutex;
    std::string failure;
    auto work = [&] {
      zip::EntryCursor cursor(reader_);
      std::vector<std::byte> buffer(kCopyBuffer);
      std::vector<std::size_t> indices;
      platform::OpenFolder folder;
      std::size_t folder_index = plan.parents.size();
      for (;;) {
        const std::size_t run = next_run.fetch_add(1);
        if (run + 1 >= runs.size()) return;
        const std::size_t first = runs[run], last = runs[run + 1];
        if (first > failed_at.load()) return;
        indices.clear();
        for (std::size_t i = first; i < last; ++i) indices.push_back(files[i]->index);
        cursor.read_ahead(indices);
        for (std::size_t i = first; i < last && i < failed_at.load(); ++i) {
          const PlannedEntry& file = *files[i];
          auto copied = [&]() -> Status {
            if (file.parent != folder_index) {
              folder_index = plan.parents.size();
              // The files' folders are made by the threads as they reach
              // them, so that both cores share that work too.
              const fs::path& parent = plan.parents[file.parent];
              auto opened = platform::OpenFolder::open(parent);
              if (!opened) {
                (void)platform::create_folders(parent);
                opened = platform::OpenFolder::open(parent);
              }
              if (!opened) return fail(failure_text(texts_.create_failed, opened.error()));
              folder = std::move(*opened);
              folder_index = file.parent;
            }
            const auto create = [&] { return folder.create_file(file.name()); };
            return copy_file(cursor, file, create, buffer);
          }();
          if (!copied) {
            const std::lock_guard lock(mutex);
            if (i < failed_at.load()) {
              failed_at.store(i);
              failure = copied.error();
            }
            return;
          }
        }
      }
    };
    {
      std::jthread helper(work);
      work();
    }
    if (failed_at.load() < files.size()) return fail(failure);
    return extracted || !files.empty();
  }

 private:
  const zip::Reader& reader_;
  const ExtractTexts& texts_;
  const platform::Durability* const durability_;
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
                             const fs::path& root, const ExtractTexts& texts,
                             const platform::Durability* durability, const FileWritten& written) {
  return extract_planned(reader, plan_entries(reader, folder, root), texts, durability, written);
}

Result<bool> extract_planned(const zip::Reader& reader, const EntryPlan& plan,
                             const ExtractTexts& texts, const platform::Durability* durability,
                             const FileWritten& written) {
  if (plan.refusal) return fail(*plan.refusal);
  const Extraction extraction(reader, texts, durability, written);
  if (plan.order_free && plan.files >= kParallelMinimum) return extraction.side_by_side(plan);
  return extraction.in_order(plan);
}

Status extract_archive_prefix(const zip::Reader& reader, std::string_view folder,
                              const fs::path& root, const platform::Durability* durability,
                              const FileWritten& written) {
  auto extracted = extract_entries(reader, folder, root, kPrefixTexts, durability, written);
  if (!extracted) return fail(extracted.error());
  return {};
}

Status replace_folder_from_archive(const fs::path& archive, const fs::path& data_folder,
                                   std::string_view folder, const FileWritten& written) {
  // The new folder is written whole beside the old one, so an archive that
  // fails (can't be opened, a damaged entry) is refused before any folder
  // moves; replace_folder flushes it to disk before the swap.
  return replace_folder(data_folder, folder,
                        [&](const fs::path& staging, const platform::Durability& durability) -> Status {
    auto reader = open_archive(archive, kOpenArchiveFailed, kParseArchiveFailed);
    if (!reader) return fail(reader.error());
    auto extracted = extract_entries(*reader, folder, staging, kReplaceTexts, &durability, written);
    if (!extracted) return fail(extracted.error());
    return {};
  });
}

Status replace_folder_from_archive(const zip::Reader& reader, const fs::path& data_folder,
                                   std::string_view folder, const FileWritten& written) {
  return replace_folder(data_folder, folder,
                        [&](const fs::path& staging, const platform::Durability& durability) -> Status {
    auto extracted = extract_entries(reader, folder, staging, kReplaceTexts, &durability, written);
    if (!extracted) return fail(extracted.error());
    return {};
  });
}

}  // namespace vedo::restore
