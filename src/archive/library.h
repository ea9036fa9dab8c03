// The backup library: one folder of archives that may be shared by several
// computers through any synced folder. Names the archives, lists them with
// their descriptions, and remembers what it read so that a large folder
// lists quickly the next time.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/inspect.h"
#include "core/json.h"
#include "core/result.h"

namespace vedo::archive {

/// The library folder's name inside the user's documents folder.
inline constexpr std::string_view kLibraryFolderName = "澄岚 SketchUp 备份";
/// The description that marks an archive the tool wrote on its own schedule.
inline constexpr std::string_view kAutoBackupDescription = "自动备份";
/// What stands for a computer whose name the system does not give.
inline constexpr std::string_view kUnknownComputer = "未知计算机";

/// The documents folder joined with kLibraryFolderName.
Result<std::filesystem::path> default_library_folder();

/// Makes the library folder `folder` and its missing parents.
/// Failure: kCannotMakeLibrary and the system's error text.
Status make_library_folder(const std::filesystem::path& folder);

/// `raw` made safe inside a file name on every system: characters Windows
/// forbids, control characters and "_" (the name's own separator) become "-",
/// spaces and dots at either end go, at most 64 bytes are kept (whole
/// characters). kUnknownComputer when nothing is left.
std::string safe_computer_name(std::string_view raw);

/// Names this computer in place of the system's name when set: two profiles
/// on one machine, or two machines the system names alike, keep apart.
inline constexpr std::string_view kComputerNameVariable = "VEDO_COMPUTER_NAME";

/// This computer's name (kComputerNameVariable, else the system's), made
/// safe; kUnknownComputer when there is none.
std::string this_computer_name();

/// The parts of an archive name the tool proposes.
struct BackupName {
  std::string version;
  std::string computer;
  /// "yyyyMMdd-HHmm", with "-N" after it when that minute was taken.
  std::string stamp;
};

/// "SketchUp <version>_<computer>_<yyyyMMdd-HHmm>.vyr" for the local time of
/// `when`. The version is made safe as a computer name is.
std::string proposed_backup_name(std::string_view version, std::string_view computer,
                                 std::chrono::system_clock::time_point when);

/// The proposed name in `folder`; when a file of that name exists, "-2",
/// "-3", ... follow the stamp, so a backup never replaces another.
std::filesystem::path unused_backup_path(const std::filesystem::path& folder,
                                         std::string_view version, std::string_view computer,
                                         std::chrono::system_clock::time_point when);

/// The parts of a file name that follows the proposed pattern (".vyr" in any
/// letter case); nothing for any other name.
std::optional<BackupName> parse_backup_name(std::string_view file_name);

enum class ArchiveState {
  /// The description was read: the archive can be restored.
  ok,
  /// The file could not be opened (locked, no access, gone).
  unreadable,
  /// A ZIP archive whose end is not there yet: empty, or begun but without
  /// its central directory, as a file still being copied or synced is.
  incomplete,
  /// Anything else that is not a readable archive with a description.
  damaged,
  /// A cloud drive's placeholder whose bytes are not on this computer: not
  /// read, since reading it would download the whole archive. (One the cache
  /// knows is listed from the cache: choosing it downloads it.)
  online_only,
};

std::string_view to_string(ArchiveState state);

struct LibraryEntry {
  std::filesystem::path path;
  std::string file_name;
  std::uint64_t size = 0;
  /// The file's modification time as the file system keeps it.
  std::filesystem::file_time_type modified{};
  ArchiveState state = ArchiveState::damaged;
  /// The description when the state is ok.
  std::optional<BackupInfo> info;
  /// Why the state is not ok, in the reader's words.
  std::string error;
  /// The parts of the name when it follows the pattern.
  std::optional<BackupName> name;
  /// Listed because the user opened it, not because it lies in the folder.
  bool recent = false;

  bool restorable() const { return state == ArchiveState::ok; }
  /// The SketchUp version the description names, else the one in the file name.
  std::optional<std::string> su_version() const;
  /// Written by the tool on its schedule: the name follows the pattern, the
  /// description is a current manifest of that same version from this tool,
  /// and its note is kAutoBackupDescription.
  bool automatic() const;
};

/// What listing read before, kept in a file between runs: each archive's
/// state and description under its path, size and modification time.
class LibraryCache {
 public:
  LibraryCache() = default;
  /// The cache kept in `file`; an empty one when the file is missing or not
  /// a cache this build wrote.
  static LibraryCache load(const std::filesystem::path& file);

  /// Fills `entry`'s state, description and error when they are known for
  /// its path, size and modification time.
  bool find(LibraryEntry& entry);
  /// Remembers `entry` (only archives that were read: the others may change
  /// without their size or time showing it).
  void remember(const LibraryEntry& entry);
  /// Forgets every archive not remembered or found since load.
  void keep_only_used();
  bool changed() const { return changed_; }
  /// Writes the cache to `file` in one step. Failure: the system's error text.
  Status save(const std::filesystem::path& file) const;

 private:
  Json entries_ = Json::object();
  Json used_ = Json::object();
  bool changed_ = false;
};

/// The archives in `folder` (files ending in ".vyr", any letter case; not
/// recursive), then those of `recent` that exist and are not already listed,
/// newest first by modification time. Each is read with read_backup_info
/// unless `cache` knows it or it is online only. A folder that does not
/// exist lists nothing.
/// Failure: the folder cannot be read.
Result<std::vector<LibraryEntry>> list_library(const std::filesystem::path& folder,
                                               std::span<const std::filesystem::path> recent,
                                               LibraryCache* cache = nullptr);

/// list_library with the cache kept in `cache_file`, which is loaded first
/// and written back when something changed (a failed write only loses time).
Result<std::vector<LibraryEntry>> list_library_cached(const std::filesystem::path& folder,
                                                      std::span<const std::filesystem::path> recent,
                                                      const std::filesystem::path& cache_file);

/// The cache file in the tool's per-user folder (platform::tool_data_folder).
Result<std::filesystem::path> default_library_cache_file();

/// One entry for the page: path, file_name, size, modified (local time,
/// "2026-03-14T09:26:53+08:00"), modified_ms (since 1970, UTC), state,
/// restorable, error (null when ok), info (BackupInfo or null), su_version,
/// computer (from the name, or null), automatic, recent.
Json to_json(const LibraryEntry& entry);
/// {"folder": ..., "archives": [...]}
Json library_to_json(const std::filesystem::path& folder, std::span<const LibraryEntry> entries);

}  // namespace vedo::archive
