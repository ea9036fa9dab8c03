#include <windows.h>

#include <algorithm>
#include <string>
#include <utility>

#include "platform/file.h"
#include "platform/file_read.h"
#include "platform/process.h"
#include "platform/tree_walk.h"

namespace vedo::platform {
namespace {

std::string error_text(DWORD code) {
  return system_error_text(std::error_code(static_cast<int>(code), std::system_category()));
}

HANDLE native(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// ReadFile takes a 32-bit count.
constexpr std::size_t kMaxChunk = std::size_t{1} << 30;

}  // namespace

Result<ReadOnlyFile> ReadOnlyFile::open(const std::filesystem::path& path) {
  // Others may keep reading, writing or deleting the file meanwhile, as with a
  // file SketchUp has open.
  HANDLE h = CreateFileW(long_path(path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(error_text(GetLastError()));
  return ReadOnlyFile(reinterpret_cast<std::intptr_t>(h));
}

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept : handle_(other.handle_) {
  other.handle_ = -1;
}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

ReadOnlyFile::~ReadOnlyFile() { close(); }

void ReadOnlyFile::close() {
  if (handle_ != -1) CloseHandle(native(handle_));
  handle_ = -1;
}

Result<std::size_t> ReadOnlyFile::read_at(std::uint64_t offset, std::span<std::byte> out) const {
  std::size_t done = 0;
  while (done < out.size()) {
    OVERLAPPED o{};
    o.Offset = static_cast<DWORD>((offset + done) & 0xFFFFFFFFu);
    o.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
    const DWORD want = static_cast<DWORD>(std::min(out.size() - done, kMaxChunk));
    DWORD got = 0;
    if (!ReadFile(native(handle_), out.data() + done, want, &got, &o)) {
      const DWORD err = GetLastError();
      if (err == ERROR_HANDLE_EOF) break;
      return fail(error_text(err));
    }
    done += got;
    // A file reads short only at its end: one call per small file, not a
    // second one that finds nothing.
    if (got < want) break;
  }
  return done;
}

Result<std::uint64_t> ReadOnlyFile::size() const {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(native(handle_), &size)) return fail(error_text(GetLastError()));
  return static_cast<std::uint64_t>(size.QuadPart);
}

Result<ReadOnlyFile> OpenFolder::open_file(const std::filesystem::path& name) const {
  // The folder's path is already in its long form.
  return ReadOnlyFile::open(path_ / name);
}

}  // namespace vedo::platform
