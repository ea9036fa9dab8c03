/*
 * Settles interrupted restores before letting later ones defer their deletions, which the closing
 * call stops.
 */
#include "commands/lifetime.h"

#include "restore/isolation.h"

namespace vedo::commands {

void begin_long_running_process() {
  restore::recover_interrupted_restores();
  restore::delete_former_folders_after_answer();
}

void end_long_running_process() { restore::stop_former_folder_deletions(); }

}  // namespace vedo::commands
