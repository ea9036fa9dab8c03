#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "core/text.h"
#include "platform/process.h"

extern char** environ;

namespace vedo::platform {
namespace {

std::string errno_text(int err) { return std::strerror(err); }

std::vector<char*> make_argv(const std::string& program, std::span<const std::string> args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// posix_spawnp looks in the current folder when PATH names an empty element;
// the program name must never be a path of its own.
Status check_program_name(const std::string& program) {
  if (program.empty() || program.find('/') != std::string::npos) {
    return fail(errno_text(ENOENT));
  }
  return {};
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
  if (auto ok = check_program_name(program); !ok) return fail(ok.error());
  int out_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return fail(errno_text(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  auto argv = make_argv(program, args);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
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
  if (auto ok = check_program_name(program); !ok) return fail(ok.error());
  auto argv = make_argv(program, args);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return fail(errno_text(rc));
  return wait_for(pid);
}

Status start_detached(const std::string& program, std::span<const std::string> args, RunOptions) {
  if (auto ok = check_program_name(program); !ok) return ok;
  auto argv = make_argv(program, args);
  pid_t pid = 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail(errno_text(rc));
  // Reap the child in the background so that it never lingers as a zombie.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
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
