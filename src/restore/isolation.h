// Replacing a data folder's subfolder as a unit, so that an interruption at
// any moment (an error, a kill, a power cut) leaves either the former folder
// or the complete new one. Three sibling names carry the state:
//   <folder>_vyrbak_new   the new folder being written, below it as <folder>;
//                         a leftover is always incomplete and is deleted;
//   <folder>_vyrbak_temp  the former folder, moved aside whole by one rename
//                         and never written into; a leftover is put back;
//   <folder>_vyrbak_old*  a former folder on its way out after the new one
//                         took its place; a leftover is deleted.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "core/result.h"

namespace vedo::restore {

/// The sibling that holds the former folder while the new one is moved in:
/// `data_folder` / (`folder` + "_vyrbak_temp").
std::filesystem::path isolation_folder(const std::filesystem::path& data_folder,
                                       std::string_view folder);

/// The sibling below which the new folder is written, as
/// staging_root / `folder`.
std::filesystem::path staging_root(const std::filesystem::path& data_folder,
                                   std::string_view folder);

/// Brings `data_folder`/`folder` back to one whole folder after an
/// interrupted replacement: a former folder kept aside is put back (whatever
/// stands at the name is moved away first and deleted only afterwards), and
/// staging and outgoing leftovers are deleted. Failure to put the former
/// folder back: "隔离旧 <folder> 文件夹失败: " and the system's error.
Status recover_folder(const std::filesystem::path& data_folder, std::string_view folder);

/// Writes the new folder through `fill` (given the staging root, it fills
/// staging_root/`folder`), carries SketchUp's own extensions over when the
/// folder is "Plugins", flushes it all to disk, and only then swaps it in for the former folder by
/// two renames. A failure of `fill` gives its message and leaves the former
/// folder untouched; "隔离旧 <folder> 文件夹失败: " when the former folder can't
/// be moved aside (or put back in order first).
Status replace_folder(const std::filesystem::path& data_folder, std::string_view folder,
                      const std::function<Status(const std::filesystem::path&)>& fill);

}  // namespace vedo::restore
