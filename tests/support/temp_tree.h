// Test fixtures: a fresh temporary folder per test, environment overrides and
// fake system programs that record how they were called.
#pragma once

#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vedo::test {

namespace fs = std::filesystem;

/// A fresh, empty folder that is deleted with everything in it at the end.
class TempTree {
 public:
  TempTree();
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const fs::path& root() const { return root_; }
  /// Path below the root from a UTF-8 relative path with "/" separators.
  fs::path path(std::string_view relative) const;
  /// Writes a file (and its missing parents) with the given bytes.
  fs::path write(std::string_view relative, std::string_view bytes = "");
  /// Writes several files at once: relative path -> content.
  void write_all(const std::vector<std::pair<std::string, std::string>>& files);
  /// Creates a folder (and its missing parents).
  fs::path mkdir(std::string_view relative);

 private:
  fs::path root_;
};

/// Reads a whole file; empty when it cannot be read.
std::string read_file(const fs::path& file);

/// Every regular file below `root` as relative "/" path -> content, sorted.
std::map<std::string, std::string> snapshot(const fs::path& root);

/// What a program printed on each stream, and how it ended (exit_code -1 when
/// it could not be started).
struct ProgramRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

/// Runs `program` (a full path) with `args`, collecting both output streams. A
/// POSIX shell only redirects standard error into a file below `tree`; the
/// program gets its arguments unchanged.
ProgramRun run_program(const TempTree& tree, const std::string& program,
                       const std::vector<std::string>& args);

/// Sets (or with nullopt unsets) an environment variable until destroyed.
class EnvOverride {
 public:
  EnvOverride(std::string name, std::optional<std::string> value);
  ~EnvOverride();
  EnvOverride(const EnvOverride&) = delete;
  EnvOverride& operator=(const EnvOverride&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

/// Sets the process's time zone (TZ), for the C library's local time as
/// well, until destroyed.
class TimeZone {
 public:
  explicit TimeZone(const char* tz) : override_(std::in_place, "TZ", tz) { tzset(); }
  // The zone is read again while TZ still holds the test's value: the
  // Windows C runtime, made to read the zone with TZ unset, keeps the
  // system's daylight rules and applies them to the next TZ it is given.
  ~TimeZone() {
    tzset();
    override_.reset();
  }
  TimeZone(const TimeZone&) = delete;
  TimeZone& operator=(const TimeZone&) = delete;

 private:
  std::optional<EnvOverride> override_;
};

/// Points APPDATA and LOCALAPPDATA at folders below `tree` ("Roaming", "Local").
class FakeProfile {
 public:
  explicit FakeProfile(const TempTree& tree);
  fs::path roaming_root() const { return roaming_; }
  fs::path local_root() const { return local_; }
  /// The version's roaming data folder ("SketchUp/SketchUp V/SketchUp").
  fs::path roaming(std::string_view version) const;
  fs::path local(std::string_view version) const;
  /// Creates Plugins, SharedPreferences.json and PrivatePreferences.json.
  void install(std::string_view version, std::string_view shared = "{}",
               std::string_view priv = "{}") const;

 private:
  fs::path roaming_, local_;
  EnvOverride appdata_, localappdata_;
};

/// Fake "tasklist", "taskkill", "explorer" and "curl" put first on PATH. Each
/// records its arguments; what it prints, its exit code and (for curl) the file
/// it writes to the "-o" path are set per test.
class FakeTools {
 public:
  explicit FakeTools(const TempTree& tree);
  /// What the tool prints on standard output.
  void set_output(const std::string& tool, std::string_view bytes) const;
  void set_exit_code(const std::string& tool, int code) const;
  /// For curl: the bytes written to the file named after "-o".
  void set_download(std::string_view bytes) const;
  /// Each call's arguments (without the program name), oldest first.
  std::vector<std::vector<std::string>> calls(const std::string& tool) const;
  /// Removes a tool so that starting it fails.
  void remove(const std::string& tool) const;
  fs::path bin() const { return bin_; }

 private:
  fs::path bin_, state_;
  EnvOverride path_, state_env_;
};

}  // namespace vedo::test
