// Moving a data folder's subfolder aside while a new one is written, and
// either dropping or restoring the moved-aside copy afterwards.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace vedo::restore {

/// The sibling that holds the former folder during a replacement:
/// `data_folder` / (`folder` + "_vyrbak_temp").
std::filesystem::path isolation_folder(const std::filesystem::path& data_folder,
                                       std::string_view folder);

/// Renames `data_folder`/`folder`, when it exists, to its isolation folder.
/// An isolation folder left by an interrupted run is first put back in place
/// of whatever stands at the folder's name. Failure: "隔离旧 <folder> 文件夹失败: "
/// and the system's error; the folder is then as it was.
Status isolate_folder(const std::filesystem::path& data_folder, std::string_view folder);

/// Deletes the folder and renames the isolation folder, when present, back.
/// Problems are ignored.
void roll_back_folder(const std::filesystem::path& data_folder, std::string_view folder);

/// Deletes the isolation folder, when present. Problems are ignored.
void commit_folder(const std::filesystem::path& data_folder, std::string_view folder);

}  // namespace vedo::restore
