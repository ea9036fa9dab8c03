// The `vyr` program as a user or the page harness runs it: a real process with
// its standard output, standard error and exit code, against a fixture profile.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/text.h"
#include "temp_tree.h"

#ifndef VEDO_VYR_PATH
#error "VEDO_VYR_PATH must name the vyr program"
#endif

namespace vedo::test {

using VyrRun = ProgramRun;
using Snapshot = std::map<std::string, std::string>;

/// Runs vyr with `args` in `tree`'s environment, collecting both output streams.
inline VyrRun run_vyr(const TempTree& tree, const std::vector<std::string>& args) {
  VyrRun run = run_program(tree, VEDO_VYR_PATH, args);
  if (run.exit_code < 0) ADD_FAILURE() << run.err;
  return run;
}

/// The one JSON value vyr printed: its whole standard output, ended by a line
/// break. Fails the test (and gives null) when it is anything else.
inline Json output_json(const VyrRun& run) {
  EXPECT_TRUE(run.out.ends_with('\n')) << run.out;
  auto value = parse_json_strict(run.out.substr(0, run.out.size() - run.out.ends_with('\n')));
  EXPECT_TRUE(value) << run.out;
  return value ? *value : Json();
}

/// A run vyr refused: exit code `exit_code`, standard error starting with
/// `err` (the step and the reason; a reason that names a temporary path or a
/// system error is left out), nothing on standard output.
inline void expect_refused(const VyrRun& run, int exit_code, std::string_view err) {
  EXPECT_EQ(run.exit_code, exit_code);
  EXPECT_TRUE(run.err.starts_with(err)) << run.err;
  EXPECT_EQ(run.out, "");
}

/// SketchUp 2024 installed in a profile of its own (APPDATA and LOCALAPPDATA
/// name it while it lives), the fake system tools first on PATH, and the place
/// of the archive a test restores, plans or checks.
struct VyrFixture {
  TempTree tree;
  FakeProfile profile{tree};
  FakeTools tools{tree};
  /// SketchUp 2024's roaming data folder.
  std::filesystem::path roaming;
  std::filesystem::path archive = tree.path("backup.vyr");

  VyrFixture() {
    profile.install("2024");
    roaming = profile.roaming("2024");
  }

  /// Writes a file below SketchUp 2024's roaming data folder ("Plugins/a.rb").
  std::filesystem::path put(std::string_view relative, std::string_view bytes) {
    const auto file = roaming / utf8_to_path(relative);
    return tree.write(path_to_utf8(file.lexically_relative(tree.root())), bytes);
  }

  /// Every file of the roaming profile, of every version: relative path -> content.
  Snapshot profile_files() const { return snapshot(tree.path("Roaming")); }
};

}  // namespace vedo::test
