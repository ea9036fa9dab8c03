// The single line a long command rewrites on a terminal while it works.
#pragma once

#include <string>

#include "commands/progress.h"

namespace vedo::cli {

/// "已处理 120 / 812 个文件 · 35.2 / 160.0 MB", as the page shows it.
std::string progress_text(const commands::Progress& progress);

/// Shows progress on standard error, rewritten in place a few times a second;
/// shows nothing when standard error is not a terminal (a script, a log).
class ProgressLine {
 public:
  ProgressLine();
  ~ProgressLine() { clear(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  /// Where the command reports; empty when nothing is shown.
  const commands::ProgressSink& sink() const { return sink_; }
  /// Takes the line away, so that what follows starts on a clean line.
  void clear();

 private:
  commands::ProgressSink sink_;
  bool shown_ = false;
};

}  // namespace vedo::cli
