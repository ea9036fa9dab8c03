// Sizes of the regular files in a folder tree, by the platform's own walk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "platform/tree_walk.h"

namespace vedo::env {

using platform::NativeName;

/// Visits `root` and everything below it. Symbolic links and junctions below
/// the root are never followed (the root itself is). An entry whose name
/// `skip` accepts is passed over, and a folder so named is not entered.
/// `on_file` receives the size of every other entry whose own type is a
/// regular file, 0 when its size can't be read. Entries that can't be read are
/// passed over; nothing fails.
void walk_regular_files(const std::filesystem::path& root,
                        const std::function<bool(NativeName)>& skip,
                        const std::function<void(std::uint64_t)>& on_file);

}  // namespace vedo::env
