#include "platform/fault.h"

#include <cstdlib>
#include <string>

namespace vedo::platform::fault {
namespace {

std::atomic<std::uint64_t> g_count{0};
std::atomic<std::uint64_t> g_fail_at{0};
std::atomic<std::uint64_t> g_kill_at{0};
std::atomic<bool> g_failed{false};
std::atomic<std::uint64_t> g_pause_at{0};
std::atomic<void (*)()> g_pause_hook{nullptr};

}  // namespace

Status detail::check_armed(Op /*op*/) {
  const std::uint64_t n = g_count.fetch_add(1) + 1;
  if (n == g_kill_at.load()) std::_Exit(kKilledExitCode);
  // Every thread of the run stops at its next change once the pause point is
  // reached, so that the run is held as a whole, not one thread of it.
  if (const auto at = g_pause_at.load(); at != 0 && n >= at) {
    if (auto* hook = g_pause_hook.load()) hook();
  }
  if (n == g_fail_at.load()) {
    g_failed.store(true);
    return fail("模拟的文件系统故障 (第 " + std::to_string(n) + " 次操作)");
  }
  return {};
}

void arm(std::uint64_t fail_at, std::uint64_t kill_at) {
  g_count.store(0);
  g_failed.store(false);
  g_fail_at.store(fail_at);
  g_kill_at.store(kill_at);
  g_pause_at.store(0);
  detail::armed.store(true);
}

void arm_pause(std::uint64_t pause_at, void (*hook)()) {
  arm(0, 0);
  g_pause_hook.store(hook);
  g_pause_at.store(pause_at);
}

void disarm() { detail::armed.store(false); }

std::uint64_t count() { return g_count.load(); }

bool failed() { return g_failed.load(); }

}  // namespace vedo::platform::fault
