// The archive writer. Entries become jobs: a Batch of whole small entries, or
// a PiecedEntry, one entry cut into pieces (streamed, or read from its source
// a piece at a time). Worker threads compress batches and pieces; the calling
// thread writes them in call order, completing a pieced entry's local header
// by seeking back. Every buffer handed out counts against one budget, so
// memory stays the same whatever the number and size of the files.
#include "zip/writer.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <variant>

#include "zip/checksum.h"
#include "zip/deflate_encoder.h"
#include "zip/format.h"
#include "zip/messages.h"

namespace vedo::zip {
namespace {

using namespace format;

// Entries over a batch's size are cut into pieces that both workers can share;
// a source is read a piece at a time, so a large file never sits whole in memory.
constexpr std::size_t kPieceSize = std::size_t{2} << 20;
// Pieces handed out and not yet written: two being compressed, two waiting.
constexpr std::size_t kMaxPiecesPending = 4;
// Small entries are read into batches of this size; a batch closes when less
// than kMinRoom is left, so that most small files fit the room they are given.
constexpr std::size_t kBatchSize = std::size_t{1} << 20;
constexpr std::size_t kMinRoom = std::size_t{128} << 10;
constexpr std::size_t kMaxBatchEntries = 1024;
// Buffers kept for reuse rather than given back: a fresh one costs a page
// fault per page. Few, because they are memory the budget doesn't see.
constexpr std::size_t kSpareBatches = 2;
constexpr std::size_t kSpareBuffers = 3;
constexpr std::size_t kOutputBuffer = std::size_t{1} << 20;
// Central directory records collect in blocks of this size: no copy of all of
// them when they outgrow their room.
constexpr std::size_t kCentralBlock = std::size_t{1} << 20;

// Bytes that are written before they are read: never zero-filled.
struct Buffer {
  std::unique_ptr<std::byte[]> data;
  std::size_t capacity = 0;

  Buffer() = default;
  Buffer(Buffer&& other) noexcept
      : data(std::move(other.data)), capacity(std::exchange(other.capacity, 0)) {}
  Buffer& operator=(Buffer&& other) noexcept {
    data = std::move(other.data);
    capacity = std::exchange(other.capacity, 0);
    return *this;
  }

  // Makes room for `n` bytes; what was there is lost when it grows.
  void reserve(std::size_t n) {
    if (n <= capacity) return;
    data.reset(new std::byte[n]);
    capacity = n;
  }
  std::span<std::byte> span() { return {data.get(), capacity}; }
};

struct Piece {
  std::vector<std::byte> owned;  // streamed bytes; other pieces view their job's bytes
  Buffer source;                 // bytes read from an entry's source
  std::span<const std::byte> input;
  std::size_t held = 0;  // buffer bytes counted in flight until the piece is written
  bool first = false;
  bool final = false;
  Buffer output;
  std::size_t output_size = 0;
  std::uint32_t crc = 0;
  bool done = false;
};

// One small entry of a batch: its name in the batch's names, its bytes in the
// batch's input, its compressed bytes in the batch's output.
struct SmallEntry {
  std::size_t name_offset = 0;
  std::size_t name_size = 0;
  std::size_t offset = 0;
  std::size_t size = 0;
  std::size_t output_offset = 0;
  std::size_t output_size = 0;
  std::uint32_t crc = 0;
};

// Whole small entries read into one buffer and compressed together.
struct Batch {
  EntryOptions options;
  std::size_t held = 0;  // bytes counted in flight until the batch is written
  Buffer input;
  std::size_t used = 0;
  Buffer output;
  std::string names;
  std::vector<SmallEntry> entries;
  bool done = false;

  std::string_view entry_name(const SmallEntry& e) const {
    return std::string_view(names).substr(e.name_offset, e.name_size);
  }
  std::span<const std::byte> entry_bytes(const SmallEntry& e) const {
    return {input.data.get() + e.offset, e.size};
  }
};

// One entry handed out in pieces; its local header is completed once the
// last piece is written.
struct PiecedEntry {
  std::string name;
  EntryOptions options;
  std::size_t held = 0;  // bytes of `data` counted in flight until the entry is written
  bool store_blocks = false;
  int level = 0;                // the level this entry's data asked for
  std::vector<std::byte> data;  // add_entry with bytes
  std::deque<Piece> pieces;     // a deque keeps pieces in place while more are appended
  bool sealed = false;
  std::uint64_t accepted = 0;  // uncompressed bytes taken so far
  bool header_written = false;
  std::uint64_t header_offset = 0;
  std::size_t pieces_written = 0;
  std::uint32_t crc = 0;
  std::uint64_t usize = 0;
  std::uint64_t csize = 0;
};

// What the calling thread writes next, in call order.
using Job = std::variant<std::unique_ptr<Batch>, std::unique_ptr<PiecedEntry>>;

bool same_options(const EntryOptions& a, const EntryOptions& b) {
  return a.method == b.method && a.level == b.level && a.modified.date == b.modified.date &&
         a.modified.time == b.modified.time;
}

bool encodes(const PiecedEntry& entry) {
  return entry.options.method == Method::deflate && !entry.store_blocks;
}

void compress_piece(const PiecedEntry& entry, Piece& piece) {
  piece.crc = crc32_update(0, piece.input);
  if (!encodes(entry)) return;
  piece.output_size =
      deflate_into(piece.input, entry.level, piece.first, piece.final, piece.output.span());
}

void compress_batch(Batch& batch) {
  const bool deflate = batch.options.method == Method::deflate;
  std::size_t out = 0;
  for (SmallEntry& e : batch.entries) {
    const auto in = batch.entry_bytes(e);
    e.crc = crc32_update(0, in);
    if (!deflate) continue;
    const auto room = batch.output.span().subspan(out);
    e.output_offset = out;
    const int level = choose_deflate_level(batch.entry_name(e), in, batch.options.level);
    e.output_size =
        level == 0 ? stored_into(in, true, room) : deflate_into(in, level, true, true, room);
    out += e.output_size;
  }
}

// Work for a worker: a whole batch, or one piece of an entry.
struct Task {
  Batch* batch = nullptr;
  PiecedEntry* entry = nullptr;
  Piece* piece = nullptr;
};

}  // namespace

struct Writer::Impl {
  platform::File file;
  WriterSettings settings;
  // Central directory headers, built as entries complete.
  std::vector<std::vector<std::byte>> central;
  std::uint64_t entry_count = 0;
  std::string broken;  // the first failure; every later call answers it
  bool finished = false;

  // Buffered output: buffer holds the bytes from buffer_offset on.
  std::vector<std::byte> buffer;
  std::uint64_t buffer_offset = 0;
  std::vector<std::byte> scratch;  // one header at a time

  // Jobs in call order; the last one may be the open streamed entry. The batch
  // being filled joins them when it closes.
  std::deque<Job> jobs;
  PiecedEntry* open = nullptr;
  std::unique_ptr<Batch> batch;
  std::size_t in_flight = 0;
  std::size_t pieces_pending = 0;
  std::vector<std::unique_ptr<Batch>> spare_batches;
  std::vector<Buffer> spare_buffers;

  std::mutex mutex;
  std::condition_variable work_ready;
  std::condition_variable task_done;
  std::deque<Task> tasks;
  std::vector<std::thread> workers;
  bool stopping = false;

  Impl(platform::File f, const WriterSettings& s) : file(std::move(f)), settings(s) {
    buffer_offset = s.start_offset;
    buffer.reserve(kOutputBuffer);
  }

  // The workers end before any job they may be compressing goes.
  ~Impl() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    work_ready.notify_all();
    for (auto& t : workers) t.join();
  }

  // ---- workers ----
  void worker_loop() {
    for (;;) {
      Task task;
      {
        std::unique_lock lock(mutex);
        work_ready.wait(lock, [&] { return stopping || !tasks.empty(); });
        if (stopping) return;
        task = tasks.front();
        tasks.pop_front();
      }
      if (task.batch != nullptr) {
        compress_batch(*task.batch);
      } else {
        compress_piece(*task.entry, *task.piece);
      }
      {
        std::lock_guard lock(mutex);
        (task.batch != nullptr ? task.batch->done : task.piece->done) = true;
      }
      task_done.notify_all();
    }
  }

  // Runs `task` on a worker, or here when there are none or when it needs
  // only a CRC-32 (cheaper here than a hand-off).
  void submit(Task task, bool encode) {
    if (settings.worker_threads == 0 || !encode) {
      if (task.batch != nullptr) {
        compress_batch(*task.batch);
        task.batch->done = true;
      } else {
        compress_piece(*task.entry, *task.piece);
        task.piece->done = true;
      }
      return;
    }
    if (workers.empty()) {
      for (unsigned i = 0; i < settings.worker_threads; ++i) {
        workers.emplace_back([this] { worker_loop(); });
      }
    }
    {
      std::lock_guard lock(mutex);
      tasks.push_back(task);
    }
    work_ready.notify_one();
  }

  void wait_until(const bool& done) {
    std::unique_lock lock(mutex);
    task_done.wait(lock, [&] { return done; });
  }
  bool is_done(const bool& done) {
    std::lock_guard lock(mutex);
    return done;
  }

  Buffer take_buffer(std::size_t n) {
    // The smallest spare that fits, so that a large one stays for large entries.
    auto best = spare_buffers.end();
    for (auto it = spare_buffers.begin(); it != spare_buffers.end(); ++it) {
      if (it->capacity >= n && (best == spare_buffers.end() || it->capacity < best->capacity)) {
        best = it;
      }
    }
    Buffer b;
    if (best != spare_buffers.end()) {
      b = std::move(*best);
      spare_buffers.erase(best);
    }
    b.reserve(n);
    return b;
  }

  void give_back(Buffer b) {
    if (b.capacity == 0) return;
    spare_buffers.push_back(std::move(b));
    if (spare_buffers.size() > kSpareBuffers) {
      auto smallest = std::min_element(
          spare_buffers.begin(), spare_buffers.end(),
          [](const Buffer& x, const Buffer& y) { return x.capacity < y.capacity; });
      spare_buffers.erase(smallest);
    }
  }

  // ---- output ----
  std::uint64_t position() const { return buffer_offset + buffer.size(); }

  Status flush() {
    if (buffer.empty()) return {};
    auto st = file.write_at(buffer_offset, buffer);
    buffer_offset += buffer.size();
    buffer.clear();
    return st;
  }

  Status append(std::span<const std::byte> data) {
    if (buffer.size() + data.size() > kOutputBuffer) {
      if (auto st = flush(); !st) return st;
    }
    if (data.size() >= kOutputBuffer) {
      auto st = file.write_at(buffer_offset, data);
      buffer_offset += data.size();
      return st;
    }
    buffer.insert(buffer.end(), data.begin(), data.end());
    return {};
  }

  // Writes `data` as Deflate stored blocks: each block's header, then the
  // block's bytes straight from the input.
  Result<std::uint64_t> append_stored_blocks(std::span<const std::byte> data, bool final) {
    std::uint64_t written = 0;
    std::size_t pos = 0;
    do {
      const std::size_t n = std::min(kStoredBlockMax, data.size() - pos);
      std::array<std::byte, 5> header;
      stored_block_header(n, final && pos + n == data.size(), header);
      if (auto st = append(header); !st) return fail(std::move(st.error()));
      if (auto st = append(data.subspan(pos, n)); !st) return fail(std::move(st.error()));
      written += 5 + n;
      pos += n;
    } while (pos < data.size());
    return written;
  }

  Status patch(std::uint64_t offset, std::span<const std::byte> data) {
    if (offset >= buffer_offset) {
      std::copy(data.begin(), data.end(),
                buffer.begin() + static_cast<std::ptrdiff_t>(offset - buffer_offset));
      return {};
    }
    return file.write_at(offset, data);
  }

  Status record_failure(Status st) {
    if (!st && broken.empty()) broken = st.error();
    return st;
  }

  // ---- records ----
  Status write_local_header(std::string_view name, const EntryOptions& options, std::uint32_t crc,
                            std::uint64_t csize, std::uint64_t usize) {
    scratch.clear();
    records::local_header(scratch, name, options, crc, csize, usize);
    return append(scratch);
  }

  void add_record(std::string_view name, const EntryOptions& options, std::uint32_t crc,
                  std::uint64_t csize, std::uint64_t usize, std::uint64_t offset) {
    const std::size_t record = records::central_header_size(name, offset);
    if (central.empty() || central.back().size() + record > central.back().capacity()) {
      central.emplace_back().reserve(std::max(kCentralBlock, record));
    }
    records::central_header(central.back(), name, options, crc, csize, usize, offset);
    ++entry_count;
  }

  // ---- writing jobs ----
  Status write_batch(Batch& b) {
    const bool deflate = b.options.method == Method::deflate;
    for (const SmallEntry& e : b.entries) {
      const std::string_view name = b.entry_name(e);
      const auto bytes =
          deflate ? std::span<const std::byte>(b.output.data.get() + e.output_offset, e.output_size)
                  : b.entry_bytes(e);
      const std::uint64_t offset = position();
      if (auto st = write_local_header(name, b.options, e.crc, bytes.size(), e.size); !st) {
        return st;
      }
      if (auto st = append(bytes); !st) return st;
      add_record(name, b.options, e.crc, bytes.size(), e.size, offset);
    }
    return {};
  }

  void retire(std::unique_ptr<Batch> b) {
    in_flight -= b->held;
    b->entries.clear();
    b->names.clear();
    b->used = 0;
    b->done = false;
    b->held = 0;
    if (spare_batches.size() < kSpareBatches) spare_batches.push_back(std::move(b));
  }

  Status write_piece(PiecedEntry& entry, Piece& p) {
    std::uint64_t written = 0;
    if (entry.options.method != Method::deflate) {
      if (auto st = append(p.input); !st) return st;
      written = p.input.size();
    } else if (entry.store_blocks) {
      auto n = append_stored_blocks(p.input, p.final);
      if (!n) return fail(std::move(n.error()));
      written = *n;
    } else {
      if (auto st = append({p.output.data.get(), p.output_size}); !st) return st;
      written = p.output_size;
    }
    entry.crc = entry.usize == 0 ? p.crc : crc32_join(entry.crc, p.crc, p.input.size());
    entry.usize += p.input.size();
    entry.csize += written;
    in_flight -= p.held;
    --pieces_pending;
    p.input = {};
    p.owned = {};
    give_back(std::move(p.source));
    give_back(std::move(p.output));
    ++entry.pieces_written;
    return {};
  }

  Status complete(PiecedEntry& entry) {
    if (entry.csize >= kMax32) return fail(std::string(kLargeFileError));
    if (auto st = patch(entry.header_offset + records::kLocalSizesOffset,
                        records::local_sizes(entry.crc, entry.csize, entry.usize));
        !st) {
      return st;
    }
    add_record(entry.name, entry.options, entry.crc, entry.csize, entry.usize,
               entry.header_offset);
    in_flight -= entry.held;
    return {};
  }

  // Writes what is ready of `entry`; true when it is whole and written.
  Result<bool> write_entry(PiecedEntry& entry, bool wait) {
    if (!entry.header_written) {
      entry.header_offset = position();
      entry.header_written = true;
      // CRC-32 and sizes are completed at the end of the entry.
      if (auto st = write_local_header(entry.name, entry.options, 0, 0, 0); !st) {
        return fail(std::move(st.error()));
      }
    }
    while (entry.pieces_written < entry.pieces.size()) {
      Piece& p = entry.pieces[entry.pieces_written];
      if (!is_done(p.done)) {
        if (!wait) return false;
        wait_until(p.done);
      }
      if (auto st = write_piece(entry, p); !st) return fail(std::move(st.error()));
    }
    if (!entry.sealed) return false;
    if (auto st = complete(entry); !st) return fail(std::move(st.error()));
    return true;
  }

  // Writes what is ready, in order. With `wait`, waits for each piece of every
  // sealed entry (and the handed-out pieces of the open one).
  Status pump(bool wait) {
    while (!jobs.empty()) {
      if (auto* held = std::get_if<std::unique_ptr<Batch>>(&jobs.front())) {
        Batch& b = **held;
        if (!is_done(b.done)) {
          if (!wait) return {};
          wait_until(b.done);
        }
        if (auto st = write_batch(b); !st) return st;
        auto done = std::move(*held);
        jobs.pop_front();
        retire(std::move(done));
        continue;
      }
      auto whole = write_entry(*std::get<std::unique_ptr<PiecedEntry>>(jobs.front()), wait);
      if (!whole) return fail(std::move(whole.error()));
      if (!*whole) return {};
      jobs.pop_front();
    }
    return {};
  }

  // Waits until the first job has more to write; false when it waits for
  // bytes that have not been handed over yet.
  bool wait_for_head() {
    if (auto* held = std::get_if<std::unique_ptr<Batch>>(&jobs.front())) {
      wait_until((*held)->done);
      return true;
    }
    const PiecedEntry& head = *std::get<std::unique_ptr<PiecedEntry>>(jobs.front());
    if (head.pieces_written == head.pieces.size()) return false;
    wait_until(head.pieces[head.pieces_written].done);
    return true;
  }

  // Writes finished jobs until `incoming` more bytes fit the in-flight bound,
  // or nothing more can be written.
  Status make_room(std::size_t incoming) {
    for (;;) {
      if (auto st = pump(false); !st) return st;
      if (jobs.empty() || in_flight + incoming <= settings.max_bytes_in_flight) return {};
      if (!wait_for_head()) return {};
    }
  }

  // Writes finished pieces until another piece may be handed out.
  Status limit_pieces() {
    for (;;) {
      if (auto st = pump(false); !st) return st;
      if (jobs.empty() || pieces_pending < kMaxPiecesPending) return {};
      if (!wait_for_head()) return {};
    }
  }

  // ---- pieced entries ----
  PiecedEntry& new_entry(std::string name, const EntryOptions& options) {
    auto entry = std::make_unique<PiecedEntry>();
    entry->name = std::move(name);
    entry->options = options;
    entry->level = options.level;
    PiecedEntry& ref = *entry;
    jobs.emplace_back(std::move(entry));
    return ref;
  }

  // How `entry` is encoded, chosen from its first bytes.
  static void choose_encoding(PiecedEntry& entry, std::span<const std::byte> first) {
    if (entry.options.method != Method::deflate) return;
    entry.level = choose_deflate_level(entry.name, first, entry.options.level);
    entry.store_blocks = entry.level == 0;
  }

  // The buffer bytes a piece of `size` input bytes takes besides views.
  static std::size_t piece_output_size(const PiecedEntry& entry, std::size_t size) {
    return encodes(entry) ? deflate_bound(size) : 0;
  }

  void add_piece(PiecedEntry& entry, std::vector<std::byte> owned, Buffer source,
                 std::span<const std::byte> view, bool final) {
    Piece& p = entry.pieces.emplace_back();
    p.owned = std::move(owned);
    p.source = std::move(source);
    p.input =
        view.data() != nullptr || p.owned.empty() ? view : std::span<const std::byte>(p.owned);
    p.first = entry.pieces.size() == 1;
    p.final = final;
    if (const std::size_t out = piece_output_size(entry, p.input.size()); out != 0) {
      p.output = take_buffer(out);
    }
    p.held = p.owned.capacity() + p.source.capacity + p.output.capacity;
    in_flight += p.held;
    ++pieces_pending;
    submit(Task{nullptr, &entry, &p}, encodes(entry));
  }

  // Cuts the whole bytes of an entry into pieces, hands them out and seals the
  // entry. Until then the writer can't complete it, however far it has got.
  Status add_pieces(PiecedEntry& entry, std::span<const std::byte> all) {
    std::size_t pos = 0;
    do {
      if (auto st = limit_pieces(); !st) return st;
      const std::size_t n = std::min(kPieceSize, all.size() - pos);
      add_piece(entry, {}, {}, all.subspan(pos, n), pos + n == all.size());
      pos += n;
    } while (pos < all.size());
    entry.sealed = true;
    return pump(false);
  }

  // Streamed bytes collect here until a piece is full.
  std::vector<std::byte> pending_bytes;

  Status submit_pending(bool final) {
    if (auto st = limit_pieces(); !st) return st;
    if (auto st =
            make_room(pending_bytes.capacity() + piece_output_size(*open, pending_bytes.size()));
        !st) {
      return st;
    }
    add_piece(*open, std::move(pending_bytes), {}, {}, final);
    pending_bytes = {};
    return {};
  }

  Status close_open() {
    if (!open) return {};
    auto st = submit_pending(true);
    open->sealed = true;
    open = nullptr;
    if (!st) return st;
    return pump(false);
  }

  // ---- batches ----
  Batch& open_batch(const EntryOptions& options) {
    if (!batch) {
      if (!spare_batches.empty()) {
        batch = std::move(spare_batches.back());
        spare_batches.pop_back();
      } else {
        batch = std::make_unique<Batch>();
      }
      batch->options = options;
      batch->input.reserve(kBatchSize);
    }
    return *batch;
  }

  Status close_batch() {
    if (!batch) return {};
    if (batch->entries.empty()) {
      retire(std::move(batch));
      return {};
    }
    Batch& b = *batch;
    std::size_t bound = 0;
    if (b.options.method == Method::deflate) {
      for (const SmallEntry& e : b.entries) bound += deflate_bound(e.size);
    }
    if (auto st = make_room(b.input.capacity + std::max(bound, b.output.capacity)); !st) {
      return st;
    }
    b.output.reserve(bound);
    b.held = b.input.capacity + b.output.capacity;
    in_flight += b.held;
    jobs.emplace_back(std::move(batch));
    submit(Task{&b, nullptr, nullptr}, b.options.method == Method::deflate);
    return pump(false);
  }

  Status add_small(std::string_view name, std::size_t size) {
    Batch& b = *batch;
    b.entries.push_back(SmallEntry{b.names.size(), name.size(), b.used, size, 0, 0, 0});
    b.names.append(name);
    b.used += size;
    if (b.input.capacity - b.used < kMinRoom || b.entries.size() >= kMaxBatchEntries) {
      return close_batch();
    }
    return {};
  }

  Status add_from(std::string_view name, EntrySource& source, const EntryOptions& options) {
    if (batch && !same_options(batch->options, options)) {
      if (auto st = close_batch(); !st) return st;
    }
    // First try: straight into the free part of the batch.
    for (int attempt = 0; attempt < 2; ++attempt) {
      Batch& b = open_batch(options);
      const auto room = b.input.span().subspan(b.used);
      auto n = source.read_at(0, room);
      if (!n) return fail(std::move(n.error()));
      if (*n < room.size()) {
        if (*n >= settings.max_entry_size) return fail(std::string(kLargeFileError));
        return add_small(name, *n);
      }
      auto size = source.size();
      if (!size) return fail(std::move(size.error()));
      if (*size >= settings.max_entry_size) return fail(std::string(kLargeFileError));
      // A fresh batch when it would fit one, else read in pieces.
      if (attempt == 1 || *size >= kBatchSize - kMinRoom || b.used == 0) break;
      if (auto st = close_batch(); !st) return st;
    }
    if (auto st = close_batch(); !st) return st;
    return add_in_pieces(name, source, options);
  }

  // Reads the source a piece at a time into buffers that the workers take
  // over, until a read comes back short: the file as it is while it is read,
  // in memory that doesn't grow with its size.
  Status add_in_pieces(std::string_view name, EntrySource& source, const EntryOptions& options) {
    PiecedEntry* entry = nullptr;
    std::uint64_t offset = 0;
    for (;;) {
      if (auto st = limit_pieces(); !st) return st;
      const std::size_t out = entry != nullptr                   ? piece_output_size(*entry, kPieceSize)
                              : options.method == Method::deflate ? deflate_bound(kPieceSize)
                                                                  : 0;
      if (auto st = make_room(kPieceSize + out); !st) return st;
      Buffer in = take_buffer(kPieceSize);
      auto n = source.read_at(offset, in.span().first(kPieceSize));
      if (!n) return fail(std::move(n.error()));
      offset += *n;
      if (offset >= settings.max_entry_size) return fail(std::string(kLargeFileError));
      const std::span<const std::byte> bytes(in.data.get(), *n);
      if (entry == nullptr) {
        entry = &new_entry(std::string(name), options);
        // The first piece stands for the file when choosing how to encode it.
        choose_encoding(*entry, bytes);
      }
      const bool final = *n < kPieceSize;
      add_piece(*entry, {}, std::move(in), bytes, final);
      entry->accepted = offset;
      if (final) break;
    }
    entry->sealed = true;
    return pump(false);
  }

  Status write_central() {
    const std::uint64_t cd_offset = position();
    for (const auto& block : central) {
      if (auto st = append(block); !st) return st;
    }
    std::vector<std::byte> tail;
    records::end_records(tail, entry_count, cd_offset, position() - cd_offset);
    if (auto st = append(tail); !st) return st;
    return flush();
  }

  Status guard() const {
    if (!broken.empty()) return fail(broken);
    if (finished) return fail(std::string(kFinishedError));
    return {};
  }
};

Writer::Writer(platform::File file) : Writer(std::move(file), WriterSettings{}) {}

Writer::Writer(platform::File file, const WriterSettings& settings)
    : impl_(std::make_unique<Impl>(std::move(file), settings)) {}

Writer::~Writer() = default;

Status Writer::start_entry(std::string_view name, const EntryOptions& options) {
  auto& d = *impl_;
  if (auto st = d.guard(); !st) return st;
  if (auto st = d.record_failure(d.close_batch()); !st) return st;
  if (auto st = d.record_failure(d.close_open()); !st) return st;
  d.open = &d.new_entry(std::string(name), options);
  return d.record_failure(d.pump(false));
}

Status Writer::write(std::span<const std::byte> data) {
  auto& d = *impl_;
  if (auto st = d.guard(); !st) return st;
  if (!d.open) return fail(std::string(kNoEntryError));
  if (d.open->accepted + data.size() >= d.settings.max_entry_size) {
    return d.record_failure(fail(std::string(kLargeFileError)));
  }
  d.open->accepted += data.size();
  while (!data.empty()) {
    const std::size_t n = std::min(data.size(), kPieceSize - d.pending_bytes.size());
    if (d.pending_bytes.empty()) {
      d.pending_bytes.reserve(std::min(kPieceSize, std::max(n, data.size())));
    }
    d.pending_bytes.insert(d.pending_bytes.end(), data.begin(),
                           data.begin() + static_cast<std::ptrdiff_t>(n));
    data = data.subspan(n);
    if (d.pending_bytes.size() == kPieceSize) {
      if (auto st = d.record_failure(d.submit_pending(false)); !st) return st;
    }
  }
  return {};
}

Status Writer::add_entry(std::string name, std::vector<std::byte> data,
                         const EntryOptions& options) {
  auto& d = *impl_;
  if (auto st = d.guard(); !st) return st;
  if (auto st = d.record_failure(d.close_batch()); !st) return st;
  if (auto st = d.record_failure(d.close_open()); !st) return st;
  if (data.size() >= d.settings.max_entry_size) {
    return d.record_failure(fail(std::string(kLargeFileError)));
  }
  if (auto st = d.record_failure(d.make_room(data.size())); !st) return st;
  PiecedEntry& entry = d.new_entry(std::move(name), options);
  entry.data = std::move(data);
  entry.accepted = entry.data.size();
  entry.held = entry.data.size();
  d.in_flight += entry.held;
  Impl::choose_encoding(entry, entry.data);
  return d.record_failure(d.add_pieces(entry, entry.data));
}

Status Writer::add_entry(std::string_view name, EntrySource& source, const EntryOptions& options) {
  auto& d = *impl_;
  if (auto st = d.guard(); !st) return st;
  if (auto st = d.record_failure(d.close_open()); !st) return st;
  return d.record_failure(d.add_from(name, source, options));
}

Status Writer::finish() {
  auto& d = *impl_;
  if (auto st = d.guard(); !st) return st;
  d.finished = true;
  if (auto st = d.record_failure(d.close_batch()); !st) return st;
  if (auto st = d.record_failure(d.close_open()); !st) return st;
  if (auto st = d.record_failure(d.pump(true)); !st) return st;
  if (auto st = d.record_failure(d.write_central()); !st) return st;
  return d.file.close();
}

}  // namespace vedo::zip
