#include "platform/file_presence.h"

namespace vedo::platform {

// Linux sync clients keep whole files; none marks a placeholder the way
// Windows does.
bool is_online_only(const std::filesystem::path&) { return false; }

}  // namespace vedo::platform
