// The URL opener on Linux: the desktop's own launcher picks the default
// browser, mail or phone program.
#include "host/shell.h"
#include "platform/process.h"

namespace vedo::host {

Status open_url(std::string_view url) {
  if (auto allowed = check_openable_url(url); !allowed) return allowed;
  const std::vector<std::string> args = {std::string(url)};
  auto started = platform::start_detached("xdg-open", args);
  if (!started) return fail("failed to open url " + std::string(url) + ": " + started.error());
  return {};
}

}  // namespace vedo::host
