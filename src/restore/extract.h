// Copying one top-level folder of an archive onto disk: plain extraction, and
// the replacement of a data folder's subfolder with isolation and rollback.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/file.h"
#include "zip/reader.h"

namespace vedo::restore {

/// The fixed texts of an extraction's failures; each message is the text, one
/// space, then the error.
struct ExtractTexts {
  std::string_view create_failed;
  std::string_view copy_failed;
};

/// Opens `archive` and reads its directory. Failures: `open_failed` or
/// `parse_failed`, one space, then the error.
Result<zip::Reader> open_archive(const std::filesystem::path& archive, std::string_view open_failed,
                                 std::string_view parse_failed);

/// The entry named exactly `name` as UTF-8 text; empty when it is missing,
/// unreadable or not UTF-8.
std::string read_text_entry(const zip::Reader& reader, std::string_view name);

/// Told the bytes of each file once it is completely written, from whichever
/// thread wrote it.
using FileWritten = std::function<void(std::uint64_t bytes)>;

/// Entries of 4 GiB or more are refused: the tool never writes them, and a
/// restore that met one would fill the disk on the user's word.
inline constexpr std::uint64_t kLargestEntry = std::uint64_t{1} << 32;

struct PlannedEntry {
  std::size_t index;
  // Relative to the plan's root, in the system's form rather than as an
  // fs::path: a path keeps each of its components as a path of its own, about
  // a kilobyte per entry of a deep tree, which for 100,000 files would be most
  // of the restore's memory.
  std::filesystem::path::string_type destination;
  bool directory;
  // Files: the folder that holds it (an index into EntryPlan::parents) and
  // where its own name starts in `destination`.
  std::uint32_t parent = 0;
  std::uint32_t name_at = 0;

  std::filesystem::path name() const {
    return std::filesystem::path::string_type(destination, name_at);
  }
};

/// Where each entry of one folder of an archive lands below `root`: names
/// checked and folded as Windows folds them, the order entries may be written
/// in, and what they add up to. Worked out once and used for the progress
/// totals, the dry run and the extraction alike.
struct EntryPlan {
  std::filesystem::path root;
  std::vector<PlannedEntry> entries;
  /// Parent folders of the files, each once, in order of first use.
  std::vector<std::filesystem::path> parents;
  /// No two entries can meet on disk, so their order does not matter.
  bool order_free = true;
  /// Files and their bytes.
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  /// The first entry that can't be written (an unsafe name, a size of 4 GiB
  /// or more) and why: extracting the plan fails with it before writing.
  std::optional<std::string> refusal;

  std::filesystem::path path_of(const PlannedEntry& entry) const {
    return root / entry.destination;
  }
};

/// Told the name directly below the plan's folder (UTF-8) of each entry that
/// lies below one; entries it turns down are left out of the plan.
using TopNameFilter = std::function<bool(std::string_view top_name)>;

/// The plan of the entries whose relative path (entry_relative_path) begins
/// with `folder` + "/", or of every entry when `folder` is absent; names that
/// can't be written are left out and the first is kept as the refusal. With
/// `keep`, only the entries below the top-level names it keeps (and the
/// folder's own entry) are planned.
EntryPlan plan_entries(const zip::Reader& reader, std::optional<std::string_view> folder,
                       const std::filesystem::path& root, const TopNameFilter& keep = {});

/// Extracts what `plan` says, as extract_entries does.
Result<bool> extract_planned(const zip::Reader& reader, const EntryPlan& plan,
                             const ExtractTexts& texts,
                             const platform::Durability* durability = nullptr,
                             const FileWritten& written = {});

/// Writes each entry of `reader` whose relative path (entry_relative_path)
/// begins with `folder` + "/" below `root`, or every entry when `folder` is
/// absent; entries with names Windows cannot hold stop it before anything is
/// written. Entry data is streamed into its file, two entries at a time when
/// no two entries can land on the same place (names equal by Windows' rules
/// count as one place). Each file written belongs to `durability`'s run, when
/// given, which the caller finishes. Gives whether a folder was made or a file
/// completely written; on failure, what was written stays.
Result<bool> extract_entries(const zip::Reader& reader, std::optional<std::string_view> folder,
                             const std::filesystem::path& root, const ExtractTexts& texts,
                             const platform::Durability* durability = nullptr,
                             const FileWritten& written = {});

/// Extracts the entries of `reader` below `folder`/ into `root`, so that
/// "data" extracted into X fills X/data, in `durability`'s run when given.
/// Files already there are overwritten, others stay; on failure what was
/// written stays.
Status extract_archive_prefix(const zip::Reader& reader, std::string_view folder,
                              const std::filesystem::path& root,
                              const platform::Durability* durability = nullptr,
                              const FileWritten& written = {});

/// Replaces `data_folder`/`folder` with the archive's entries under `folder`/:
/// the new folder is written beside the old one and swapped in only when
/// complete (see replace_folder); any failure deletes what was written and
/// leaves the old folder as it was. An archive without such entries leaves an
/// empty folder.
Status replace_folder_from_archive(const std::filesystem::path& archive,
                                   const std::filesystem::path& data_folder,
                                   std::string_view folder, const FileWritten& written = {});

/// The same with the archive already open in `reader`, so that a restore of
/// several folders reads the archive's directory once.
Status replace_folder_from_archive(const zip::Reader& reader,
                                   const std::filesystem::path& data_folder,
                                   std::string_view folder, const FileWritten& written = {});

}  // namespace vedo::restore
