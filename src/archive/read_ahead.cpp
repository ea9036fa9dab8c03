#include "archive/read_ahead.h"

#include <algorithm>

#include "platform/file.h"

namespace vedo::archive {
namespace {

// A block holds the files of about one writer batch; a few blocks ahead keep
// the reader busy while the writer catches up, in a few MiB.
constexpr std::size_t kBlockSize = std::size_t{1} << 20;
constexpr std::size_t kMaxFilesPerBlock = 1024;
constexpr std::size_t kMaxBlocks = 4;

}  // namespace

ReadAhead::ReadAhead(std::size_t count, std::function<FileToRead(std::size_t)> file_at)
    : count_(count), file_at_(std::move(file_at)) {
  if (count_ != 0) thread_ = std::thread([this] { run(); });
}

ReadAhead::~ReadAhead() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  consumed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

Result<platform::File> ReadAhead::open_file(const std::filesystem::path& path) {
  // Files come folder by folder: each folder is opened once, and its files by
  // name in it. (The path's own parts: Windows takes both separators.)
  const std::filesystem::path folder = path.parent_path();
  if (folder.empty() || !path.has_filename()) return platform::File::open_scan(path);
  if (!folder_ || folder_name_ != folder.native()) {
    folder_name_ = folder.native();
    auto opened = platform::OpenFolder::open(folder);
    folder_.reset();
    if (opened) folder_.emplace(std::move(*opened));
  }
  if (!folder_) return platform::File::open_scan(path);
  return folder_->open_file(path.filename());
}

ReadAhead::Block ReadAhead::fill(std::size_t first, std::vector<std::byte> buffer) {
  Block block;
  block.first = first;
  block.bytes = std::move(buffer);
  block.bytes.resize(kBlockSize);
  std::size_t used = 0;
  for (std::size_t i = first; i < count_ && block.slots.size() < kMaxFilesPerBlock; ++i) {
    // A file that did not fit the last block starts this one.
    FileToRead file = carried_ ? std::move(*carried_) : file_at_(i);
    carried_.reset();
    Slot slot;
    if (file.listed_size < kSmallFile) {
      // One byte more than listed tells a file that grew since it was listed.
      const std::size_t want = static_cast<std::size_t>(file.listed_size) + 1;
      if (used + want > block.bytes.size()) {
        carried_ = std::move(file);
        break;
      }
      if (auto opened = open_file(file.path)) {
        auto n = opened->read_at(0, std::span(block.bytes).subspan(used, want));
        if (n && *n < want) slot = {used, *n, true};
      }
    }
    block.slots.push_back(slot);
    if (slot.read) used += slot.size;
  }
  return block;
}

void ReadAhead::run() {
  std::size_t next = 0;
  while (next < count_) {
    std::vector<std::byte> buffer;
    {
      std::unique_lock lock(mutex_);
      consumed_.wait(lock, [&] { return stopping_ || blocks_.size() < kMaxBlocks; });
      if (stopping_) return;
      if (!spare_.empty()) {
        buffer = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    Block block = fill(next, std::move(buffer));
    next += block.slots.size();
    {
      std::lock_guard lock(mutex_);
      blocks_.push_back(std::move(block));
      produced_until_ = next;
    }
    produced_.notify_all();
  }
}

std::optional<std::span<const std::byte>> ReadAhead::take(std::size_t index) {
  if (index >= count_) return std::nullopt;
  std::unique_lock lock(mutex_);
  // Blocks before the one asked for are done with: their room goes back to
  // the reader first, which may be waiting for it.
  const auto drop_passed = [&] {
    bool freed = false;
    while (!blocks_.empty() && blocks_.front().first + blocks_.front().slots.size() <= index) {
      spare_.push_back(std::move(blocks_.front().bytes));
      blocks_.pop_front();
      freed = true;
    }
    if (freed) consumed_.notify_all();
  };
  produced_.wait(lock, [&] {
    drop_passed();
    return produced_until_ > index;
  });
  if (blocks_.empty() || blocks_.front().first > index) return std::nullopt;
  const Block& block = blocks_.front();
  const Slot& slot = block.slots[index - block.first];
  if (!slot.read) return std::nullopt;
  return std::span<const std::byte>(block.bytes.data() + slot.offset, slot.size);
}

}  // namespace vedo::archive
