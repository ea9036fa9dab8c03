// The system's task schedulers as the tests meet them: the recording stand-in
// (fake_tool) put first on the search path as schtasks and systemctl, and the
// systemd user configuration folder moved into the test's own folder.
#pragma once

#include <filesystem>
#include <string>

#include "core/text.h"
#include "temp_tree.h"

namespace vedo::test {

class FakeSchedulers {
 public:
  explicit FakeSchedulers(const TempTree& tree)
      : tools_(tree), config_("XDG_CONFIG_HOME", path_to_utf8(tree.path("config"))) {
    for (const std::string name : {"schtasks", "systemctl"}) {
      fs::copy_file(program("tasklist"), program(name), fs::copy_options::overwrite_existing);
    }
  }
  const FakeTools& tools() const { return tools_; }
  /// Where the systemd user units are written.
  fs::path units(const TempTree& tree) const { return tree.path("config/systemd/user"); }

 private:
  fs::path program(const std::string& name) const {
#ifdef _WIN32
    return tools_.bin() / (name + ".exe");
#else
    return tools_.bin() / name;
#endif
  }
  FakeTools tools_;
  EnvOverride config_;
};

}  // namespace vedo::test
