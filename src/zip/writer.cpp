// The archive writer. Every entry, streamed or added whole, becomes a job cut
// into pieces; worker threads compress the pieces and the calling thread
// writes them in call order, completing each local header by seeking back.
#include "zip/writer.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "zip/checksum.h"
#include "zip/deflate_encoder.h"
#include "zip/format.h"

namespace vedo::zip {
namespace {

using namespace format;

// Entries up to one piece are compressed whole (the best encoder); larger ones
// are cut so that both workers can share them.
constexpr std::size_t kPieceSize = std::size_t{8} << 20;
constexpr std::size_t kOutputBuffer = std::size_t{1} << 20;
constexpr std::uint16_t kVersionDeflate = 20;
constexpr std::uint16_t kVersionStored = 10;
constexpr std::uint16_t kVersionZip64 = 45;
constexpr std::uint16_t kMadeByUnix = 3 << 8;
constexpr std::uint32_t kRegularFile0644 = 0x81A40000;

constexpr std::string_view kFinishedError = "档案已写完，不能再添加条目";
constexpr std::string_view kNoEntryError = "没有打开的条目";

struct Piece {
  std::vector<std::byte> owned;  // streamed bytes; add_entry pieces view the job's data
  std::span<const std::byte> input;
  bool first = false;
  bool final = false;
  std::vector<std::byte> output;
  std::uint32_t crc = 0;
  bool done = false;
};

struct Job {
  std::string name;
  EntryOptions options;
  bool store_blocks = false;
  std::vector<std::byte> data;
  std::deque<Piece> pieces;  // a deque keeps pieces in place while more are appended
  bool sealed = false;
  std::uint64_t accepted = 0;  // uncompressed bytes taken so far
  // Progress of the file side.
  bool header_written = false;
  std::uint64_t header_offset = 0;
  std::size_t pieces_written = 0;
  std::uint32_t crc = 0;
  std::uint64_t usize = 0;
  std::uint64_t csize = 0;
};

struct Record {
  std::string name;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  DosDateTime time;
  std::uint32_t crc = 0;
  std::uint64_t csize = 0;
  std::uint64_t usize = 0;
  std::uint64_t offset = 0;
};

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::uint16_t flags_for(std::string_view name) { return is_ascii(name) ? 0 : kFlagUtf8; }

void compress(const Job& job, Piece& piece) {
  piece.crc = crc32_update(0, piece.input);
  if (job.options.method != Method::deflate) return;
  if (job.store_blocks) {
    stored_piece(piece.input, piece.final, piece.output);
  } else {
    deflate_piece(piece.input, job.options.level, piece.first, piece.final, piece.output);
  }
}

}  // namespace

DosDateTime dos_date_time(std::chrono::system_clock::time_point utc) {
  using namespace std::chrono;
  const auto day = floor<days>(utc);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> hms{floor<seconds>(utc - day)};
  const int y = static_cast<int>(ymd.year());
  if (y < 1980 || y > 2107) return DosDateTime{};
  DosDateTime out;
  out.date = static_cast<std::uint16_t>(((y - 1980) << 9) | (static_cast<unsigned>(ymd.month()) << 5) |
                                        static_cast<unsigned>(ymd.day()));
  out.time = static_cast<std::uint16_t>((hms.hours().count() << 11) | (hms.minutes().count() << 5) |
                                        (hms.seconds().count() / 2));
  return out;
}

struct Writer::Impl {
  platform::File file;
  WriterSettings settings;
  std::vector<Record> records;
  std::string broken;  // the first write error; every later call answers it
  bool finished = false;

  // Buffered output: buffer holds the bytes from buffer_offset on.
  std::vector<std::byte> buffer;
  std::uint64_t buffer_offset = 0;

  // Jobs in call order; the last one may be the open streamed entry.
  std::deque<std::shared_ptr<Job>> jobs;
  std::shared_ptr<Job> open;
  std::size_t in_flight = 0;

  std::mutex mutex;
  std::condition_variable work_ready;
  std::condition_variable piece_done;
  std::deque<std::pair<std::shared_ptr<Job>, Piece*>> tasks;
  std::vector<std::thread> workers;
  bool stopping = false;

  Impl(platform::File f, const WriterSettings& s) : file(std::move(f)), settings(s) {
    buffer_offset = s.start_offset;
    buffer.reserve(kOutputBuffer);
  }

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
      std::pair<std::shared_ptr<Job>, Piece*> task;
      {
        std::unique_lock lock(mutex);
        work_ready.wait(lock, [&] { return stopping || !tasks.empty(); });
        if (stopping) return;
        task = std::move(tasks.front());
        tasks.pop_front();
      }
      compress(*task.first, *task.second);
      {
        std::lock_guard lock(mutex);
        task.second->done = true;
      }
      piece_done.notify_all();
    }
  }

  void submit(const std::shared_ptr<Job>& job, Piece& piece) {
    in_flight += piece.input.size();
    if (settings.worker_threads == 0) {
      compress(*job, piece);
      piece.done = true;
      return;
    }
    if (workers.empty()) {
      for (unsigned i = 0; i < settings.worker_threads; ++i) workers.emplace_back([this] { worker_loop(); });
    }
    {
      std::lock_guard lock(mutex);
      tasks.emplace_back(job, &piece);
    }
    work_ready.notify_one();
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

  Status patch(std::uint64_t offset, std::span<const std::byte> data) {
    if (offset >= buffer_offset) {
      std::copy(data.begin(), data.end(), buffer.begin() + static_cast<std::ptrdiff_t>(offset - buffer_offset));
      return {};
    }
    return file.write_at(offset, data);
  }

  Status record_failure(Status st) {
    if (!st && broken.empty()) broken = st.error();
    return st;
  }

  // ---- jobs ----
  Status write_header(Job& job) {
    job.header_offset = position();
    const bool deflate = job.options.method == Method::deflate;
    std::vector<std::byte> h;
    Out(h).u32(kLocalHeaderSig)
        .u16(deflate ? kVersionDeflate : kVersionStored)
        .u16(flags_for(job.name))
        .u16(static_cast<std::uint16_t>(job.options.method))
        .u16(job.options.modified.time)
        .u16(job.options.modified.date)
        .u32(0).u32(0).u32(0)  // crc and sizes, completed at the end of the entry
        .u16(static_cast<std::uint16_t>(job.name.size()))
        .u16(0)
        .bytes(job.name.data(), job.name.size());
    job.header_written = true;
    return append(h);
  }

  Status complete(Job& job) {
    if (job.csize >= kMax32) return fail(std::string(kLargeFileError));
    std::vector<std::byte> fields;
    Out(fields).u32(job.crc).u32(static_cast<std::uint32_t>(job.csize)).u32(static_cast<std::uint32_t>(job.usize));
    if (auto st = patch(job.header_offset + 14, fields); !st) return st;
    records.push_back(Record{job.name, flags_for(job.name), static_cast<std::uint16_t>(job.options.method),
                             job.options.modified, job.crc, job.csize, job.usize, job.header_offset});
    return {};
  }

  // Writes what is ready, in order. With `wait`, waits for each piece of every
  // sealed job (and the submitted pieces of the open one).
  Status pump(bool wait) {
    while (!jobs.empty()) {
      Job& job = *jobs.front();
      if (!job.header_written) {
        if (auto st = write_header(job); !st) return st;
      }
      while (job.pieces_written < job.pieces.size()) {
        Piece& p = job.pieces[job.pieces_written];
        {
          std::unique_lock lock(mutex);
          if (!p.done) {
            if (!wait) return {};
            piece_done.wait(lock, [&] { return p.done; });
          }
        }
        const auto bytes = job.options.method == Method::deflate ? std::span<const std::byte>(p.output) : p.input;
        if (auto st = append(bytes); !st) return st;
        job.crc = job.usize == 0 ? p.crc : crc32_join(job.crc, p.crc, p.input.size());
        job.usize += p.input.size();
        job.csize += bytes.size();
        in_flight -= p.input.size();
        p.input = {};
        p.owned = {};
        p.output = {};
        ++job.pieces_written;
      }
      if (!job.sealed) return {};
      if (auto st = complete(job); !st) return st;
      jobs.pop_front();
    }
    return {};
  }

  // Writes finished pieces until `incoming` more bytes fit the in-flight bound
  // or nothing more can be written.
  Status make_room(std::size_t incoming) {
    while (in_flight + incoming > settings.max_bytes_in_flight && !jobs.empty()) {
      const Job& head = *jobs.front();
      if (head.pieces_written == head.pieces.size()) break;  // only the open entry's unsubmitted bytes
      {
        std::unique_lock lock(mutex);
        const Piece& p = head.pieces[head.pieces_written];
        piece_done.wait(lock, [&] { return p.done; });
      }
      if (auto st = pump(false); !st) return st;
    }
    return pump(false);
  }

  void add_piece(const std::shared_ptr<Job>& job, std::vector<std::byte> owned, std::span<const std::byte> view,
                 bool final) {
    Piece& p = job->pieces.emplace_back();
    p.owned = std::move(owned);
    p.input = p.owned.empty() ? view : std::span<const std::byte>(p.owned);
    p.first = job->pieces.size() == 1;
    p.final = final;
    submit(job, p);
  }

  // Streamed bytes collect here until a piece is full.
  std::vector<std::byte> pending_bytes;

  Status submit_pending(bool final) {
    if (auto st = make_room(pending_bytes.size()); !st) return st;
    add_piece(open, std::move(pending_bytes), {}, final);
    pending_bytes = {};
    return {};
  }

  Status close_open() {
    if (!open) return {};
    auto st = submit_pending(true);
    open->sealed = true;
    open.reset();
    if (!st) return st;
    return pump(false);
  }

  Status write_central() {
    const std::uint64_t cd_offset = position();
    for (const auto& r : records) {
      const bool far = r.offset >= kMax32;
      std::vector<std::byte> h;
      Out out(h);
      const std::uint16_t needed =
          far ? kVersionZip64 : (r.method == static_cast<std::uint16_t>(Method::deflate) ? kVersionDeflate : kVersionStored);
      out.u32(kCentralHeaderSig)
          .u16(static_cast<std::uint16_t>(kMadeByUnix | needed))
          .u16(needed)
          .u16(r.flags)
          .u16(r.method)
          .u16(r.time.time)
          .u16(r.time.date)
          .u32(r.crc)
          .u32(static_cast<std::uint32_t>(r.csize))
          .u32(static_cast<std::uint32_t>(r.usize))
          .u16(static_cast<std::uint16_t>(r.name.size()))
          .u16(far ? 12 : 0)
          .u16(0)
          .u16(0)
          .u16(0)
          .u32(kRegularFile0644)
          .u32(far ? kMax32 : static_cast<std::uint32_t>(r.offset))
          .bytes(r.name.data(), r.name.size());
      if (far) out.u16(kZip64ExtraId).u16(8).u64(r.offset);
      if (auto st = append(h); !st) return st;
    }
    const std::uint64_t cd_end = position();
    const std::uint64_t cd_size = cd_end - cd_offset;
    const std::uint64_t count = records.size();
    const bool zip64 = count > kMax16 || cd_offset >= kMax32 || cd_size >= kMax32;
    std::vector<std::byte> tail;
    Out out(tail);
    if (zip64) {
      out.u32(kZip64EndSig)
          .u64(kZip64EndSize - 12)
          .u16(kMadeByUnix | kVersionZip64)
          .u16(kVersionZip64)
          .u32(0)
          .u32(0)
          .u64(count)
          .u64(count)
          .u64(cd_size)
          .u64(cd_offset);
      out.u32(kZip64LocatorSig).u32(0).u64(cd_end).u32(1);
    }
    const auto count16 = static_cast<std::uint16_t>(std::min<std::uint64_t>(count, kMax16));
    out.u32(kEndSig)
        .u16(0)
        .u16(0)
        .u16(count16)
        .u16(count16)
        .u32(static_cast<std::uint32_t>(std::min<std::uint64_t>(cd_size, kMax32)))
        .u32(static_cast<std::uint32_t>(std::min<std::uint64_t>(cd_offset, kMax32)))
        .u16(0);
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

Writer::~Writer() {
  if (!impl_ || impl_->finished) return;
  // Whatever went wrong before, leave a readable archive of what was written.
  auto& d = *impl_;
  d.finished = true;
  (void)d.close_open();  // the open entry keeps the bytes written so far
  if (d.broken.empty() && d.pump(true) && d.write_central()) {
    (void)d.file.close();
    return;
  }
  // A write failed: still write the central directory of the entries that
  // made it (the failed one is in no record).
  (void)d.write_central();
  (void)d.file.close();
}

Status Writer::start_entry(std::string_view name, const EntryOptions& options) {
  auto& d = *impl_;
  if (auto st = d.guard(); !st) return st;
  if (auto st = d.record_failure(d.close_open()); !st) return st;
  auto job = std::make_shared<Job>();
  job->name = std::string(name);
  job->options = options;
  d.jobs.push_back(job);
  d.open = job;
  return d.record_failure(d.pump(false));
}

Status Writer::write(std::span<const std::byte> data) {
  auto& d = *impl_;
  if (auto st = d.guard(); !st) return st;
  if (!d.open) return fail(std::string(kNoEntryError));
  if (d.open->accepted + data.size() >= d.settings.max_entry_size) return fail(std::string(kLargeFileError));
  d.open->accepted += data.size();
  while (!data.empty()) {
    const std::size_t n = std::min(data.size(), kPieceSize - d.pending_bytes.size());
    if (d.pending_bytes.empty()) d.pending_bytes.reserve(std::min(kPieceSize, std::max(n, data.size())));
    d.pending_bytes.insert(d.pending_bytes.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
    data = data.subspan(n);
    if (d.pending_bytes.size() == kPieceSize) {
      if (auto st = d.record_failure(d.submit_pending(false)); !st) return st;
    }
  }
  return {};
}

Status Writer::add_entry(std::string name, std::vector<std::byte> data, const EntryOptions& options) {
  auto& d = *impl_;
  if (auto st = d.guard(); !st) return st;
  if (auto st = d.record_failure(d.close_open()); !st) return st;
  if (data.size() >= d.settings.max_entry_size) return fail(std::string(kLargeFileError));
  if (auto st = d.record_failure(d.make_room(data.size())); !st) return st;
  auto job = std::make_shared<Job>();
  job->name = std::move(name);
  job->options = options;
  job->data = std::move(data);
  job->sealed = true;
  job->accepted = job->data.size();
  const bool deflate = options.method == Method::deflate;
  job->store_blocks = deflate && probably_incompressible(job->name, job->data);
  const std::size_t piece = kPieceSize;
  d.jobs.push_back(job);
  const std::span<const std::byte> all(job->data);
  std::size_t pos = 0;
  do {
    const std::size_t n = std::min(piece, all.size() - pos);
    d.add_piece(job, {}, all.subspan(pos, n), pos + n == all.size());
    pos += n;
  } while (pos < all.size());
  return d.record_failure(d.pump(false));
}

Status Writer::finish() {
  auto& d = *impl_;
  if (auto st = d.guard(); !st) return st;
  d.finished = true;
  if (auto st = d.record_failure(d.close_open()); !st) return st;
  if (auto st = d.record_failure(d.pump(true)); !st) return st;
  if (auto st = d.record_failure(d.write_central()); !st) return st;
  return d.file.close();
}

}  // namespace vedo::zip
