// The `vyr` program as a user or the page harness runs it: a real process with
// its standard output, standard error and exit code.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "temp_tree.h"

#ifndef VEDO_VYR_PATH
#error "VEDO_VYR_PATH must name the vyr program"
#endif

namespace vedo::test {

using VyrRun = ProgramRun;

/// Runs vyr with `args` in `tree`'s environment, collecting both output streams.
inline VyrRun run_vyr(const TempTree& tree, const std::vector<std::string>& args) {
  VyrRun run = run_program(tree, VEDO_VYR_PATH, args);
  if (run.exit_code < 0) ADD_FAILURE() << run.err;
  return run;
}

}  // namespace vedo::test
