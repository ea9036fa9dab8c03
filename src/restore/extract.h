// Copying one top-level folder of an archive onto disk: plain extraction, and
// the replacement of a data folder's subfolder with isolation and rollback.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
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

/// Writes each entry of `reader` whose relative path (entry_relative_path)
/// begins with `folder` + "/" below `root`, or every entry when `folder` is
/// absent; entries with names Windows cannot hold stop it before anything is
/// written. Entry data is streamed into its file, two entries at a time when
/// no two entries can land on the same place (names equal by Windows' rules
/// count as one place). With `durable`, each file is flushed to disk before it
/// is closed where the system has no flush of a whole file system
/// (platform::kFlushEachFile); elsewhere the caller flushes the file system. Gives whether a folder
/// was made or a file completely written; on failure, what was written stays.
Result<bool> extract_entries(const zip::Reader& reader, std::optional<std::string_view> folder,
                             const std::filesystem::path& root, const ExtractTexts& texts,
                             bool durable = false, const FileWritten& written = {});

/// Files and their bytes that extract_entries writes from `reader` for
/// `folder` (every entry when absent), counted by the names it accepts.
struct FileTotals {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};
FileTotals count_files(const zip::Reader& reader, std::optional<std::string_view> folder);

/// Extracts the entries of `reader` below `folder`/ into `root`, so that
/// "data" extracted into X fills X/data, durably: `root` lies in a folder
/// that replace_folder swaps in. Files already there are overwritten, others
/// stay; on failure what was written stays.
Status extract_archive_prefix(const zip::Reader& reader, std::string_view folder,
                              const std::filesystem::path& root, const FileWritten& written = {});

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
