// The archive reader. Every count, size and offset the archive claims is
// checked against the file's real size before it is used, so a hostile file
// can neither make us allocate at will nor read outside it.
#include "zip/reader.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "core/text.h"
#include "zip/checksum.h"
#include "zip/codecs.h"
#include "zip/format.h"
#include "zip/messages.h"

namespace vedo::zip {
namespace {

using namespace format;

constexpr std::size_t kChunk = 256 * 1024;

Result<std::vector<std::byte>> read_exact(const platform::File& file, std::uint64_t offset,
                                          std::size_t n, std::string_view short_error) {
  std::vector<std::byte> buf(n);
  auto got = file.read_at(offset, buf);
  if (!got) return fail(got.error());
  if (*got != n) return fail(std::string(short_error));
  return buf;
}

// The same without clearing the buffer first, for the directory: megabytes
// for an archive of many files, read for each reader opened.
Result<std::unique_ptr<std::byte[]>> read_exact_raw(const platform::File& file,
                                                    std::uint64_t offset, std::size_t n,
                                                    std::string_view short_error) {
  auto buf = std::make_unique_for_overwrite<std::byte[]>(n);
  auto got = file.read_at(offset, std::span(buf.get(), n));
  if (!got) return fail(got.error());
  if (*got != n) return fail(std::string(short_error));
  return buf;
}

// An entry's compressed bytes read from the file by position, a chunk at a
// time, so that several readers can share one file across threads. The
// buffer is kept from entry to entry and is never larger than the largest
// chunk asked for: small entries get small buffers.
class FileChunks {
 public:
  explicit FileChunks(const platform::File& file) : file_(file) {}

  void seek(std::uint64_t start, std::uint64_t size) {
    pos_ = start;
    end_ = start + size;
  }

  Result<std::span<const std::byte>> next() {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, end_ - pos_));
    if (n == 0) return std::span<const std::byte>{};
    if (buf_.size() < n) buf_.resize(n);
    auto got = file_.read_at(pos_, std::span<std::byte>(buf_).first(n));
    if (!got) return fail(got.error());
    if (*got == 0) return fail(std::string(kCorruptData));
    pos_ += *got;
    return std::span<const std::byte>(buf_).first(*got);
  }

 private:
  const platform::File& file_;
  std::uint64_t pos_ = 0, end_ = 0;
  std::vector<std::byte> buf_;
};

class FileSource : public CompressedSource {
 public:
  FileSource(const platform::File& file, std::uint64_t start, std::uint64_t size) : chunks_(file) {
    chunks_.seek(start, size);
  }
  Result<std::span<const std::byte>> next() override { return chunks_.next(); }

 private:
  FileChunks chunks_;
};

// Checks an entry's decoded bytes against the size and CRC-32 the directory
// claims for it.
class CheckedStream : public EntryStream {
 public:
  void start(Decoder& decoder, const EntryInfo& info) {
    decoder_ = &decoder;
    expected_size_ = info.uncompressed_size;
    expected_crc_ = info.crc32;
    produced_ = 0;
    crc_ = 0;
    ended_ = false;
  }

  Result<std::size_t> read(std::span<std::byte> out) override {
    if (ended_ || out.empty()) return std::size_t{0};
    auto n = decoder_->read(out);
    if (!n) return n;
    if (*n > 0) {
      produced_ += *n;
      if (produced_ > expected_size_) return fail(std::string(kCorruptData));
      crc_ = crc32_update(crc_, out.first(*n));
      return n;
    }
    ended_ = true;
    if (produced_ != expected_size_) return fail(std::string(kCorruptData));
    if (crc_ != expected_crc_) return fail(std::string(kCrcMismatch));
    return std::size_t{0};
  }

 private:
  Decoder* decoder_ = nullptr;
  std::uint64_t expected_size_ = 0;
  std::uint32_t expected_crc_ = 0;
  std::uint64_t produced_ = 0;
  std::uint32_t crc_ = 0;
  bool ended_ = false;
};

class Stream : public CheckedStream {
 public:
  Stream(const platform::File& file, std::uint64_t data_start, const EntryInfo& info,
         const Codec& codec)
      : source_(file, data_start, info.compressed_size),
        decoder_(codec.make(source_, info.uncompressed_size)) {
    start(*decoder_, info);
  }

 private:
  FileSource source_;
  std::unique_ptr<Decoder> decoder_;
};

// A cursor's compressed bytes: a piece of what it read ahead, or else read
// from the file.
class CursorSource : public CompressedSource {
 public:
  explicit CursorSource(const platform::File& file) : chunks_(file) {}

  void from_memory(std::span<const std::byte> bytes) {
    in_memory_ = true;
    memory_ = bytes;
  }
  void from_file(std::uint64_t start, std::uint64_t size) {
    in_memory_ = false;
    chunks_.seek(start, size);
  }

  Result<std::span<const std::byte>> next() override {
    if (in_memory_) return std::exchange(memory_, {});
    return chunks_.next();
  }

 private:
  FileChunks chunks_;
  bool in_memory_ = false;
  std::span<const std::byte> memory_;
};

struct EndRecord {
  std::uint64_t count = 0;
  std::uint64_t cd_offset = 0;
  std::uint64_t cd_size = 0;
  std::uint64_t limit = 0;  // where the central directory must end
};

Result<EndRecord> find_end(const platform::File& file, std::uint64_t size) {
  if (size < kEndSize) return fail(std::string(kNoCentralDirectory));
  const auto tail_size =
      static_cast<std::size_t>(std::min<std::uint64_t>(size, kEndSize + kMaxComment));
  const std::uint64_t tail_start = size - tail_size;
  auto tail = read_exact(file, tail_start, tail_size, kNoCentralDirectory);
  if (!tail) return fail(tail.error());
  const std::byte* t = tail->data();
  // The last signature whose comment fits in the file.
  std::optional<std::size_t> at;
  for (std::size_t i = tail_size - kEndSize + 1; i-- > 0;) {
    if (get32(t + i) == kEndSig && i + kEndSize + get16(t + i + 20) <= tail_size) {
      at = i;
      break;
    }
  }
  if (!at) return fail(std::string(kNoCentralDirectory));
  const std::byte* e = t + *at;
  const std::uint16_t disk = get16(e + 4), cd_disk = get16(e + 6);
  EndRecord r;
  r.count = get16(e + 10);
  r.cd_size = get32(e + 12);
  r.cd_offset = get32(e + 16);
  r.limit = tail_start + *at;
  if (r.limit >= kZip64LocatorSize) {
    auto loc =
        read_exact(file, r.limit - kZip64LocatorSize, kZip64LocatorSize, kNoCentralDirectory);
    if (!loc) return fail(loc.error());
    if (get32(loc->data()) == kZip64LocatorSig) {
      const std::uint64_t rec_at = get64(loc->data() + 8);
      if (rec_at > r.limit - kZip64LocatorSize ||
          r.limit - kZip64LocatorSize - rec_at < kZip64EndSize)
        return fail(std::string(kBadCentralDirectory));
      auto rec = read_exact(file, rec_at, kZip64EndSize, kBadCentralDirectory);
      if (!rec) return fail(rec.error());
      const std::byte* z = rec->data();
      if (get32(z) != kZip64EndSig) return fail(std::string(kBadCentralDirectory));
      if (get32(z + 16) != 0 || get32(z + 20) != 0) return fail(std::string(kSplitArchive));
      r.count = get64(z + 32);
      r.cd_size = get64(z + 40);
      r.cd_offset = get64(z + 48);
      r.limit = rec_at;
      return r;
    }
  }
  if (disk != 0 || cd_disk != 0) return fail(std::string(kSplitArchive));
  return r;
}

// Reads the ZIP64 extra field of a central record into the fields that hold
// their 0xFFFFFFFF placeholder.
bool apply_zip64_extra(const std::byte* extra, std::size_t len, EntryInfo& info, bool usize64,
                       bool csize64, bool offset64) {
  std::size_t p = 0;
  while (p + 4 <= len) {
    const std::uint16_t id = get16(extra + p);
    const std::uint16_t size = get16(extra + p + 2);
    if (p + 4 + size > len) return false;
    if (id == kZip64ExtraId) {
      const std::byte* f = extra + p + 4;
      std::size_t q = 0;
      const auto take = [&](std::uint64_t& field) {
        if (q + 8 > size) return false;
        field = get64(f + q);
        q += 8;
        return true;
      };
      if (usize64 && !take(info.uncompressed_size)) return false;
      if (csize64 && !take(info.compressed_size)) return false;
      if (offset64 && !take(info.local_header_offset)) return false;
      return true;
    }
    p += 4 + size;
  }
  return !(usize64 || csize64 || offset64);
}

// Where each entry's bytes must end: at the next local header, the central
// directory or the end records, whichever comes first. Entries that share
// bytes would let a small archive expand many times over, so any overlap,
// or a header inside the directory, marks the archive as damaged.
Result<std::vector<std::uint64_t>> data_limits(const std::vector<EntryInfo>& entries,
                                               const EndRecord& end) {
  std::vector<std::size_t> order(entries.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return entries[a].local_header_offset < entries[b].local_header_offset;
  });
  const std::uint64_t cd_end = end.cd_offset + end.cd_size;
  std::vector<std::uint64_t> limits(entries.size());
  for (std::size_t k = 0; k < order.size(); ++k) {
    const EntryInfo& e = entries[order[k]];
    const std::uint64_t start = e.local_header_offset;
    if (start >= end.cd_offset && start < cd_end) return fail(std::string(kOverlap));
    std::uint64_t next = end.limit;
    if (k + 1 < order.size()) next = std::min(next, entries[order[k + 1]].local_header_offset);
    if (start < end.cd_offset) next = std::min(next, end.cd_offset);
    // Both sizes are below the file's size, so the sum cannot wrap.
    const std::uint64_t least = kLocalHeaderSize + e.name.size() + e.compressed_size;
    if (start > next || next - start < least) return fail(std::string(kOverlap));
    limits[order[k]] = next;
  }
  return limits;
}

}  // namespace

struct Reader::Impl {
  platform::File file;
  std::uint64_t size = 0;
  std::vector<EntryInfo> entries;
  std::vector<std::uint64_t> data_limits;  // per entry, see data_limits()
  // Made only once finds become many: a reader that extracts never needs
  // it, one that looks up a few names is quicker scanning the entries, and
  // for 100,000 entries the index costs more than reading the directory.
  mutable std::atomic<unsigned> finds{0};
  mutable std::once_flag by_name_made;
  mutable std::unordered_map<std::string_view, std::size_t> by_name;

  /// The codec of an entry that may be opened at all.
  Result<const Codec*> codec_of(std::size_t index) const {
    if (index >= entries.size()) return fail(std::string(kNoSuchEntry));
    const EntryInfo& info = entries[index];
    if (info.encrypted()) return fail(std::string(kEncrypted));
    const Codec* codec = find_codec(info.method);
    if (codec == nullptr) return fail(failure_text(kUnknownMethod, std::to_string(info.method)));
    return codec;
  }

  /// The size of an entry's local header up to the end of its name.
  std::size_t head_size(std::size_t index) const {
    return kLocalHeaderSize + entries[index].name.size();
  }

  /// Where an entry's data starts, from its local header and name (`head`,
  /// fewer bytes when the file ended); the header must agree with the
  /// directory and the data lie within the entry's bounds.
  Result<std::uint64_t> data_start(std::size_t index, std::span<const std::byte> head) const {
    const EntryInfo& info = entries[index];
    if (head.size() < kLocalHeaderSize) return fail(std::string(kCorruptData));
    const std::byte* l = head.data();
    if (get32(l) != kLocalHeaderSig) return fail(std::string(kCorruptData));
    const std::size_t name_len = get16(l + 26), extra_len = get16(l + 28);
    if (name_len != info.name.size() || get16(l + 8) != info.method)
      return fail(std::string(kBadLocalHeader));
    if (head.size() < kLocalHeaderSize + name_len) return fail(std::string(kCorruptData));
    if (!std::equal(l + kLocalHeaderSize, l + kLocalHeaderSize + name_len,
                    reinterpret_cast<const std::byte*>(info.name.data())))
      return fail(std::string(kBadLocalHeader));
    const std::uint64_t start = info.local_header_offset + kLocalHeaderSize + name_len + extra_len;
    if (start > size || info.compressed_size > size - start) return fail(std::string(kCorruptData));
    const std::uint64_t limit = data_limits[index];
    if (start > limit || info.compressed_size > limit - start) return fail(std::string(kOverlap));
    return start;
  }
};

Reader::Reader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;
Reader::~Reader() = default;

Result<Reader> Reader::open(platform::File file) {
  auto impl = std::make_unique<Impl>();
  impl->file = std::move(file);
  auto size = impl->file.size();
  if (!size) return fail(size.error());
  impl->size = *size;
  auto end = find_end(impl->file, impl->size);
  if (!end) return fail(end.error());
  const auto bad = [] { return fail(std::string(kBadCentralDirectory)); };
  // Every claim is bounded by the real file before anything is allocated.
  if (end->cd_offset > end->limit || end->cd_size > end->limit - end->cd_offset) return bad();
  if (end->count > end->cd_size / kCentralHeaderSize) return bad();
  const auto cd_size = static_cast<std::size_t>(end->cd_size);
  auto cd = read_exact_raw(impl->file, end->cd_offset, cd_size, kBadCentralDirectory);
  if (!cd) return fail(cd.error());
  impl->entries.reserve(static_cast<std::size_t>(end->count));
  const std::byte* b = cd->get();
  std::size_t p = 0;
  for (std::uint64_t i = 0; i < end->count; ++i) {
    if (cd_size - p < kCentralHeaderSize || get32(b + p) != kCentralHeaderSig) return bad();
    const std::byte* h = b + p;
    const std::size_t name_len = get16(h + 28), extra_len = get16(h + 30),
                      comment_len = get16(h + 32);
    if (cd_size - p - kCentralHeaderSize < name_len + extra_len + comment_len) return bad();
    EntryInfo info;
    info.flags = get16(h + 8);
    info.method = get16(h + 10);
    info.crc32 = get32(h + 16);
    info.compressed_size = get32(h + 20);
    info.uncompressed_size = get32(h + 24);
    info.local_header_offset = get32(h + 42);
    info.name.assign(reinterpret_cast<const char*>(h + kCentralHeaderSize), name_len);
    if (!apply_zip64_extra(h + kCentralHeaderSize + name_len, extra_len, info,
                           info.uncompressed_size == kMax32, info.compressed_size == kMax32,
                           info.local_header_offset == kMax32))
      return bad();
    if (info.local_header_offset >= impl->size || info.compressed_size > impl->size) return bad();
    impl->entries.push_back(std::move(info));
    p += kCentralHeaderSize + name_len + extra_len + comment_len;
  }
  auto limits = data_limits(impl->entries, *end);
  if (!limits) return fail(limits.error());
  impl->data_limits = std::move(*limits);
  return Reader(std::move(impl));
}

const std::vector<EntryInfo>& Reader::entries() const { return impl_->entries; }

std::optional<std::size_t> Reader::find(std::string_view name) const {
  const Impl& impl = *impl_;
  constexpr unsigned kScansBeforeIndex = 8;
  if (impl.finds.fetch_add(1, std::memory_order_relaxed) < kScansBeforeIndex) {
    for (std::size_t i = 0; i < impl.entries.size(); ++i) {
      if (impl.entries[i].name == name) return i;
    }
    return std::nullopt;
  }
  std::call_once(impl.by_name_made, [&] {
    // Views of the names in `entries`, which no longer changes. The first of
    // equal names wins.
    impl.by_name.reserve(impl.entries.size());
    for (std::size_t i = 0; i < impl.entries.size(); ++i)
      impl.by_name.emplace(impl.entries[i].name, i);
  });
  const auto it = impl_->by_name.find(name);
  if (it == impl_->by_name.end()) return std::nullopt;
  return it->second;
}

Result<std::unique_ptr<EntryStream>> Reader::open_entry(std::size_t index) const {
  auto codec = impl_->codec_of(index);
  if (!codec) return fail(codec.error());
  const EntryInfo& info = impl_->entries[index];
  // Header and name in one read: the directory's checks keep both inside
  // the file for any entry it accepted.
  std::vector<std::byte> head(impl_->head_size(index));
  auto got = impl_->file.read_at(info.local_header_offset, head);
  if (!got) return fail(got.error());
  auto start = impl_->data_start(index, std::span(head).first(*got));
  if (!start) return fail(start.error());
  return std::unique_ptr<EntryStream>(std::make_unique<Stream>(impl_->file, *start, info, **codec));
}

struct EntryCursor::State {
  explicit State(const platform::File& file) : source(file) {}

  /// The bytes [offset, offset + n) of the archive when they were read ahead.
  const std::byte* held(std::uint64_t offset, std::uint64_t n) const {
    if (offset < ahead_start) return nullptr;
    const std::uint64_t at = offset - ahead_start;
    if (at > ahead_size || n > ahead_size - at) return nullptr;
    return ahead.get() + at;
  }

  // Filled by read_ahead; its capacity is kept for the next read.
  std::unique_ptr<std::byte[]> ahead;
  std::size_t ahead_capacity = 0, ahead_size = 0;
  std::uint64_t ahead_start = 0;
  std::vector<std::byte> head;
  CursorSource source;
  // One decoder per method seen, restarted for each entry (over `source`).
  std::vector<std::pair<std::uint16_t, std::unique_ptr<Decoder>>> decoders;
  CheckedStream stream;
};

EntryCursor::EntryCursor(const Reader& reader)
    : reader_(reader), state_(std::make_unique<State>(reader.impl_->file)) {}

EntryCursor::~EntryCursor() = default;

void EntryCursor::read_ahead(std::span<const std::size_t> indices) {
  const Reader::Impl& impl = *reader_.impl_;
  State& s = *state_;
  std::uint64_t lo = impl.size, hi = 0;
  for (const std::size_t i : indices) {
    if (i >= impl.entries.size()) continue;
    lo = std::min(lo, impl.entries[i].local_header_offset);
    hi = std::max(hi, impl.data_limits[i]);
  }
  if (lo >= hi || hi - lo > kReadAheadLimit || s.held(lo, hi - lo) != nullptr) return;
  const auto n = static_cast<std::size_t>(hi - lo);
  if (s.ahead_capacity < n) {
    s.ahead = std::make_unique_for_overwrite<std::byte[]>(n);
    s.ahead_capacity = n;
  }
  s.ahead_size = 0;
  auto got = impl.file.read_at(lo, std::span(s.ahead.get(), n));
  // A failed read is left for the opens to meet and report.
  if (!got) return;
  s.ahead_start = lo;
  s.ahead_size = *got;
}

Result<EntryStream*> EntryCursor::open(std::size_t index) {
  const Reader::Impl& impl = *reader_.impl_;
  State& s = *state_;
  auto codec = impl.codec_of(index);
  if (!codec) return fail(codec.error());
  const EntryInfo& info = impl.entries[index];

  const std::size_t head_size = impl.head_size(index);
  std::span<const std::byte> head;
  if (const std::byte* held = s.held(info.local_header_offset, head_size)) {
    head = {held, head_size};
  } else {
    s.head.resize(head_size);
    auto got = impl.file.read_at(info.local_header_offset, s.head);
    if (!got) return fail(got.error());
    head = std::span(s.head).first(*got);
  }
  auto start = impl.data_start(index, head);
  if (!start) return fail(start.error());
  if (const std::byte* held = s.held(*start, info.compressed_size)) {
    s.source.from_memory({held, static_cast<std::size_t>(info.compressed_size)});
  } else {
    s.source.from_file(*start, info.compressed_size);
  }

  auto cached = std::find_if(s.decoders.begin(), s.decoders.end(),
                             [&](const auto& d) { return d.first == info.method; });
  if (cached == s.decoders.end()) {
    s.decoders.emplace_back(info.method, nullptr);
    cached = std::prev(s.decoders.end());
  }
  if (!cached->second || !cached->second->restart(info.uncompressed_size)) {
    cached->second = (*codec)->make(s.source, info.uncompressed_size);
  }
  s.stream.start(*cached->second, info);
  return &s.stream;
}

std::string entry_too_large_message(std::uint64_t limit) {
  std::string text(kTooLarge);
  if (limit >= (1 << 20) && limit % (1 << 20) == 0)
    return text + std::to_string(limit >> 20) + " MiB 的上限";
  return text + std::to_string(limit) + " 字节的上限";
}

Result<std::string> Reader::read_entry(std::size_t index, std::uint64_t limit) const {
  if (index < impl_->entries.size() && impl_->entries[index].uncompressed_size > limit)
    return fail(entry_too_large_message(limit));
  auto stream = open_entry(index);
  if (!stream) return fail(stream.error());
  std::string out;
  std::vector<std::byte> buf(
      static_cast<std::size_t>(std::min<std::uint64_t>(64 * 1024, limit) + 1));
  for (;;) {
    // The stream already stops at the size the directory claims; this bound
    // holds even if that claim is wrong.
    auto n = (*stream)->read(buf);
    if (!n) return fail(n.error());
    if (*n == 0) return out;
    if (out.size() + *n > limit) return fail(entry_too_large_message(limit));
    out.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
}

}  // namespace vedo::zip
