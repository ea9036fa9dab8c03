#include "restore/isolation.h"

#include "core/text.h"
#include "platform/process.h"
#include "platform/tree_walk.h"

namespace vedo::restore {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kIsolationSuffix = "_vyrbak_temp";

// Whether anything (a folder, a file, a dangling link) stands at `path`.
bool present(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// Deletes a folder tree without following links out of it: a junction in a
// plugin folder must not take the folder it leads to along. Read-only files
// go too (a plugin may ship some), since a half-deleted isolation folder left
// behind would later be put back in place of the user's folder.
void remove_tree(const fs::path& root, std::error_code& ec) {
  if (!platform::remove_tree(root)) ec = std::make_error_code(std::errc::io_error);
}

std::string isolation_failed(std::string_view folder, const std::error_code& ec) {
  return "隔离旧 " + std::string(folder) + " 文件夹失败: " + platform::system_error_text(ec);
}

}  // namespace

fs::path isolation_folder(const fs::path& data_folder, std::string_view folder) {
  return data_folder / utf8_to_path(std::string(folder) + std::string(kIsolationSuffix));
}

Status isolate_folder(const fs::path& data_folder, std::string_view folder) {
  const fs::path target = data_folder / utf8_to_path(folder);
  const fs::path isolated = isolation_folder(data_folder, folder);
  std::error_code ec;
  if (present(isolated)) {
    // An earlier run ended between isolation and commit: the isolated copy is
    // the user's folder, whatever stands at the name is that run's half-work.
    remove_tree(target, ec);
    ec.clear();
    fs::rename(isolated, target, ec);
    if (ec) return fail(isolation_failed(folder, ec));
  }
  if (present(target)) {
    fs::rename(target, isolated, ec);
    if (ec) return fail(isolation_failed(folder, ec));
  }
  return {};
}

void roll_back_folder(const fs::path& data_folder, std::string_view folder) {
  const fs::path target = data_folder / utf8_to_path(folder);
  const fs::path isolated = isolation_folder(data_folder, folder);
  std::error_code ec;
  remove_tree(target, ec);
  if (present(isolated)) fs::rename(isolated, target, ec);
}

void commit_folder(const fs::path& data_folder, std::string_view folder) {
  std::error_code ec;
  remove_tree(isolation_folder(data_folder, folder), ec);
}

}  // namespace vedo::restore
