#include "restore/legacy.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "archive/format.h"
#include "core/text.h"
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

// Saved Plugins, package, saved data; all or nothing.
Status restore_plugins(const fs::path& archive, const fs::path& roaming,
                       const LegacyPackage& package, const RestoreProgressFn& progress) {
  const auto file = legacy_download_file();
  if (!file) return fail(std::string(kDownloadFailed));
  if (auto got = download(*file, package.url); !got) return got;
  if (auto checked = verify(*file, package.sha256); !checked) return checked;

  auto saved = open_archive(archive, kOpenArchiveFailed, kParseArchiveFailed);
  if (!saved) return fail(saved.error());
  // Closed before the download is deleted: Windows deletes no open file.
  std::optional<zip::Reader> installed;
  {
    auto opened = open_archive(*file, kCannotOpenPackage, kParsePackageFailed);
    if (!opened) return fail(opened.error());
    installed.emplace(std::move(*opened));
  }

  const std::string_view folder = archive::kLegacyPluginsFolder;
  RestoreProgress totals;
  for (const auto counted : {count_files(*saved, folder), count_files(*installed, std::nullopt),
                             count_files(*saved, archive::kLegacyDataFolder)}) {
    totals.files_total += counted.files;
    totals.bytes_total += counted.bytes;
  }
  ProgressCounter counter(progress, totals);
  counter.start();
  const FileWritten on_file = counter.on_file();

  // The new Plugins folder is put together beside the old one and swapped in
  // only when complete; any failure leaves the old folder as it was.
  return replace_folder(roaming, folder, [&](const fs::path& staging) -> Status {
    if (auto copied = extract_archive_prefix(*saved, folder, staging, on_file); !copied) {
      return copied;
    }
    const fs::path plugins = staging / utf8_to_path(folder);
    auto extracted =
        extract_entries(*installed, std::nullopt, plugins, kPackageTexts, true, on_file);
    if (!extracted) return fail(extracted.error());
    installed.reset();
    std::error_code ec;
    fs::remove(*file, ec);
    return extract_archive_prefix(*saved, archive::kLegacyDataFolder,
                                  plugins / utf8_to_path(kExtensionFolder), on_file);
  });
}

Status restore_shortcuts(const fs::path& archive, const fs::path& roaming) {
  std::string text;
  {
    auto reader = open_archive(archive, kCannotOpenArchive, kCannotParseArchive);
    if (!reader) return fail(reader.error());
    text = read_text_entry(*reader, archive::kLegacyShortcutsEntry);
  }
  auto settings = parse_payload_text(text);
  if (!settings) return {};
  const fs::path file = roaming / utf8_to_path(archive::kSharedPreferencesFile);
  auto shared = load_preference_file(file, kReadSettingsFailed, kParseSettingsFailed);
  if (!shared) return fail(shared.error());
  section_object(*shared, archive::kWindowsOnly)[std::string(archive::kSettings)] =
      std::move(*settings);
  // The shortcuts are a convenience of this mode: a failed write is not worth
  // failing a restore whose plugins are already in place.
  (void)save_preference_file(file, *shared, "");
  return {};
}

}  // namespace

LegacyPackage configured_legacy_package() {
  return {VEDO_LEGACY_PACKAGE_URL, VEDO_LEGACY_PACKAGE_SHA256};
}

std::optional<fs::path> legacy_download_file() {
  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  if (ec || temp.empty()) return std::nullopt;
  return temp / utf8_to_path(kDownloadName);
}

Result<std::string> restore_legacy(const fs::path& archive, const fs::path& roaming, bool plugins,
                                   bool shortcuts, const LegacyPackage& package,
                                   const RestoreProgressFn& progress) {
  if (plugins) {
    if (auto done = restore_plugins(archive, roaming, package, progress); !done) {
      return fail(done.error());
    }
  }
  if (shortcuts) {
    if (auto done = restore_shortcuts(archive, roaming); !done) return fail(done.error());
  }
  return std::string(kLegacyDone);
}

}  // namespace vedo::restore
