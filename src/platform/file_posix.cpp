/*
 * Implements File, OpenFolder and Durability on plain POSIX descriptors, with -1 standing for
 * "nothing held". Each object owns its descriptor: a move hands it over and the destructor closes
 * what is left. Calls that change the file system ask fault::check first, so an injected failure
 * returns before anything has been touched. A durable write goes through create, write_at, flush
 * and close, then rename_over, which also flushes the folder; a run of many files leaves the
 * flushing to Durability::finish instead.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "platform/fault.h"
#include "platform/file.h"

namespace vedo::platform {
namespace {

std::string errno_text(int err) { return std::strerror(err); }

}  // namespace

Result<File> File::open_read(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno_text(errno));
  // POSIX lets a folder be opened read-only and fails only at the read, so it is turned away here
  // with the error text that read would give. If fstat itself fails, the file is still handed out.
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return fail(errno_text(EISDIR));
  }
  return File(fd);
}

Result<File> File::open_scan(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno_text(errno));
  // The flag makes read_at take a short read as the end. No fstat is spent on spotting a folder;
  // its first read reports the error.
  return File(fd, true);
}

Result<File> File::create(const std::filesystem::path& path) {
  // Checked before the open because O_TRUNC empties an existing file at once; an injected failure
  // must leave the old content alone.
  if (auto injected = fault::check(fault::Op::create); !injected) return fail(injected.error());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(errno_text(errno));
  return File(fd);
}

Result<OpenFolder> OpenFolder::open(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(errno_text(errno));
  OpenFolder opened;
  opened.fd_ = fd;
  return opened;
}

OpenFolder::OpenFolder(OpenFolder&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

// The folder held so far is closed before the new one is taken over. Without the self-check, a
// self-move would close the descriptor and then keep its stale number.
OpenFolder& OpenFolder::operator=(OpenFolder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

OpenFolder::~OpenFolder() {
  if (fd_ >= 0) ::close(fd_);
}

Result<File> OpenFolder::open_file(const std::filesystem::path& name) const {
  const int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno_text(errno));
  return File(fd, true);
}

Result<File> OpenFolder::create_file(const std::filesystem::path& name) const {
  if (auto injected = fault::check(fault::Op::create); !injected) return fail(injected.error());
  // The name is resolved against fd_, so the folder's own path is not walked again for each file.
  const int fd = ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(errno_text(errno));
  return File(fd);
}

File::File(File&& other) noexcept : handle_(other.handle_), scan_(other.scan_) {
  // Without this reset both objects would close the same descriptor.
  other.handle_ = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (is_open()) ::close(static_cast<int>(handle_));
    handle_ = other.handle_;
    scan_ = other.scan_;
    other.handle_ = -1;
  }
  return *this;
}

File::~File() {
  if (is_open()) ::close(static_cast<int>(handle_));
}

bool File::is_open() const { return handle_ >= 0; }

Result<std::uint64_t> File::size() const {
  struct stat st {};
  if (fstat(static_cast<int>(handle_), &st) != 0) return fail(errno_text(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

// pread takes its own offset and leaves the descriptor's position alone, so calls don't disturb
// each other. Asking for 10 bytes at offset 0 of a 4-byte file gives 4 either way: a scan stops
// after the first call, while other files need a second call that returns 0.
Result<std::size_t> File::read_at(std::uint64_t offset, std::span<std::byte> out) const {
  std::size_t done = 0;
  while (done < out.size()) {
    const std::size_t want = out.size() - done;
    const ssize_t n = ::pread(static_cast<int>(handle_), out.data() + done, want,
                              static_cast<off_t>(offset + done));
    if (n < 0) {
      // A signal arrived before any byte was read; done is unchanged, so the same range is asked
      // for again.
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
    // A local file reads short only at its end: one call per small file, not
    // a second one that finds nothing.
    if (scan_ && static_cast<std::size_t>(n) < want) break;
  }
  return done;
}

// The injection point counts once per call, however many pwrite calls the loop needs; empty data
// counts too, though nothing is written.
Status File::write_at(std::uint64_t offset, std::span<const std::byte> data) {
  if (auto injected = fault::check(fault::Op::write); !injected) return injected;
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::pwrite(static_cast<int>(handle_), data.data() + done, data.size() - done,
                               static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Status File::flush() {
  if (auto injected = fault::check(fault::Op::flush); !injected) return injected;
  if (::fsync(static_cast<int>(handle_)) != 0) return fail(errno_text(errno));
  return {};
}

Status File::close() {
  if (!is_open()) return {};
  const int fd = static_cast<int>(handle_);
  // Cleared before the close, so the handle is given up even if closing fails and the destructor
  // can't close a number the system may have reused. A second call finds nothing open and
  // succeeds.
  handle_ = -1;
  if (::close(fd) != 0) return fail(errno_text(errno));
  return {};
}

Status rename_over(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (auto injected = fault::check(fault::Op::rename); !injected) return injected;
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(errno_text(errno));
  // A bare file name has no parent path, so its folder is the current one. Trouble with this flush
  // is not reported, as the rename has already taken place.
  flush_folder(to.has_parent_path() ? to.parent_path() : std::filesystem::path("."));
  return {};
}

// fsync acts on the file, not on what this descriptor wrote, so a read-only open is enough to
// flush data written earlier through another one.
Status flush_file(const std::filesystem::path& path) {
  if (auto injected = fault::check(fault::Op::flush); !injected) return injected;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno_text(errno));
  const int synced = ::fsync(fd);
  // Saved now because the close below may overwrite errno.
  const int err = errno;
  ::close(fd);
  if (synced != 0) return fail(errno_text(err));
  return {};
}

// Nothing is flushed file by file here: the whole file system is flushed at
// the end instead.
struct Durability::Flushes {};

Durability::Durability(std::intptr_t handle, std::filesystem::path folder,
                       std::unique_ptr<Flushes> flushes)
    : handle_(handle), folder_(std::move(folder)), flushes_(std::move(flushes)) {}

Result<Durability> Durability::start(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(errno_text(errno));
  // This descriptor must be open before the run's first file is written, since finish relies on it
  // to learn of write-back errors.
  return Durability(fd, folder, nullptr);
}

Durability::Durability(Durability&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)),
      folder_(std::move(other.folder_)),
      flushes_(std::move(other.flushes_)) {}

Durability::~Durability() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

Status Durability::file_written(File file) const { return file.close(); }

// Nothing is pending to give up: file_written has already closed each file it took, and the
// destructor closes the folder.
void Durability::cancel() {}

// Call it after the last file_written, as data written later is not covered. The descriptor stays
// open until the destructor.
Status Durability::finish() {
  if (auto injected = fault::check(fault::Op::flush); !injected) return injected;
  // One syncfs instead of an fsync per file: a restore of 100,000 small files
  // would otherwise wait for the journal 100,000 times, while syncfs writes
  // them out together. It reports the write-back errors of the file system
  // since this descriptor was opened, before any of the files was written.
#ifdef __linux__
  if (::syncfs(static_cast<int>(handle_)) != 0) return fail(errno_text(errno));
#else
  ::sync();
#endif
  return {};
}

void flush_folder(const std::filesystem::path& folder) {
  // A rename is durable only once the folder that holds the name is flushed.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Returns quietly because callers treat this flush as best effort.
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace vedo::platform
