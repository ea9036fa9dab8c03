#include "restore/legacy.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "archive/format.h"
#include "core/text.h"
#include "core/json.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/sha256.h"
#include "restore/extract.h"
#include "restore/isolation.h"
#include "restore/messages.h"
#include "restore/prefs_file.h"

namespace vedo::restore {
namespace {

namespace fs = std::filesystem;

constexpr ExtractTexts kPackageTexts{kCreateFileFailed, kWriteContentFailed};
constexpr ExtractTexts kPrefixTexts{kExtractFileFailed, kWriteFileFailed};

constexpr std::string_view kDownloadName = "Tidewell_Manager_latest.zip";
constexpr std::string_view kExtensionFolder = "Tidewell_Manager";

Status download(const fs::path& file, const std::string& url) {
  // The path travels to curl as text; one that is not Unicode cannot.
  if (!path_is_unicode(file)) return fail(std::string(kDownloadFailed));
  const std::vector<std::string> args = {"-sL", "-m", "60", "-o", path_to_utf8(file), url};
  auto exit_code = platform::run_inherited("curl", args, {.no_console = true});
  if (!exit_code || *exit_code != 0) return fail(std::string(kDownloadFailed));
  return {};
}

// Nothing from the download is installed unless it is the expected package.
Status verify(const fs::path& file, const std::string& expected) {
  auto digest = platform::sha256_file_hex(file);
  std::error_code ec;
  if (!digest) {
    fs::remove(file, ec);
    return fail(failure_text(kDigestFailed, digest.error()));
  }
  if (*digest != ascii_lower(expected)) {
    fs::remove(file, ec);
    return fail(std::string(kDigestMismatch));
  }
  return {};
}

// A folder of the system's temporary folder that only this run uses (and, on
// POSIX, only this user can enter), so that nothing planted at a fixed name
// there can redirect the download. Deleted with everything in it at the end.
class PrivateTemporaryFolder {
 public:
  static std::optional<PrivateTemporaryFolder> make() {
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    if (ec || temp.empty()) return std::nullopt;
    for (int attempt = 0; attempt < 16; ++attempt) {
      // A fresh random name beside a file that is never written.
      const fs::path candidate = platform::temporary_sibling(temp / "vedozerud-download");
      if (fs::create_directory(candidate, ec) && !ec) {
        fs::permissions(candidate, fs::perms::owner_all, fs::perm_options::replace, ec);
        return PrivateTemporaryFolder(candidate);
      }
    }
    return std::nullopt;
  }
  PrivateTemporaryFolder(PrivateTemporaryFolder&& other) noexcept : path_(std::move(other.path_)) {
    other.path_.clear();
  }
  PrivateTemporaryFolder& operator=(PrivateTemporaryFolder&&) = delete;
  ~PrivateTemporaryFolder() {
    if (!path_.empty()) (void)platform::remove_tree(path_);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit PrivateTemporaryFolder(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

// The shortcut settings saved in the archive put into SharedPreferences.json,
// as the text to write; none when the archive has no usable settings.
Result<std::optional<FileReplacement>> shortcuts_change(const zip::Reader& reader,
                                                        const fs::path& roaming) {
  auto settings = parse_payload_text(read_text_entry(reader, archive::kLegacyShortcutsEntry));
  if (!settings) return std::optional<FileReplacement>();
  const fs::path file = roaming / utf8_to_path(archive::kSharedPreferencesFile);
  auto shared = load_preference_file(file, kReadSettingsFailed, kParseSettingsFailed);
  if (!shared) return fail(shared.error());
  section_object(*shared, archive::kWindowsOnly)[std::string(archive::kSettings)] =
      std::move(*settings);
  return std::optional<FileReplacement>(
      FileReplacement{file, write_json(*shared), std::string(kWriteSharedFailed)});
}

}  // namespace

Result<std::string> restore_legacy(RestoreSession session, const fs::path& archive, bool plugins,
                                   bool shortcuts, const LegacyPackage& package,
                                   const RestoreProgressFn& progress) {
  const fs::path roaming = session.data_folder();
  auto saved = open_archive(archive, kOpenArchiveFailed, kParseArchiveFailed);
  if (!saved) return fail(saved.error());
  std::vector<FileReplacement> files;
  if (shortcuts) {
    auto change = shortcuts_change(*saved, roaming);
    if (!change) return fail(change.error() + std::string(kNothingChanged));
    if (*change) files.push_back(std::move(**change));
  }

  std::vector<FolderReplacement> folders;
  // Declared first, so that the package is closed before its folder goes:
  // Windows deletes no open file.
  std::optional<PrivateTemporaryFolder> temporary;
  std::optional<zip::Reader> installed;
  const std::string_view folder = archive::kLegacyPluginsFolder;
  std::vector<EntryPlan> plans;
  if (plugins) {
    auto made = PrivateTemporaryFolder::make();
    if (!made) return fail(std::string(kDownloadFailed));
    temporary.emplace(std::move(*made));
    const fs::path file = temporary->path() / utf8_to_path(kDownloadName);
    if (auto got = download(file, package.url); !got) return fail(got.error());
    if (auto checked = verify(file, package.sha256); !checked) return fail(checked.error());
    auto opened = open_archive(file, kCannotOpenPackage, kParsePackageFailed);
    if (!opened) return fail(opened.error() + std::string(kNothingChanged));
    installed.emplace(std::move(*opened));
  }

  // Saved Plugins, then the package over them, then the extension's saved
  // data over the package's defaults: each step's names are checked before
  // anything is written.
  const fs::path staging = staging_root(roaming, folder);
  const fs::path plugins_folder = staging / utf8_to_path(folder);
  Progress totals;
  if (plugins) {
    plans.push_back(plan_entries(*saved, folder, staging));
    plans.push_back(plan_entries(*installed, std::nullopt, plugins_folder));
    plans.push_back(plan_entries(*saved, archive::kLegacyDataFolder,
                                 plugins_folder / utf8_to_path(kExtensionFolder)));
    for (const auto& plan : plans) {
      if (plan.refusal) return fail(*plan.refusal + std::string(kNothingChanged));
      totals.files_total += plan.files;
      totals.bytes_total += plan.bytes;
    }
  }
  ProgressCounter counter(progress, totals);
  if (plugins) counter.start();
  const FileWritten on_file = counter.on_file();
  if (plugins) {
    folders.push_back({std::string(folder), [&](const fs::path&,
                                                const platform::Durability& durability) -> Status {
                         const ExtractTexts* texts[] = {&kPrefixTexts, &kPackageTexts,
                                                        &kPrefixTexts};
                         const zip::Reader* readers[] = {&*saved, &*installed, &*saved};
                         for (std::size_t i = 0; i < plans.size(); ++i) {
                           auto done =
                               extract_planned(*readers[i], plans[i], *texts[i], &durability, on_file);
                           if (!done) return fail(done.error());
                         }
                         return {};
                       }});
  }
  if (folders.empty() && files.empty()) return std::string(kLegacyDone);
  if (auto done = replace_together(std::move(session), std::move(folders), std::move(files));
      !done) {
    return fail(done.error());
  }
  return std::string(kLegacyDone);
}

Result<std::string> restore_legacy(const fs::path& archive, const fs::path& roaming, bool plugins,
                                   bool shortcuts, const LegacyPackage& package,
                                   const RestoreProgressFn& progress) {
  auto session = RestoreSession::begin(roaming);
  if (!session) return fail(session.error());
  return restore_legacy(std::move(*session), archive, plugins, shortcuts, package, progress);
}

LegacyPackage configured_legacy_package() {
  return {VEDO_LEGACY_PACKAGE_URL, VEDO_LEGACY_PACKAGE_SHA256};
}

}  // namespace vedo::restore
