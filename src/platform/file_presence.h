// Whether a file's content is on this computer at all: a cloud drive keeps
// placeholders whose bytes are downloaded on the first read.
#pragma once

#include <filesystem>

namespace vedo::platform {

/// True when reading `file` would first download it (Windows: a cloud
/// placeholder or an offline file). False elsewhere and when unknown.
bool is_online_only(const std::filesystem::path& file);

}  // namespace vedo::platform
