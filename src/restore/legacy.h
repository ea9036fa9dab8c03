// The compatibility restore of archives written by the former Tidewell Manager
// extension: the current package is downloaded, checked and installed between
// the saved Plugins folder and the extension's saved data.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"
#include "restore/isolation.h"
#include "restore/progress.h"

namespace vedo::restore {

/// Where the package comes from and the digest it must have.
struct LegacyPackage {
  std::string url;
  /// SHA-256, 64 hexadecimal digits in either letter case.
  std::string sha256;
};

/// The address and digest this build was configured with.
LegacyPackage configured_legacy_package();


/// Restores a legacy archive into the version whose Roaming data folder the
/// session holds, as one change (replace_together). The package is downloaded
/// into a folder of the system's temporary folder made for this run and
/// deleted afterwards. With `plugins`, downloads the package with curl, installs it
/// only when its digest matches, all inside one isolation of Plugins; with
/// `shortcuts`, puts the saved shortcut settings into SharedPreferences.json.
/// Once the package is checked, `progress` is told the totals of the saved
/// files and the package's, then each file written. Gives
/// "旧版环境升级并部署完毕！" or one message.
Result<std::string> restore_legacy(RestoreSession session, const std::filesystem::path& archive,
                                   bool plugins, bool shortcuts, const LegacyPackage& package,
                                   const RestoreProgressFn& progress = {});

/// The same for the data folder `roaming`, taking its session first.
Result<std::string> restore_legacy(const std::filesystem::path& archive,
                                   const std::filesystem::path& roaming, bool plugins,
                                   bool shortcuts, const LegacyPackage& package,
                                   const RestoreProgressFn& progress = {});

}  // namespace vedo::restore
