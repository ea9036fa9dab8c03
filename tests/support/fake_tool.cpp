// Stands in for tasklist, taskkill, explorer and curl in tests. It records its
// arguments as one JSON line in $VEDO_FAKE_STATE/<name>.calls, prints
// <name>.out, exits with <name>.exit, and as curl copies curl.download to the
// path after "-o".
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/text.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

int fake_main(const std::vector<std::string>& args) {
  const auto state_text = vedo::platform::env_utf8("VEDO_FAKE_STATE");
  if (!state_text) return 90;
  const fs::path state = vedo::utf8_to_path(*state_text);
  std::string name = vedo::path_to_utf8(vedo::utf8_to_path(args[0]).stem());
  for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

  vedo::Json recorded = vedo::Json::array();
  for (std::size_t i = 1; i < args.size(); ++i) recorded.push_back(args[i]);
  {
    std::ofstream log(state / (name + ".calls"), std::ios::binary | std::ios::app);
    log << recorded.dump() << '\n';
  }
  if (name == "curl") {
    for (std::size_t i = 1; i + 1 < args.size(); ++i) {
      if (args[i] == "-o" && fs::exists(state / "curl.download")) {
        std::error_code ec;
        fs::copy_file(state / "curl.download", vedo::utf8_to_path(args[i + 1]),
                      fs::copy_options::overwrite_existing, ec);
      }
    }
  }
  const std::string out = slurp(state / (name + ".out"));
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  const std::string code = slurp(state / (name + ".exit"));
  return code.empty() ? 0 : std::stoi(code);
}
