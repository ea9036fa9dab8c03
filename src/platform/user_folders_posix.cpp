/*
 * Finds this user's folders, the computer's name and neighbouring programs on a POSIX system. Two
 * of the folder answers start from home_folder, and the state folder does so only when
 * XDG_STATE_HOME gives no absolute path. Paths are only built here, so a returned folder or
 * program may not exist.
 */
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <system_error>
#include <vector>

#include "core/text.h"
#include "platform/process.h"
#include "platform/user_folders.h"

namespace vedo::platform {
namespace {

constexpr std::string_view kStateFolderName = "vedozerud";

std::string errno_text(int code) {
  return system_error_text(std::error_code(code, std::system_category()));
}

// HOME first, as every other program does; the password database only when
// it is unset.
Result<std::filesystem::path> home_folder() {
  if (auto home = env_utf8("HOME"); home && !home->empty()) return utf8_to_path(*home);
  const passwd* entry = getpwuid(getuid());
  // A user without an entry can leave errno at 0, which would read as success, so ENOENT supplies
  // the text then.
  if (entry == nullptr || entry->pw_dir == nullptr) return fail(errno_text(errno ? errno : ENOENT));
  return std::filesystem::path(entry->pw_dir);
}

}  // namespace

Result<std::string> computer_name() {
  std::vector<char> buffer(HOST_NAME_MAX + 1, '\0');
  // The last byte is kept out of the call and stays NUL, so a name cut to fit still ends inside
  // the buffer.
  if (gethostname(buffer.data(), buffer.size() - 1) != 0) return fail(errno_text(errno));
  return sanitize_utf8(buffer.data());
}

Result<std::filesystem::path> documents_folder() {
  auto home = home_folder();
  if (!home) return fail(home.error());
  return *home / "Documents";
}

Result<std::filesystem::path> user_state_folder() {
  // A relative value would depend on the current folder, so it counts as unset.
  if (auto state = env_utf8("XDG_STATE_HOME"); state && !state->empty() && state->front() == '/')
    return utf8_to_path(*state) / kStateFolderName;
  auto home = home_folder();
  if (!home) return fail(home.error());
  return *home / ".local" / "state" / kStateFolderName;
}

Result<std::filesystem::path> program_beside_this_one(std::string_view name) {
  std::error_code ec;
  // The link names the running binary itself, whatever the current folder or argv[0] says.
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(system_error_text(ec));
  return self.parent_path() / utf8_to_path(name);
}

}  // namespace vedo::platform
