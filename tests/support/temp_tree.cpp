#include "temp_tree.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "core/json.h"
#include "core/text.h"
#include "platform/process.h"

#ifndef VEDO_FAKE_TOOL_PATH
#error "VEDO_FAKE_TOOL_PATH must name the fake tool program"
#endif

namespace vedo::test {
namespace {

constexpr bool kWindowsPaths = fs::path::preferred_separator == '\\';

// The random part keeps processes running side by side apart; the counter keeps trees of one
// process apart even if the random number repeats.
std::string unique_name() {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  return "vedo-test-" + std::to_string(rd()) + "-" + std::to_string(counter++);
}

}  // namespace

TempTree::TempTree() {
  root_ = fs::temp_directory_path() / unique_name();
  fs::create_directories(root_);
  // Resolves links in the temporary path so that it compares equal to resolved paths; canonical
  // needs an existing folder, hence the order.
  root_ = fs::canonical(root_);
}

TempTree::~TempTree() {
  // The error-code overloads keep a failed cleanup from throwing out of the destructor.
  std::error_code ec;
  // Tests may leave read-only files behind; make them writable first.
  for (auto it = fs::recursive_directory_iterator(root_, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(root_, ec);
}

fs::path TempTree::path(std::string_view relative) const { return root_ / utf8_to_path(relative); }

fs::path TempTree::write(std::string_view relative, std::string_view bytes) {
  const fs::path p = path(relative);
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A file that could not be opened also ends here, since the stream is already failed.
  if (!out) throw std::runtime_error("cannot write fixture file " + path_to_utf8(p));
  return p;
}

void TempTree::write_all(const std::vector<std::pair<std::string, std::string>>& files) {
  for (const auto& [name, bytes] : files) write(name, bytes);
}

fs::path TempTree::mkdir(std::string_view relative) {
  const fs::path p = path(relative);
  fs::create_directories(p);
  return p;
}

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Folders are not recorded, so an added empty one goes unnoticed. A walk error ends the listing
// with what was gathered; a missing root gives an empty map.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file()) {
      std::string rel = path_to_utf8(fs::relative(it->path(), root));
      std::replace(rel.begin(), rel.end(), '\\', '/');
      out[rel] = read_file(it->path());
    }
  }
  return out;
}

ProgramRun run_program(const TempTree& tree, const std::string& program,
                       const std::vector<std::string>& args) {
  const fs::path err_file = tree.path("program-stderr.txt");
  EnvOverride err_env("VEDO_PROGRAM_STDERR", path_to_utf8(err_file));
  // The shell takes the first word after the script as $0 and the rest as "$@", so no argument is
  // parsed again. The error file's path travels in the environment for the same reason, and exec
  // makes the exit code the program's own.
  std::vector<std::string> argv = {"-c", "exec \"$0\" \"$@\" 2>\"$VEDO_PROGRAM_STDERR\"", program};
  argv.insert(argv.end(), args.begin(), args.end());
  ProgramRun result;
  auto run = platform::run_captured("sh", argv);
  // Here run_captured itself failed and exit_code stays -1; a program the shell cannot find gives
  // the shell's code 127 instead.
  if (!run) {
    result.err = "cannot start " + program + ": " + run.error();
    return result;
  }
  result.exit_code = run->exit_code;
  result.out = run->output;
  result.err = read_file(err_file);
  return result;
}

// name_ is declared before old_, so it is already set when the old value is read through it. An
// unset variable is remembered as nullopt and unset again at the end.
EnvOverride::EnvOverride(std::string name, std::optional<std::string> value)
    : name_(std::move(name)), old_(platform::env_utf8(name_)) {
  platform::set_env_utf8(name_, value);
}

EnvOverride::~EnvOverride() { platform::set_env_utf8(name_, old_); }

FakeProfile::FakeProfile(const TempTree& tree)
    : roaming_(tree.path("Roaming")),
      local_(tree.path("Local")),
      appdata_("APPDATA", path_to_utf8(roaming_)),
      localappdata_("LOCALAPPDATA", path_to_utf8(local_)) {
  fs::create_directories(roaming_);
  fs::create_directories(local_);
}

fs::path FakeProfile::roaming(std::string_view version) const {
  return roaming_ / "SketchUp" / utf8_to_path("SketchUp " + std::string(version)) / "SketchUp";
}

fs::path FakeProfile::local(std::string_view version) const {
  return local_ / "SketchUp" / utf8_to_path("SketchUp " + std::string(version)) / "SketchUp";
}

void FakeProfile::install(std::string_view version, std::string_view shared,
                          std::string_view priv) const {
  fs::create_directories(roaming(version) / "Plugins");
  fs::create_directories(local(version));
  std::ofstream(roaming(version) / "SharedPreferences.json", std::ios::binary) << shared;
  std::ofstream(local(version) / "PrivatePreferences.json", std::ios::binary) << priv;
}

FakeTools::FakeTools(const TempTree& tree)
    : bin_(tree.path("fake-bin")),
      state_(tree.path("fake-state")),
      path_("PATH",
            [&] {
              const std::string sep = kWindowsPaths ? ";" : ":";
              return path_to_utf8(tree.path("fake-bin")) + sep +
                     platform::env_utf8("PATH").value_or("");
            }()),
      state_env_("VEDO_FAKE_STATE", path_to_utf8(tree.path("fake-state"))) {
  fs::create_directories(bin_);
  fs::create_directories(state_);
  const fs::path program = utf8_to_path(VEDO_FAKE_TOOL_PATH);
  // One program is copied under each name and picks its role from its own file name.
  for (const char* tool : {"tasklist", "taskkill", "explorer", "curl"}) {
    fs::path target = bin_ / tool;
    if (kWindowsPaths) target += ".exe";
    fs::copy_file(program, target, fs::copy_options::overwrite_existing);
    fs::permissions(target, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add);
  }
}

void FakeTools::set_output(const std::string& tool, std::string_view bytes) const {
  std::ofstream(state_ / (tool + ".out"), std::ios::binary) << bytes;
}

void FakeTools::set_exit_code(const std::string& tool, int code) const {
  std::ofstream(state_ / (tool + ".exit"), std::ios::binary) << code;
}

void FakeTools::set_download(std::string_view bytes) const {
  std::ofstream(state_ / "curl.download", std::ios::binary) << bytes;
}

// A tool not called yet has no log, which reads as no calls, so tests can poll this. JSON escapes
// line breaks, so each call stays on one line.
std::vector<std::vector<std::string>> FakeTools::calls(const std::string& tool) const {
  std::vector<std::vector<std::string>> out;
  std::istringstream lines(read_file(state_ / (tool + ".calls")));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    out.push_back(Json::parse(line).get<std::vector<std::string>>());
  }
  return out;
}

void FakeTools::remove(const std::string& tool) const {
  fs::path target = bin_ / tool;
  if (kWindowsPaths) target += ".exe";
  fs::remove(target);
}

}  // namespace vedo::test
