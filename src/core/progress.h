// How far a long piece of work has come: files and their bytes done, of the
// totals known when it started. The backup and the restore report it; the
// page and the terminal show it.
#pragma once

#include <cstdint>

namespace vedo {

struct Progress {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t files_total = 0;
  std::uint64_t bytes_total = 0;
  /// Every file counted as done.
  bool complete() const { return files >= files_total; }
};

}  // namespace vedo
