/*
 * Implements ReadOnlyFile as the sole owner of one descriptor, with -1 for none. open makes a
 * single system call and checks nothing more, read_at takes explicit offsets and so keeps no
 * position between calls, and both the destructor and move assignment release the descriptor
 * through close.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file.h"
#include "platform/file_read.h"

namespace vedo::platform {

Result<ReadOnlyFile> ReadOnlyFile::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(std::string(std::strerror(errno)));
  return ReadOnlyFile(fd);
}

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept : handle_(other.handle_) {
  other.handle_ = -1;
}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
  if (this != &other) {
    // Releases the file held so far; the self-check above keeps a self-move from closing the
    // descriptor it is about to keep.
    close();
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

ReadOnlyFile::~ReadOnlyFile() { close(); }

void ReadOnlyFile::close() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  // Resetting makes a repeated close harmless.
  handle_ = -1;
}

Result<std::size_t> ReadOnlyFile::read_at(std::uint64_t offset, std::span<std::byte> out) const {
  std::size_t done = 0;
  while (done < out.size()) {
    const std::size_t want = out.size() - done;
    const ssize_t n = ::pread(static_cast<int>(handle_), out.data() + done, want,
                              static_cast<off_t>(offset + done));
    if (n < 0) {
      // Interrupted before any byte arrived, so the same range is tried again.
      if (errno == EINTR) continue;
      return fail(std::string(std::strerror(errno)));
    }
    // At the end of the file n is 0, which is less than want and also ends the loop; an offset
    // past the end therefore gives 0 bytes, not an error.
    done += static_cast<std::size_t>(n);
    // A regular file reads short only at its end: one call per small file,
    // not a second one that finds nothing.
    if (static_cast<std::size_t>(n) < want) break;
  }
  return done;
}

Result<std::uint64_t> ReadOnlyFile::size() const {
  struct stat st {};
  if (::fstat(static_cast<int>(handle_), &st) != 0) return fail(std::string(std::strerror(errno)));
  return static_cast<std::uint64_t>(st.st_size);
}

Result<ReadOnlyFile> OpenFolder::open_file(const std::filesystem::path& name) const {
  const int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(std::string(std::strerror(errno)));
  return ReadOnlyFile(fd);
}

}  // namespace vedo::platform
