#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "core/text.h"
#include "platform/process.h"

extern char** environ;

namespace vedo::platform {
namespace {

std::string errno_text(int err) { return std::strerror(err); }

// Children started detached, collected without a thread of their own: each
// later start collects the ones that have ended by then, and those left when
// this process ends go to the system's init, which collects them.
struct DetachedChildren {
  std::mutex mutex;
  std::vector<pid_t> pids;

  void add(pid_t pid) {
    const std::lock_guard lock(mutex);
    std::erase_if(pids, [](pid_t child) {
      int status = 0;
      const pid_t got = waitpid(child, &status, WNOHANG);
      return got == child || (got < 0 && errno == ECHILD);
    });
    pids.push_back(pid);
  }
};

DetachedChildren& detached_children() {
  static DetachedChildren children;
  return children;
}

std::vector<char*> make_argv(const std::string& program, std::span<const std::string> args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// The program's full path from the absolute folders of PATH. posix_spawnp
// would also search relative entries and empty ones (the current folder), so
// a folder the user happens to stand in could supply "tasklist"; the lookup
// is ours. A name with a folder in it is refused. Without PATH, the system's
// default search path applies, as for the shell.
Result<std::string> find_on_path(const std::string& program) {
  if (program.empty() || program.find('/') != std::string::npos) return fail(errno_text(ENOENT));
  std::string list;
  if (const char* path = std::getenv("PATH")) {
    list = path;
  } else {
    list.resize(confstr(_CS_PATH, nullptr, 0));
    confstr(_CS_PATH, list.data(), list.size());
    if (!list.empty()) list.pop_back();  // confstr counts the terminating NUL
  }
  int err = ENOENT;
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    const std::string dir = list.substr(start, end - start);
    start = end + 1;
    if (dir.empty() || dir.front() != '/') continue;
    std::string candidate = dir.back() == '/' ? dir + program : dir + "/" + program;
    struct stat st {};
    if (stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // Like the shell, a file found but not executable is passed over, and
    // reported only when nothing later on the path can run.
    if (access(candidate.c_str(), X_OK) != 0) {
      err = EACCES;
      continue;
    }
    return candidate;
  }
  return fail(errno_text(err));
}

Result<int> wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(errno_text(errno));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace

Result<CapturedRun> run_captured(const std::string& program, std::span<const std::string> args,
                                 RunOptions) {
  const auto file = find_on_path(program);
  if (!file) return fail(file.error());
  int out_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return fail(errno_text(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  auto argv = make_argv(program, args);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, file->c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out_pipe[1]);
  if (rc != 0) {
    close(out_pipe[0]);
    return fail(errno_text(rc));
  }
  CapturedRun run;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(out_pipe[0], buf, sizeof buf);
    if (n > 0) {
      run.output.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(out_pipe[0]);
  auto code = wait_for(pid);
  if (!code) return fail(code.error());
  run.exit_code = *code;
  return run;
}

Result<int> run_inherited(const std::string& program, std::span<const std::string> args,
                          RunOptions) {
  const auto file = find_on_path(program);
  if (!file) return fail(file.error());
  auto argv = make_argv(program, args);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, file->c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return fail(errno_text(rc));
  return wait_for(pid);
}

Status start_detached(const std::string& program, std::span<const std::string> args, RunOptions) {
  const auto file = find_on_path(program);
  if (!file) return fail(file.error());
  auto argv = make_argv(program, args);
  pid_t pid = 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  const int rc = posix_spawn(&pid, file->c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail(errno_text(rc));
  detached_children().add(pid);
  return {};
}

std::optional<std::string> env_utf8(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

void set_env_utf8(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
}

std::vector<std::string> process_arguments(int argc, char** argv) {
  std::vector<std::string> out;
  for (int i = 0; i < argc; ++i) out.push_back(sanitize_utf8(argv[i]));
  return out;
}

std::string system_error_text(const std::error_code& ec) { return ec.message(); }

}  // namespace vedo::platform
