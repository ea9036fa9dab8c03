#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/fault.h"
#include "platform/process.h"
#include "platform/tree_walk.h"

namespace vedo::platform {
namespace fs = std::filesystem;
namespace {

// Only the deletions that run after a restore has answered are ever stopped,
// and they drop their result: the text is for logs and tests.
constexpr const char* kDeletionStopped = "deletion stopped before the end";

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

namespace {

// Grants the owner read, write and search on a folder that refused a
// deletion inside it; the whole tree goes anyway. Only called after a
// permission failure, so an ordinary tree costs no chmod at all.
bool grant_owner(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && fchmod(fd, (st.st_mode & 07777) | S_IRWXU) == 0;
}

bool grant_owner(const fs::path& folder) {
  struct stat st;
  return lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         chmod(folder.c_str(), (st.st_mode & 07777) | S_IRWXU) == 0;
}

bool permission_error(int err) { return err == EACCES || err == EPERM; }

// One deletion of a tree. Folders are emptied of their files by two threads
// at once (a large tree's deletion is mostly the kernel's per-file work, which
// scales with the cores as long as the two work in different folders); each
// file goes by its name relative to the open folder, so the kernel resolves
// one name per call. The folders themselves go last, deepest first.
class TreeRemoval {
 public:
  TreeRemoval(const fs::path& root, std::stop_token stop) : stop_(std::move(stop)) {
    folders_.push_back(root), pending_.push_back(0);
  }

  void run() {
    {
      std::jthread helper([this] { work(); });
      work();
    }
    // Every folder was recorded after its parent; backwards, each one is
    // empty by the time its turn comes.
    for (std::size_t i = folders_.size(); i-- > 0;) {
      const fs::path& folder = folders_[i];
      if (!removal_allowed()) continue;
      if (rmdir(folder.c_str()) == 0) continue;
      int err = errno;
      if (permission_error(err) && i > 0 && grant_owner(folder.parent_path())) {
        if (rmdir(folder.c_str()) == 0) continue;
        err = errno;
      }
      note(err);
    }
  }

  const std::string& first_error() const { return first_error_; }

 private:
  void work() {
    for (;;) {
      if (stopped()) return;
      fs::path folder;
      bool top = false;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !pending_.empty() || busy_ == 0; });
        if (pending_.empty()) return;
        top = pending_.back() == 0;
        folder = folders_[pending_.back()];
        pending_.pop_back();
        ++busy_;
      }
      std::vector<fs::path> subfolders;
      empty_files(folder, top, subfolders);
      {
        const std::lock_guard lock(mutex_);
        for (auto& sub : subfolders) {
          folders_.push_back(std::move(sub));
          pending_.push_back(folders_.size() - 1);
        }
        --busy_;
      }
      ready_.notify_all();
    }
  }

  // Deletes the files and links in `folder` and lists its subfolders.
  void empty_files(const fs::path& folder, bool top, std::vector<fs::path>& subfolders) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && permission_error(errno)) {
      // Either the folder itself or its parent (no search right) refused.
      if (!top) (void)grant_owner(folder.parent_path());
      if (grant_owner(folder)) {
        fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      }
    }
    if (fd < 0) {
      note(errno);
      return;
    }
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
      note(errno);
      close(fd);
      return;
    }
    // The names are read whole before any goes: a folder changed while it is
    // listed may list some names twice or not at all.
    std::vector<std::string> files;
    while (const dirent* entry = readdir(dir)) {
      const std::string_view name(entry->d_name);
      if (name == "." || name == "..") continue;
      unsigned char type = entry->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st;
        if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
      }
      if (type == DT_DIR) {
        subfolders.push_back(folder / entry->d_name);
      } else {
        files.emplace_back(name);
      }
    }
    bool granted = false;
    for (const auto& name : files) {
      if (!removal_allowed()) continue;
      if (unlinkat(fd, name.c_str(), 0) == 0) continue;
      int err = errno;
      if (permission_error(err) && !granted) {
        granted = grant_owner(fd);
        if (granted && unlinkat(fd, name.c_str(), 0) == 0) continue;
        err = errno;
      }
      note(err);
    }
    closedir(dir);
  }

  bool stopped() {
    if (!stop_.stop_requested()) return false;
    const std::lock_guard lock(error_mutex_);
    if (first_error_.empty()) first_error_ = kDeletionStopped;
    return true;
  }

  bool removal_allowed() {
    if (stopped()) return false;
    auto injected = fault::check(fault::Op::remove);
    if (injected) return true;
    const std::lock_guard lock(error_mutex_);
    if (first_error_.empty()) first_error_ = injected.error();
    return false;
  }

  void note(int err) {
    const std::lock_guard lock(error_mutex_);
    if (first_error_.empty()) first_error_ = errno_text(err);
  }

  const std::stop_token stop_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<fs::path> folders_;
  std::vector<std::size_t> pending_;
  std::size_t busy_ = 0;
  std::mutex error_mutex_;
  std::string first_error_;
};

}  // namespace

Status remove_tree(const fs::path& root, std::stop_token stop) {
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
  TreeRemoval removal(root, std::move(stop));
  removal.run();
  if (!removal.first_error().empty()) return fail(removal.first_error());
  return {};
}

fs::path long_path(const fs::path& path) { return path; }

}  // namespace vedo::platform
