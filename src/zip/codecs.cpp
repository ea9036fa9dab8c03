// Decoders over the system's compression libraries, and the method table.
#include "zip/codecs.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#if defined(VEDO_ZIP_HAVE_ISAL)
#include <isa-l/igzip_lib.h>
#endif

namespace vedo::zip {
namespace {

// Keeps the current chunk of compressed input and refills it from the source.
class Input {
 public:
  explicit Input(CompressedSource& source) : source_(source) {}

  /// Makes input available unless the source is used up.
  Status refill() {
    // A chunk with bytes left stays, so a step that took part of it gets the rest before the
    // source is asked again. The source's empty chunk sets done_, after which it is not asked
    // again until restart().
    if (!chunk_.empty() || done_) return {};
    auto next = source_.next();
    if (!next) return fail(next.error());
    chunk_ = *next;
    if (chunk_.empty()) done_ = true;
    return {};
  }
  std::span<const std::byte>& chunk() { return chunk_; }
  void consume(std::size_t n) { chunk_ = chunk_.subspan(n); }
  // True only once the source has given its empty chunk, so a step called with `last` set has an
  // empty `in`. The decoders below build on that.
  bool done() const { return done_ && chunk_.empty(); }
  // Bytes left in the chunk belong to the entry before: dropping them keeps them out of the next
  // stream.
  void restart() {
    chunk_ = {};
    done_ = false;
  }

 private:
  CompressedSource& source_;
  std::span<const std::byte> chunk_;
  bool done_ = false;
};

// The shared loop of the streaming libraries: `step` consumes input, produces
// output and says whether the stream has ended.
struct StepResult {
  std::size_t consumed = 0;
  std::size_t produced = 0;
  bool ended = false;
  bool error = false;
};

// Drives the stream for its subclasses: they supply step() for one library call and, where the
// library can start over, reset().
class LibraryDecoder : public Decoder {
 public:
  explicit LibraryDecoder(CompressedSource& source) : in_(source) {}

  // Steps until there is output. A step may take input and give nothing, as when it reads a
  // header, and the loop then goes on, because 0 would tell the caller that the stream has ended.
  // Bytes from the step that ends the stream are returned first; the next call gives 0.
  Result<std::size_t> read(std::span<std::byte> out) override {
    while (!ended_) {
      if (auto st = in_.refill(); !st) return fail(st.error());
      const bool last = in_.done();
      const StepResult r = step(in_.chunk(), out, last);
      if (r.error) return fail(std::string(kCorruptData));
      in_.consume(r.consumed);
      ended_ = r.ended;
      if (r.produced > 0) return r.produced;
      // No progress with all input given: the stream is cut short.
      if (!ended_ && r.consumed == 0 && last) return fail(std::string(kCorruptData));
    }
    return std::size_t{0};
  }

  bool restart(std::uint64_t) override {
    // The library comes first: if it can't start over, the input and ended_ stay as they were.
    // Decoders that keep the default reset() give false here, among them ZipLzmaDecoder, whose
    // count of bytes left would need the new entry's size.
    if (!reset()) return false;
    in_.restart();
    ended_ = false;
    return true;
  }

 protected:
  virtual StepResult step(std::span<const std::byte> in, std::span<std::byte> out, bool last) = 0;
  /// Clears the library's state for a new stream; false when it can't.
  virtual bool reset() { return false; }

 private:
  Input in_;
  bool ended_ = false;
};

template <class T>
T* bytes_of(std::span<const std::byte> s) {
  // The C interfaces take input through non-const pointers but just read from it, hence the
  // const_cast.
  return reinterpret_cast<T*>(const_cast<std::byte*>(s.data()));
}
template <class T>
T* bytes_of(std::span<std::byte> s) {
  return reinterpret_cast<T*>(s.data());
}

class StoredDecoder : public LibraryDecoder {
 public:
  using LibraryDecoder::LibraryDecoder;

 protected:
  // Stored data has no end mark, so the end of the input is the end of the stream. With 100 bytes
  // in and room for 30, 30 are copied and 70 wait in the chunk for the next read.
  StepResult step(std::span<const std::byte> in, std::span<std::byte> out, bool last) override {
    const std::size_t n = std::min(in.size(), out.size());
    if (n > 0) std::memcpy(out.data(), in.data(), n);
    return {n, n, last, false};
  }
  bool reset() override { return true; }
};

#if defined(VEDO_ZIP_HAVE_ISAL)
class InflateDecoder : public LibraryDecoder {
 public:
  explicit InflateDecoder(CompressedSource& source)
      : LibraryDecoder(source), state_(new inflate_state) {
    isal_inflate_init(state_.get());
    // Raw Deflate, with no gzip or zlib wrapper and no checksum, as ZIP entries hold it.
    state_->crc_flag = ISAL_DEFLATE;
  }

 protected:
  bool reset() override {
    isal_inflate_init(state_.get());
    state_->crc_flag = ISAL_DEFLATE;
    return true;
  }

  StepResult step(std::span<const std::byte> in, std::span<std::byte> out, bool) override {
    // ISA-L counts in 32 bits. A larger buffer is offered 1 GiB at a time, and as consumed is
    // worked out from the capped size, the rest stays in the chunk for a later step.
    const auto in_size = static_cast<std::uint32_t>(std::min<std::size_t>(in.size(), 1u << 30));
    const auto out_size = static_cast<std::uint32_t>(std::min<std::size_t>(out.size(), 1u << 30));
    state_->next_in = bytes_of<std::uint8_t>(in);
    state_->avail_in = in_size;
    state_->next_out = bytes_of<std::uint8_t>(out);
    state_->avail_out = out_size;
    const int rc = isal_inflate(state_.get());
    StepResult r;
    r.error = rc < 0;
    r.consumed = in_size - state_->avail_in;
    r.produced = out_size - state_->avail_out;
    // The return code is the same for a finished stream and one that waits for input or room; the
    // block state tells them apart.
    r.ended = state_->block_state == ISAL_BLOCK_FINISH;
    return r;
  }

 private:
  std::unique_ptr<inflate_state> state_;
};
#else
class InflateDecoder : public LibraryDecoder {
 public:
  explicit InflateDecoder(CompressedSource& source) : LibraryDecoder(source) {
    // Negative window bits mean raw Deflate, here with the full 32 KiB window. A constructor can't
    // return an error, so a failed setup is kept in ok_ and comes out of the first step.
    ok_ = inflateInit2(&z_, -15) == Z_OK;
  }
  ~InflateDecoder() override { inflateEnd(&z_); }

 protected:
  // inflateReset keeps the memory zlib has allocated, which is what makes restart() cheaper than a
  // new decoder.
  bool reset() override { return ok_ && inflateReset(&z_) == Z_OK; }

  StepResult step(std::span<const std::byte> in, std::span<std::byte> out, bool) override {
    if (!ok_) return {0, 0, false, true};
    const auto in_size = static_cast<uInt>(std::min<std::size_t>(in.size(), 1u << 30));
    const auto out_size = static_cast<uInt>(std::min<std::size_t>(out.size(), 1u << 30));
    z_.next_in = bytes_of<Bytef>(in);
    z_.avail_in = in_size;
    z_.next_out = bytes_of<Bytef>(out);
    z_.avail_out = out_size;
    const int rc = inflate(&z_, Z_NO_FLUSH);
    StepResult r;
    // Z_BUF_ERROR means that no progress was possible, not that the data is bad. On a cut stream
    // the last step gives it with nothing consumed or produced, and read() then reports the
    // damage.
    r.error = rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR;
    r.consumed = in_size - z_.avail_in;
    r.produced = out_size - z_.avail_out;
    r.ended = rc == Z_STREAM_END;
    return r;
  }

 private:
  z_stream z_{};
  bool ok_ = false;
};
#endif

class Bzip2Decoder : public LibraryDecoder {
 public:
  explicit Bzip2Decoder(CompressedSource& source) : LibraryDecoder(source) {
    ok_ = BZ2_bzDecompressInit(&s_, 0, 0) == BZ_OK;
  }
  ~Bzip2Decoder() override { BZ2_bzDecompressEnd(&s_); }

 protected:
  StepResult step(std::span<const std::byte> in, std::span<std::byte> out, bool) override {
    if (!ok_) return {0, 0, false, true};
    const auto in_size = static_cast<unsigned>(std::min<std::size_t>(in.size(), 1u << 30));
    const auto out_size = static_cast<unsigned>(std::min<std::size_t>(out.size(), 1u << 30));
    s_.next_in = bytes_of<char>(in);
    s_.avail_in = in_size;
    s_.next_out = bytes_of<char>(out);
    s_.avail_out = out_size;
    const int rc = BZ2_bzDecompress(&s_);
    // BZ2_bzDecompress gives BZ_OK even when it had no input to work on, so a cut stream shows no
    // error here; read() finds it by the lack of progress.
    return {in_size - s_.avail_in, out_size - s_.avail_out, rc == BZ_STREAM_END,
            rc != BZ_OK && rc != BZ_STREAM_END};
  }

 private:
  bz_stream s_{};
  bool ok_ = false;
};

class ZstdDecoder : public LibraryDecoder {
 public:
  explicit ZstdDecoder(CompressedSource& source)
      : LibraryDecoder(source), d_(ZSTD_createDStream()) {}
  ~ZstdDecoder() override { ZSTD_freeDStream(d_); }

 protected:
  StepResult step(std::span<const std::byte> in, std::span<std::byte> out, bool last) override {
    if (d_ == nullptr) return {0, 0, false, true};
    ZSTD_inBuffer ib{in.data(), in.size(), 0};
    ZSTD_outBuffer ob{out.data(), out.size(), 0};
    const std::size_t rc = ZSTD_decompressStream(d_, &ob, &ib);
    if (ZSTD_isError(rc)) return {0, 0, false, true};
    // 0 means that a frame is decoded and flushed. Afterwards the call with the empty last chunk
    // gives a size hint for a next frame, not 0, and moves neither position. That must leave
    // frame_complete_ set, or a whole entry would be taken for a cut one.
    if (rc == 0)
      frame_complete_ = true;
    else if (ib.pos > 0 || ob.pos > 0)
      frame_complete_ = false;
    // Frames may follow one another; the entry ends with its input.
    const bool ended = last && frame_complete_ && ib.pos == in.size() && ob.pos < out.size();
    return {ib.pos, ob.pos, ended, false};
  }

 private:
  // Owned, freed in the destructor. Null when the allocation failed, which step() turns into an
  // error.
  ZSTD_DStream* d_;
  bool frame_complete_ = false;
};

// Both LZMA forms run through liblzma's lzma_code.
class LzmaDecoderBase : public LibraryDecoder {
 public:
  using LibraryDecoder::LibraryDecoder;
  // LZMA_STREAM_INIT makes this valid even when no decoder was set up, as when an entry ends
  // inside its header.
  ~LzmaDecoderBase() override { lzma_end(&s_); }

 protected:
  StepResult code(std::span<const std::byte> in, std::span<std::byte> out, lzma_action action) {
    s_.next_in = bytes_of<const std::uint8_t>(in);
    s_.avail_in = in.size();
    s_.next_out = bytes_of<std::uint8_t>(out);
    s_.avail_out = out.size();
    const lzma_ret rc = lzma_code(&s_, action);
    // liblzma counts in size_t, so the 1 GiB cap of the other decoders isn't needed.
    // LZMA_BUF_ERROR is lack of progress, left to read().
    return {in.size() - s_.avail_in, out.size() - s_.avail_out, rc == LZMA_STREAM_END,
            rc != LZMA_OK && rc != LZMA_STREAM_END && rc != LZMA_BUF_ERROR};
  }
  lzma_stream s_ = LZMA_STREAM_INIT;
  bool ok_ = false;
};

// xz -9 needs 65 MiB; headers asking for more than this are refused, not obeyed.
constexpr std::uint32_t kMaxLzmaDictionary = std::uint32_t{256} << 20;

class XzDecoder : public LzmaDecoderBase {
 public:
  explicit XzDecoder(CompressedSource& source) : LzmaDecoderBase(source) {
    // The limit covers the decoder's whole memory use, not just the dictionary; a stream that
    // needs more makes lzma_code fail. With no flags set, decoding ends after one .xz stream.
    ok_ = lzma_stream_decoder(&s_, kMaxLzmaDictionary, 0) == LZMA_OK;
  }

 protected:
  StepResult step(std::span<const std::byte> in, std::span<std::byte> out, bool last) override {
    if (!ok_) return {0, 0, false, true};
    // After LZMA_FINISH liblzma wants avail_in to change by its own consumption alone. That holds,
    // as `last` comes with an empty chunk.
    return code(in, out, last ? LZMA_FINISH : LZMA_RUN);
  }
};

// ZIP's LZMA: a 4-byte header (version, size of the properties), the 5
// properties bytes, then raw LZMA1 data, with or without an end marker; the
// size in the directory says where data without one ends.
class ZipLzmaDecoder : public LzmaDecoderBase {
 public:
  ZipLzmaDecoder(CompressedSource& source, std::uint64_t size)
      : LzmaDecoderBase(source), left_(size) {}
  // liblzma allocates the options with malloc when given no allocator. filters_ starts zeroed, so
  // with no header read this frees null.
  ~ZipLzmaDecoder() override { std::free(filters_[0].options); }

 protected:
  StepResult step(std::span<const std::byte> in, std::span<std::byte> out, bool last) override {
    StepResult r;
    if (!started_) {
      // The 9 header bytes may be split over chunks: with chunks of 6 and 100 bytes, the first
      // step takes 6, the next 3, and 97 are left for the decoder.
      const std::size_t n = std::min(in.size(), header_.size() - header_len_);
      if (n > 0)
        std::memcpy(header_.data() + header_len_, in.data(), n);  // in may be empty, data() null
      header_len_ += n;
      r.consumed = n;
      if (header_len_ < header_.size()) {
        r.error = last && n == 0;
        return r;
      }
      started_ = true;
      const auto* h = reinterpret_cast<const std::uint8_t*>(header_.data());
      if ((h[2] | (h[3] << 8)) != 5) return {n, 0, false, true};
      filters_[0].id = LZMA_FILTER_LZMA1;
      filters_[0].options = nullptr;
      filters_[1].id = LZMA_VLI_UNKNOWN;
      if (lzma_properties_decode(&filters_[0], nullptr, h + 4, 5) != LZMA_OK)
        return {n, 0, false, true};
      // A dictionary larger than the entry is never used; the header's claim
      // alone must not decide how much we allocate.
      auto* options = static_cast<lzma_options_lzma*>(filters_[0].options);
      // A 10,000-byte entry whose header asks for 64 MiB gets a 10,000-byte dictionary. The lower
      // bound is the smallest size liblzma takes. The cast below can't cut `needed`, which is
      // under a 32-bit value there.
      const std::uint64_t needed = std::max<std::uint64_t>(left_, LZMA_DICT_SIZE_MIN);
      if (options->dict_size > needed) options->dict_size = static_cast<std::uint32_t>(needed);
      // An entry that claims gigabytes would still size the dictionary by its
      // claim: refused past the limit XZ streams get, as xz's own memory limit does.
      if (options->dict_size > kMaxLzmaDictionary) return {n, 0, false, true};
      if (lzma_raw_decoder(&s_, filters_.data()) != LZMA_OK) return {n, 0, false, true};
      return r;
    }
    // Reached for an entry of size 0, which ends after its header without a call to the decoder.
    if (left_ == 0) return {0, 0, true, false};
    // Without an end marker the decoder would go on past the entry's end, so it gets no more room
    // than the bytes still due: with 10 left and 4,096 free it may write 10, and the stream then
    // counts as ended.
    const auto limit = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), left_));
    r = code(in, out.first(limit), LZMA_RUN);
    left_ -= r.produced;
    if (left_ == 0) r.ended = true;
    return r;
  }

 private:
  std::uint64_t left_;
  std::array<std::byte, 9> header_{};
  std::size_t header_len_ = 0;
  bool started_ = false;
  std::array<lzma_filter, 2> filters_{};
};

// Fits decoders that don't need the size to the signature in Codec.
template <class D>
std::unique_ptr<Decoder> make(CompressedSource& source, std::uint64_t) {
  return std::make_unique<D>(source);
}

constexpr std::array<Codec, 7> kCodecs = {{
    {0, "stored", &make<StoredDecoder>},
    {8, "deflate", &make<InflateDecoder>},
    {9, "deflate64", [](CompressedSource& s, std::uint64_t) { return make_own_inflater(s, true); }},
    {12, "bzip2", &make<Bzip2Decoder>},
    {14, "lzma",
     [](CompressedSource& s, std::uint64_t size) -> std::unique_ptr<Decoder> {
       return std::make_unique<ZipLzmaDecoder>(s, size);
     }},
    {93, "zstd", &make<ZstdDecoder>},
    {95, "xz", &make<XzDecoder>},
}};

}  // namespace

// The pointer is into the static table, so it stays valid and is not to be freed.
const Codec* find_codec(std::uint16_t method) {
  for (const auto& c : kCodecs) {
    if (c.method == method) return &c;
  }
  return nullptr;
}

std::span<const Codec> codecs() { return kCodecs; }

}  // namespace vedo::zip
