#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/fault.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/tree_walk.h"

namespace vedo::platform {
namespace {

std::string error_text(DWORD code) {
  return system_error_text(std::error_code(static_cast<int>(code), std::system_category()));
}

std::string last_error_text() { return error_text(GetLastError()); }

HANDLE native(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

OVERLAPPED at(std::uint64_t offset) {
  OVERLAPPED o{};
  o.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  o.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return o;
}

// A file written in full may still be open on a durable run's flush thread
// (Durability) when the same name is written again (a later entry of the same
// path) or deleted (a run given up), so a created file shares everything.
constexpr DWORD kCreatedShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// ReadFile and WriteFile take a 32-bit count.
constexpr std::size_t kMaxChunk = std::size_t{1} << 30;

}  // namespace

Result<File> File::open_read(const std::filesystem::path& path) {
  return open_shared_read(path, false);
}

Result<File> File::open_scan(const std::filesystem::path& path) {
  return open_shared_read(path, true);
}

Result<File> File::open_shared_read(const std::filesystem::path& path, bool scan) {
  // Others may keep reading, writing or even deleting the file meanwhile, as
  // with a file SketchUp has open.
  HANDLE h = CreateFileW(
      long_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, scan ? FILE_FLAG_SEQUENTIAL_SCAN : FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(last_error_text());
  return File(reinterpret_cast<std::intptr_t>(h), scan);
}

Result<File> File::create(const std::filesystem::path& path) {
  if (auto injected = fault::check(fault::Op::create); !injected) return fail(injected.error());
  HANDLE h = CreateFileW(long_path(path).c_str(), GENERIC_READ | GENERIC_WRITE, kCreatedShare,
                         nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(last_error_text());
  return File(reinterpret_cast<std::intptr_t>(h));
}

Result<OpenFolder> OpenFolder::open(const std::filesystem::path& folder) {
  // Win32 creates files by whole paths only; the folder's long form is made
  // once here rather than for each file.
  std::filesystem::path full = long_path(folder);
  const DWORD attributes = GetFileAttributesW(full.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return fail(last_error_text());
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return fail(error_text(ERROR_DIRECTORY));
  OpenFolder opened;
  opened.path_ = std::move(full);
  return opened;
}

OpenFolder::OpenFolder(OpenFolder&& other) noexcept = default;
OpenFolder& OpenFolder::operator=(OpenFolder&& other) noexcept = default;
OpenFolder::~OpenFolder() = default;

Result<File> OpenFolder::open_file(const std::filesystem::path& name) const {
  // The folder's path is already in its long form.
  return File::open_scan(path_ / name);
}

Result<File> OpenFolder::create_file(const std::filesystem::path& name) const {
  if (auto injected = fault::check(fault::Op::create); !injected) return fail(injected.error());
  const std::filesystem::path path = path_ / name;
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kCreatedShare, nullptr,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(last_error_text());
  return File(reinterpret_cast<std::intptr_t>(h));
}

File::File(File&& other) noexcept : handle_(other.handle_), scan_(other.scan_) {
  other.handle_ = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (is_open()) CloseHandle(native(handle_));
    handle_ = other.handle_;
    scan_ = other.scan_;
    other.handle_ = -1;
  }
  return *this;
}

File::~File() {
  if (is_open()) CloseHandle(native(handle_));
}

bool File::is_open() const { return handle_ != -1; }

Result<std::uint64_t> File::size() const {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(native(handle_), &size)) return fail(last_error_text());
  return static_cast<std::uint64_t>(size.QuadPart);
}

Result<std::size_t> File::read_at(std::uint64_t offset, std::span<std::byte> out) const {
  std::size_t done = 0;
  while (done < out.size()) {
    OVERLAPPED o = at(offset + done);
    const DWORD want = static_cast<DWORD>(std::min(out.size() - done, kMaxChunk));
    DWORD got = 0;
    if (!ReadFile(native(handle_), out.data() + done, want, &got, &o)) {
      const DWORD err = GetLastError();
      if (err == ERROR_HANDLE_EOF) break;
      return fail(error_text(err));
    }
    if (got == 0) break;
    done += got;
    // A local file reads short only at its end: one call per small file, not
    // a second one that finds nothing.
    if (scan_ && got < want) break;
  }
  return done;
}

Status File::write_at(std::uint64_t offset, std::span<const std::byte> data) {
  if (auto injected = fault::check(fault::Op::write); !injected) return injected;
  std::size_t done = 0;
  while (done < data.size()) {
    OVERLAPPED o = at(offset + done);
    const DWORD want = static_cast<DWORD>(std::min(data.size() - done, kMaxChunk));
    DWORD put = 0;
    if (!WriteFile(native(handle_), data.data() + done, want, &put, &o)) {
      return fail(last_error_text());
    }
    done += put;
  }
  return {};
}

Status File::flush() {
  if (auto injected = fault::check(fault::Op::flush); !injected) return injected;
  if (!FlushFileBuffers(native(handle_))) return fail(last_error_text());
  return {};
}

Status File::close() {
  if (!is_open()) return {};
  HANDLE h = native(handle_);
  handle_ = -1;
  if (!CloseHandle(h)) return fail(last_error_text());
  return {};
}

Status rename_over(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (auto injected = fault::check(fault::Op::rename); !injected) return injected;
  if (!MoveFileExW(long_path(from).c_str(), long_path(to).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return fail(error_text(GetLastError()));
  }
  return {};
}

}  // namespace vedo::platform

namespace vedo::platform {

Status flush_file(const std::filesystem::path& path) {
  if (auto injected = fault::check(fault::Op::flush); !injected) return injected;
  // FlushFileBuffers needs a handle with write access.
  HANDLE h = CreateFileW(long_path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(last_error_text());
  const bool flushed = FlushFileBuffers(h) != 0;
  const DWORD err = GetLastError();
  CloseHandle(h);
  if (!flushed) return fail(error_text(err));
  return {};
}

// Flushing a volume takes an administrator, so each file is flushed before
// it is closed. A flush waits for the disk, and a restore of many small files
// would otherwise spend most of its time waiting for one flush after another:
// the run's files are flushed and closed on threads of its own, several at
// once, while the writing goes on.
struct Durability::Flushes {
  // Enough flushes at once for the disk to take them together.
  static constexpr std::size_t kThreads = 4;
  // Files written but not yet flushed, at most; the writers wait beyond that.
  static constexpr std::size_t kWaitingMost = 64;

  std::mutex mutex;
  std::condition_variable work;  // a file is waiting, or the run ends
  std::condition_variable room;  // a file was taken or closed
  std::deque<File> waiting;
  std::size_t flushing = 0;
  std::string failure;
  bool given_up = false;
  bool ending = false;
  std::vector<std::jthread> threads;

  Flushes() {
    for (std::size_t i = 0; i < kThreads; ++i) threads.emplace_back([this] { run(); });
  }

  ~Flushes() {
    {
      const std::lock_guard lock(mutex);
      ending = true;
    }
    work.notify_all();
    threads.clear();  // each thread closes what is left, then ends
  }

  void run() {
    for (;;) {
      File file;
      bool flush = false;
      {
        std::unique_lock lock(mutex);
        work.wait(lock, [&] { return ending || !waiting.empty(); });
        if (waiting.empty()) return;
        file = std::move(waiting.front());
        waiting.pop_front();
        ++flushing;
        flush = !given_up && failure.empty();
      }
      room.notify_all();
      Status done = flush ? file.flush() : Status{};
      if (Status closed = file.close(); done && !closed) done = std::move(closed);
      {
        const std::lock_guard lock(mutex);
        --flushing;
        if (!done && failure.empty()) failure = done.error();
      }
      room.notify_all();
    }
  }

  void take(File file) {
    {
      std::unique_lock lock(mutex);
      room.wait(lock, [&] { return waiting.size() < kWaitingMost; });
      waiting.push_back(std::move(file));
    }
    work.notify_one();
  }

  // Returns the first failure once every file taken is closed.
  std::string wait_for_all() {
    std::unique_lock lock(mutex);
    room.wait(lock, [&] { return waiting.empty() && flushing == 0; });
    return failure;
  }
};

Durability::Durability(std::intptr_t handle, std::filesystem::path folder,
                       std::unique_ptr<Flushes> flushes)
    : handle_(handle), folder_(std::move(folder)), flushes_(std::move(flushes)) {}

Result<Durability> Durability::start(const std::filesystem::path& folder) {
  return Durability(-1, folder, std::make_unique<Flushes>());
}

Durability::Durability(Durability&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)),
      folder_(std::move(other.folder_)),
      flushes_(std::move(other.flushes_)) {}

Durability::~Durability() { cancel(); }

Status Durability::file_written(File file) const {
  if (!flushes_) return file.close();
  flushes_->take(std::move(file));
  return {};
}

Status Durability::finish() {
  if (!flushes_) return {};
  std::string failure = flushes_->wait_for_all();
  if (!failure.empty()) return fail(std::move(failure));
  return {};
}

void Durability::cancel() {
  if (!flushes_) return;
  {
    const std::lock_guard lock(flushes_->mutex);
    flushes_->given_up = true;
  }
  (void)flushes_->wait_for_all();
}

// NTFS journals its names itself; MoveFileEx with MOVEFILE_WRITE_THROUGH
// returns once the rename is on disk.
void flush_folder(const std::filesystem::path&) {}

}  // namespace vedo::platform
