#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "platform/process.h"
#include "platform/tree_walk.h"
#include "platform/fault.h"

namespace vedo::platform {
namespace fs = std::filesystem;
namespace {

// Everything is looked up relative to an open folder: the kernel resolves one
// name per call instead of the whole path.
void walk_folder(int fd, const fs::path& relative, const TreeVisitor& visit) {
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return;
  }
  const int dir_fd = dirfd(dir);
  while (const dirent* entry = readdir(dir)) {
    const NativeName name(entry->d_name);
    if (name == "." || name == "..") continue;
    unsigned char type = entry->d_type;
    struct stat st;
    bool have_stat = false;
    if (type == DT_UNKNOWN) {
      if (fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      have_stat = true;
      type = S_ISDIR(st.st_mode)   ? DT_DIR
             : S_ISREG(st.st_mode) ? DT_REG
             : S_ISLNK(st.st_mode) ? DT_LNK
                                   : DT_UNKNOWN;
    }
    if (type == DT_DIR) {
      if (!visit({relative, name, EntryKind::folder, 0})) continue;
      const int child =
          openat(dir_fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) walk_folder(child, relative / entry->d_name, visit);
    } else if (type == DT_REG) {
      std::uint64_t size = 0;
      if (have_stat || fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(st.st_mode)) continue;  // replaced since it was listed
        size = static_cast<std::uint64_t>(st.st_size);
      }
      visit({relative, name, EntryKind::file, size});
    } else {
      visit({relative, name, type == DT_LNK ? EntryKind::link : EntryKind::other, 0});
    }
  }
  closedir(dir);
}

std::string errno_text(int err) {
  return system_error_text(std::error_code(err, std::system_category()));
}

}  // namespace

void walk_tree(const fs::path& root, const TreeVisitor& visit) {
  const int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) walk_folder(fd, fs::path(), visit);
}

bool leads_to_file(const fs::path& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Status create_folders(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(system_error_text(ec));
  return {};
}

Status remove_tree(const fs::path& root) {
  struct stat st;
  if (lstat(root.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return fail(errno_text(errno));
  }
  if (!S_ISDIR(st.st_mode)) {
    if (auto injected = fault::check(fault::Op::remove); !injected) return injected;
    if (unlink(root.c_str()) != 0) return fail(errno_text(errno));
    return {};
  }
  // A folder without write or search permission keeps its entries; grant both
  // on the way down, since the whole tree goes anyway.
  chmod(root.c_str(), (st.st_mode & 07777) | S_IRWXU);
  struct Found {
    fs::path path;
    bool folder;
  };
  std::vector<Found> found;
  walk_tree(root, [&](const TreeEntry& e) {
    fs::path p = root / e.folder / fs::path(e.name);
    const bool folder = e.kind == EntryKind::folder;
    if (folder) {
      struct stat fst;
      if (lstat(p.c_str(), &fst) == 0) chmod(p.c_str(), (fst.st_mode & 07777) | S_IRWXU);
    }
    found.push_back({std::move(p), folder});
    return true;
  });
  // The walk lists every folder before its contents; backwards, each folder
  // is empty by the time its turn comes.
  std::string first_error;
  auto remove_one = [&](const fs::path& path, bool folder) {
    if (auto injected = fault::check(fault::Op::remove); !injected) {
      if (first_error.empty()) first_error = injected.error();
      return;
    }
    if ((folder ? rmdir(path.c_str()) : unlink(path.c_str())) != 0 && first_error.empty()) {
      first_error = errno_text(errno);
    }
  };
  for (auto it = found.rbegin(); it != found.rend(); ++it) remove_one(it->path, it->folder);
  remove_one(root, true);
  if (!first_error.empty()) return fail(first_error);
  return {};
}

fs::path long_path(const fs::path& path) { return path; }

}  // namespace vedo::platform
