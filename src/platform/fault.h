// Test-only fault injection over the file-system changes the tool makes
// (create, write, flush, rename, remove), in the manner of SQLite's: the Nth
// change fails with an error, or the process ends right before it. Tests arm
// it; nothing in the product does, and unarmed it costs one relaxed load.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/result.h"

namespace vedo::platform::fault {

enum class Op { create, write, flush, rename, remove };

/// The exit code of a process ended by a kill point.
constexpr int kKilledExitCode = 86;

namespace detail {
inline std::atomic<bool> armed{false};
Status check_armed(Op op);
}  // namespace detail

/// Called before each file-system change; gives the injected failure, if any.
inline Status check(Op op) {
  if (!detail::armed.load(std::memory_order_relaxed)) return {};
  return detail::check_armed(op);
}

/// From now on counts changes from 1: change number `fail_at` fails, and the
/// process ends right before change number `kill_at` (0 leaves either off).
void arm(std::uint64_t fail_at, std::uint64_t kill_at);
/// As arm(0, 0), and `hook` runs right before change number `pause_at` and
/// every change after it, on the thread making it: a test holds a run there
/// (every thread of it at its next change) while another process meets it
/// half-way, and lets it go on by returning from the hook at once.
void arm_pause(std::uint64_t pause_at, void (*hook)());
/// Stops counting and injecting.
void disarm();
/// Changes counted since arm().
std::uint64_t count();
/// Whether the failure point was reached since arm().
bool failed();

}  // namespace vedo::platform::fault
