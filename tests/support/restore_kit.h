// What the restore tests share beside their archives (archive_kit.h).
#pragma once

#include <string>

#include "restore/legacy.h"

namespace vedo::test {

/// The legacy package's place for restores that never fetch it: a current
/// archive carries its extensions, and only a legacy one needs the package.
inline const restore::LegacyPackage kNoPackage{
    "https://downloads.vedozerud.example/downloads/Tidewell_Manager_latest.rbz",
    std::string(64, '0')};

}  // namespace vedo::test
