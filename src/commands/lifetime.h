// What a process that runs commands for as long as it lives (the window) does
// at its start, so that it needs nothing below the command layer for it.
#pragma once

namespace vedo::commands {

/// Settles what interrupted restores left (before the page can show or back
/// up a half-replaced folder), and lets every later restore answer as soon as
/// its new folders are in place, deleting the former ones afterwards; a close
/// before that leaves them to the next start.
void begin_long_running_process();

/// At its end: the deletions of former folders still running stop between
/// two files (the next start finishes them), so that no thread is left.
void end_long_running_process();

}  // namespace vedo::commands
