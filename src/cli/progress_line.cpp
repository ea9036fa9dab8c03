/*
 * Formats a progress report as one line of text and, on a terminal, paints reports over one
 * another on standard error.
 */
#include "cli/progress_line.h"

#include <unistd.h>

#include <cstdio>

#include "cli/subcommands.h"

namespace vedo::cli {
namespace {

std::string megabytes(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return text;
}

}  // namespace

std::string progress_text(const commands::Progress& p) {
  return "已处理 " + std::to_string(p.files) + " / " + std::to_string(p.files_total) +
         " 个文件 · " + megabytes(p.bytes) + " / " + megabytes(p.bytes_total) + " MB";
}

ProgressLine::ProgressLine() {
  if (isatty(STDERR_FILENO) != 1) return;
  // The sink holds a pointer to this object, so a copy of it must not be called after the object
  // is gone.
  sink_ = commands::throttled(commands::kProgressInterval,
                              [this](std::string_view, const commands::Progress& p) {
                                // Erase to the end: the new text may be shorter.
                                err("\r" + progress_text(p) + "\x1b[K");
                                shown_ = true;
                              });
}

void ProgressLine::clear() {
  // With nothing painted, a second call or the destructor writes no escape codes.
  if (!shown_) return;
  err("\r\x1b[K");
  shown_ = false;
}

}  // namespace vedo::cli
