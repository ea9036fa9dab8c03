// How far a restore has come: its totals first, then one report per file
// written, from whichever extraction thread wrote it.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "core/progress.h"
#include "restore/extract.h"

namespace vedo::restore {

/// Files of the archive written so far and their bytes, of the totals its
/// directory gives for the folders this run replaces.
using RestoreProgress = Progress;
/// Called once with the totals before any folder is written, then after each
/// file written; one call at a time, from the restore's threads.
using RestoreProgressFn = std::function<void(const RestoreProgress&)>;

/// Counts files written across the folders of one run and reports each step;
/// the extraction's two threads take turns.
class ProgressCounter {
 public:
  ProgressCounter(const RestoreProgressFn& report, RestoreProgress totals)
      : report_(report), counts_(totals) {}
  void start() {
    if (report_) report_(counts_);
  }
  FileWritten on_file() {
    if (!report_) return {};
    return [this](std::uint64_t bytes) {
      const std::lock_guard lock(mutex_);
      ++counts_.files;
      counts_.bytes += bytes;
      report_(counts_);
    };
  }

 private:
  const RestoreProgressFn& report_;
  std::mutex mutex_;
  RestoreProgress counts_;
};

}  // namespace vedo::restore
