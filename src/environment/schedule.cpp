/*
 * Registers, removes and queries a recurring backup job by running the system's own command-line
 * tools: schtasks on one path, systemctl --user on the other. The public functions choose the path
 * by their Scheduler argument, not by the build's platform. Registration checks the program path
 * and builds the argument list before it touches a scheduler; the schtasks path then packs both
 * into one command text, while the systemd path writes two unit files and has the manager load
 * them. No state is kept here: what is registered is read back from the scheduler or the unit
 * folder on each call.
 */
#include "environment/schedule.h"

#include <algorithm>
#include <span>

#include "core/text.h"
#include "environment/messages.h"
#include "platform/file.h"
#include "platform/process.h"

namespace vedo::env {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// schtasks refuses a /TR longer than this.
constexpr std::size_t kMaxTaskCommand = 261;

std::string exit_code_text(std::string_view tool, int code) {
  return std::string(tool) + " 退出代码 " + std::to_string(code);
}

// Spelled-out ASCII ranges, so the answer doesn't depend on the locale and a byte of a multi-byte
// UTF-8 character is refused.
bool is_version_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
         c == '-';
}

// Absolute, and nothing a scheduler's own command-line reader could take for
// the end of the program's name or of the line.
Status check_program(const fs::path& program) {
  const std::string text = path_to_utf8(program);
  // char may be signed: without the cast, the bytes of a letter such as 张 would be negative, fall
  // below 0x20 and count as control characters.
  const bool control = std::any_of(text.begin(), text.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  });
  if (!program.is_absolute() || text.find('"') != std::string::npos || control ||
      !path_is_unicode(program))
    return fail(failure_text(kBadTaskProgram, text));
  return {};
}

// --- schtasks ---------------------------------------------------------------

Result<platform::CapturedRun> schtasks(const Args& args) {
  return platform::run_captured("schtasks", args, {.no_console = true});
}

// A non-zero exit code reads as "not registered", whatever its cause; only a failed run_captured
// becomes an error.
Result<bool> schtasks_registered() {
  auto run = schtasks({"/Query", "/TN", std::string(kTaskName)});
  if (!run) return fail(failure_text(kCannotQueryTask, run.error()));
  return run->exit_code == 0;
}

// One text, split again by the scheduler: the program quoted, the rest
// plain words (auto_backup_arguments lets nothing else through).
std::string task_command(const fs::path& program, const Args& args) {
  // The quotes keep a path with spaces in one piece: C:\My Tools\vyr.exe with version 2024 gives
  // "C:\My Tools\vyr.exe" backup --auto 2024.
  std::string line = "\"" + path_to_utf8(program) + "\"";
  for (const auto& arg : args) line += " " + arg;
  return line;
}

Status schtasks_register(const ScheduleRequest& request, const Args& args) {
  const std::string command = task_command(request.program, args);
  // Counted in UTF-16 units, so 张 is one and not three, and over the whole text. A path of 240
  // units makes 242 with its quotes, 256 with " backup --auto" and 261 with " 2024", which just
  // fits; a second version would be refused.
  if (utf8_to_utf16(command).size() > kMaxTaskCommand)
    return fail(failure_text(kTaskCommandTooLong, command));
  Args create = {"/Create", "/TN", std::string(kTaskName), "/TR", command, "/SC"};
  if (request.interval == ScheduleInterval::daily) {
    create.push_back("DAILY");
  } else {
    create.insert(create.end(), {"WEEKLY", "/D", "MON"});
  }
  // /F replaces a task of the same name without asking, so changing the interval or the versions
  // is simply registering again.
  create.insert(create.end(), {"/ST", std::string(kStartTime), "/F"});
  auto run = schtasks(create);
  if (!run) return fail(failure_text(kCannotCreateTask, run.error()));
  if (run->exit_code != 0)
    return fail(failure_text(kCannotCreateTask, exit_code_text("schtasks", run->exit_code)));
  return {};
}

// Queries first, because /Delete exits non-zero for a task that doesn't exist, and "nothing to
// remove" has to succeed.
Status schtasks_remove() {
  auto registered = schtasks_registered();
  if (!registered) return fail(registered.error());
  if (!*registered) return {};
  auto run = schtasks({"/Delete", "/TN", std::string(kTaskName), "/F"});
  if (!run) return fail(failure_text(kCannotRemoveTask, run.error()));
  if (run->exit_code != 0)
    return fail(failure_text(kCannotRemoveTask, exit_code_text("schtasks", run->exit_code)));
  return {};
}

// --- systemd user timer -----------------------------------------------------

Result<platform::CapturedRun> systemctl(Args args) {
  args.insert(args.begin(), "--user");
  return platform::run_captured("systemctl", args, {.no_console = true});
}

// The user's service manager answers: systemctl is there and reaches it.
bool user_manager_available() {
  // A systemctl that can't be run and one that exits non-zero count the same: no manager to work
  // with.
  auto run = systemctl({"show-environment"});
  return run && run->exit_code == 0;
}

// One word of ExecStart=: quoted, with systemd's escapes for the quote and
// the backslash, and its specifier and variable signs doubled.
std::string exec_word(std::string_view word) {
  // Going byte by byte suits UTF-8, as no byte of a multi-byte character equals one of these ASCII
  // signs. /opt/a b/100%/$x becomes "/opt/a b/100%%/$$x".
  std::string out = "\"";
  for (char c : word) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    if (c == '$') out += '$';
    out += c;
  }
  return out + "\"";
}

std::string service_text(const fs::path& program, const Args& args) {
  std::string exec = exec_word(path_to_utf8(program));
  for (const auto& arg : args) exec += " " + exec_word(arg);
  return "[Unit]\nDescription=" + std::string(kTaskDescription) +
         "\n\n[Service]\nType=oneshot\nExecStart=" + exec + "\n";
}

// With no Unit= line, systemd starts the service that has the timer's own name, so kTimerUnit and
// kServiceUnit must stay alike up to their suffixes. "daily" and "weekly" are systemd's shorthands
// for midnight, every day or on Mondays; kStartTime plays no part here.
std::string timer_text(ScheduleInterval interval) {
  // Persistent: a run missed while the computer was off happens at the next start.
  return "[Unit]\nDescription=" + std::string(kTaskDescription) +
         "\n\n[Timer]\nOnCalendar=" + (interval == ScheduleInterval::daily ? "daily" : "weekly") +
         "\nPersistent=true\n\n[Install]\nWantedBy=timers.target\n";
}

// `step` is the message that leads the error text, whether systemctl couldn't be run or exited
// non-zero.
Status run_systemctl(std::string_view step, const Args& args) {
  auto run = systemctl(args);
  if (!run) return fail(failure_text(step, run.error()));
  if (run->exit_code != 0)
    return fail(failure_text(step, exit_code_text("systemctl", run->exit_code)));
  return {};
}

Status write_unit(const fs::path& file, const std::string& text) {
  if (auto done = platform::replace_file_contents(file, std::as_bytes(std::span(text))); !done)
    return fail(failure_text(kCannotWriteTimer, done.error()));
  return {};
}

Status systemd_register(const ScheduleRequest& request, const Args& args) {
  // Comes before any write, so that without a manager no folder or unit file is left behind.
  if (!user_manager_available()) return fail(std::string(kNoUserScheduler));
  auto folder = systemd_user_unit_folder();
  if (!folder) return fail(failure_text(kCannotWriteTimer, folder.error()));
  if (auto made = platform::make_directories(*folder); !made)
    return fail(failure_text(kCannotWriteTimer, made.error()));
  if (auto done = write_unit(*folder / kServiceUnit, service_text(request.program, args)); !done)
    return done;
  if (auto done = write_unit(*folder / kTimerUnit, timer_text(request.interval)); !done)
    return done;
  // The manager works from the units it has loaded, so both files must be in place before the
  // reload, and the reload must come before enable and restart.
  if (auto done = run_systemctl(kCannotCreateTask, {"daemon-reload"}); !done) return done;
  // restart as well as enable: a timer registered before takes the new calendar now.
  if (auto done = run_systemctl(kCannotCreateTask, {"enable", std::string(kTimerUnit)}); !done)
    return done;
  return run_systemctl(kCannotCreateTask, {"restart", std::string(kTimerUnit)});
}

Status systemd_remove() {
  auto folder = systemd_user_unit_folder();
  if (!folder) return fail(failure_text(kCannotRemoveTask, folder.error()));
  const fs::path timer = *folder / kTimerUnit;
  const fs::path service = *folder / kServiceUnit;
  std::error_code ec;
  const bool present = fs::exists(timer, ec) || fs::exists(service, ec);
  // With neither file there, systemctl isn't run at all, so removal succeeds even without a
  // manager.
  if (!present) return {};
  // Asked once and used twice: without a manager both systemctl steps are skipped and the files
  // are still deleted.
  const bool manager = user_manager_available();
  if (manager) {
    // disable needs the unit file, so it runs before the deletion; --now also stops the timer.
    // When it fails, both files stay and removal can be tried again.
    if (auto done = run_systemctl(kCannotRemoveTask, {"disable", "--now", std::string(kTimerUnit)});
        !done)
      return done;
  }
  for (const auto& file : {timer, service}) {
    // Removing a file that isn't there sets no error, so one missing unit doesn't stop the loop.
    fs::remove(file, ec);
    if (ec) return fail(failure_text(kCannotRemoveTask, platform::system_error_text(ec)));
  }
  if (manager) return run_systemctl(kCannotRemoveTask, {"daemon-reload"});
  return {};
}

Result<ScheduleStatus> systemd_query() {
  // Here a missing manager is an answer, with its reason in the message; in systemd_register it is
  // a failure.
  if (!user_manager_available()) return ScheduleStatus{false, false, std::string(kNoUserScheduler)};
  auto run = systemctl({"is-enabled", std::string(kTimerUnit)});
  if (!run) return fail(failure_text(kCannotQueryTask, run.error()));
  // is-enabled exits non-zero for a disabled timer and for an unknown one; both read as not
  // registered.
  return ScheduleStatus{true, run->exit_code == 0, ""};
}

}  // namespace

Result<std::vector<std::string>> auto_backup_arguments(const std::vector<std::string>& versions) {
  Args args = {"backup", "--auto"};
  for (const auto& version : versions) {
    // The empty test must come first, as front() needs a character. "2021.1-beta" passes;
    // "--restore" has only permitted characters but is refused for its leading dash, which would
    // make it an option. One bad version fails the whole list.
    if (version.empty() || version.size() > 32 || version.front() == '-' ||
        !std::all_of(version.begin(), version.end(), is_version_char))
      return fail(failure_text(kBadVersionName, sanitize_utf8(version)));
    args.push_back(version);
  }
  return args;
}

Status register_auto_backup(const ScheduleRequest& request, Scheduler scheduler) {
  if (auto checked = check_program(request.program); !checked) return checked;
  // task_command adds these words unquoted, so this check is what makes its text split back into
  // the same words.
  auto args = auto_backup_arguments(request.versions);
  if (!args) return fail(args.error());
  if (scheduler == Scheduler::schtasks) return schtasks_register(request, *args);
  return systemd_register(request, *args);
}

Status remove_auto_backup(Scheduler scheduler) {
  return scheduler == Scheduler::schtasks ? schtasks_remove() : systemd_remove();
}

Result<ScheduleStatus> query_auto_backup(Scheduler scheduler) {
  if (scheduler == Scheduler::systemd_user) return systemd_query();
  // On this path a schtasks that can't be run is an error, never available = false.
  auto registered = schtasks_registered();
  if (!registered) return fail(registered.error());
  return ScheduleStatus{true, *registered, ""};
}

Result<fs::path> systemd_user_unit_folder() {
  // An empty or relative XDG_CONFIG_HOME is ignored, as the XDG rules ask. "/cfg" gives
  // /cfg/systemd/user; "cfg" falls through to HOME.
  if (auto config = platform::env_utf8("XDG_CONFIG_HOME");
      config && !config->empty() && utf8_to_path(*config).is_absolute())
    return utf8_to_path(*config) / "systemd" / "user";
  auto home = platform::env_utf8("HOME");
  if (!home || home->empty()) return fail(std::string(kNoHomeFolder));
  return utf8_to_path(*home) / ".config" / "systemd" / "user";
}

}  // namespace vedo::env
