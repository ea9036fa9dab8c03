#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/process.h"
#include "platform/recycle.h"

namespace vedo::platform {

// Linux desktops have no recycle bin the tool could rely on being emptied;
// the file is deleted. unlink never removes a folder.
Status discard_file(const std::filesystem::path& file) {
  if (::unlink(file.c_str()) != 0)
    return fail(system_error_text(std::error_code(errno, std::system_category())));
  return {};
}

}  // namespace vedo::platform
