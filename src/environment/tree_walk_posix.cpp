/*
 * Walks a tree depth first through open folder descriptors and reports each regular file's size.
 * walk_regular_files reports a root that is a file, or opens the folder and hands its descriptor
 * to walk_folder, which calls itself for each subfolder. walk_folder owns the descriptor it gets,
 * and one stays open per level of nesting until that level is done.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "environment/tree_walk.h"

namespace vedo::env {
namespace {

// Everything is looked up relative to an open folder: the kernel resolves one
// name per call instead of the whole path, and no path text is built at all.
void walk_folder(int fd, const std::function<bool(NativeName)>& skip,
                 const std::function<void(std::uint64_t)>& on_file) {
  // On success the stream owns fd and closedir closes it; on failure fd must be closed by hand.
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return;
  }
  const int dir_fd = dirfd(dir);
  while (const dirent* entry = readdir(dir)) {
    const NativeName name(entry->d_name);
    if (name == "." || name == "..") continue;
    if (skip(name)) continue;
    unsigned char type = entry->d_type;
    struct stat st;
    bool have_stat = false;
    // Some file systems don't fill in the type, so it has to be asked for.
    if (type == DT_UNKNOWN) {
      if (fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      have_stat = true;
      // DT_LNK stands for everything else here; neither branch below takes it, so links, sockets
      // and devices are passed over.
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
    }
    if (type == DT_DIR) {
      // O_NOFOLLOW makes the open fail if a link has taken the folder's place since it was listed.
      const int child =
          openat(dir_fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) walk_folder(child, skip, on_file);
    } else if (type == DT_REG) {
      if (!have_stat && fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        on_file(0);
      } else if (S_ISREG(st.st_mode)) {
        on_file(static_cast<std::uint64_t>(st.st_size));
      }
    }
  }
  closedir(dir);
}

}  // namespace

void walk_regular_files(const std::filesystem::path& root,
                        const std::function<bool(NativeName)>& skip,
                        const std::function<void(std::uint64_t)>& on_file) {
  struct stat st;
  if (lstat(root.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    on_file(static_cast<std::uint64_t>(st.st_size));
    return;
  }
  // No O_NOFOLLOW here: a root that links to a folder is followed.
  const int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) walk_folder(fd, skip, on_file);
}

}  // namespace vedo::env
