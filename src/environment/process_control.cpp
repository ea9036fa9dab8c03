#include "environment/process_control.h"

#include <vector>

#include "core/text.h"
#include "environment/messages.h"
#include "platform/process.h"

namespace vedo::env {
namespace {

constexpr std::string_view kImageName = "sketchup.exe";

}  // namespace

Result<bool> check_su_running() {
  const std::vector<std::string> args = {"/FI", "IMAGENAME eq " + std::string(kImageName), "/NH"};
  auto run = platform::run_captured("tasklist", args, {.no_console = true});
  if (!run) return fail(run.error());
  // The console's code page may not be UTF-8; the name looked for is ASCII.
  const std::string text = to_lower_for_match(sanitize_utf8(run->output));
  return text.find(kImageName) != std::string::npos;
}

constexpr int kTaskkillNotFound = 128;

Status kill_su_process() {
  const std::vector<std::string> args = {"/F", "/IM", std::string(kImageName)};
  auto run = platform::run_captured("taskkill", args, {.no_console = true});
  if (!run) return fail(failure_text(kKillFailed, run.error()));
  // 128: no such process, so SketchUp has already ended; anything else but 0
  // (access denied, a process that would not end) leaves it running.
  if (run->exit_code != 0 && run->exit_code != kTaskkillNotFound) {
    return fail(failure_text(kKillFailed, "taskkill 退出码 " + std::to_string(run->exit_code)));
  }
  return {};
}

Status show_in_folder(const std::string& path) {
  const std::vector<std::string> args = {"/select,", path};
  return platform::start_detached("explorer", args);
}

}  // namespace vedo::env
