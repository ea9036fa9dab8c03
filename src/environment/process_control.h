// SketchUp's process, seen and ended through the system's own tools, and the
// file manager.
#pragma once

#include <string>

#include "core/result.h"

namespace vedo::env {

/// True when a process named sketchup.exe (any letter case) is listed.
Result<bool> check_su_running();
/// Asks the system to end every SketchUp process; success says nothing about
/// whether one ended.
Status kill_su_process();
/// Opens the file manager with `path` selected; does not wait for it.
Status show_in_folder(const std::string& path);

}  // namespace vedo::env
