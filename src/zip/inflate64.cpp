// Our own inflater for Deflate64 (method 9), which no system library reads:
// Deflate with a 64 KiB window, length code 285 meaning 3 plus 16 extra bits,
// and the distance codes 30 and 31. Output is produced in pieces from a
// circular window; compressed bytes are pulled from the source as needed.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "zip/codecs.h"

namespace vedo::zip {
namespace {

// Must stay a power of two, since put and produce wrap positions with & (kWindow - 1), and at
// least 65536, the farthest distance the tables below can give.
constexpr std::size_t kWindow = 1 << 16;
constexpr int kMaxBits = 15;
constexpr int kFastBits = 10;

constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                       15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                       67, 83, 99, 115, 131, 163, 195, 227, 258};
// Indexed by symbol - 257, like kLengthBase. Symbol 266 gives index 9: base 13 plus one extra bit,
// so a length of 13 or 14.
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Code 31 reaches farthest: 49153 plus 14 extra bits (up to 16383) is 65536, exactly the window.
constexpr std::array<std::uint32_t, 32> kDistBase = {
    1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
    49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
    2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::array<std::uint8_t, 32> kDistExtra = {0,  0,  0,  0,  1,  1,  2,  2,  3,  3, 4,
                                                     4,  5,  5,  6,  6,  7,  7,  8,  8,  9, 9,
                                                     10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
// A dynamic block sends its 3-bit lengths in this order and may stop early; those left out count
// as zero.
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};

// Thrown from any depth of the decoding and turned into a failed Result by read. An empty message
// stands for kCorruptData; one is set only when the source itself reported an error.
struct Corrupt {
  std::string message;
};

// A canonical Huffman code: a table for codes of up to kFastBits bits
// (indexed by the next input bits, entry = symbol | length << 9), and for
// longer codes the counts per length and the symbols in code order.
struct Huffman {
  std::array<std::uint16_t, kMaxBits + 1> count{};
  std::vector<std::uint16_t> symbol;
  std::vector<std::uint16_t> fast = std::vector<std::uint16_t>(1 << kFastBits);

  // Builds both lookups from one code length per symbol, 0 meaning the symbol is unused. Codes run
  // upward by length and then by symbol, so lengths {1, 2, 2} give the codes 0, 10 and 11. A set
  // that leaves bit patterns unassigned is accepted here; decode throws if such a pattern turns
  // up.
  void build(const std::uint8_t* lengths, std::size_t n) {
    count.fill(0);
    for (std::size_t i = 0; i < n; ++i) ++count[lengths[i]];
    // Unused symbols have no code; counting them would shift the first code of each length below.
    count[0] = 0;
    int left = 1;
    for (int len = 1; len <= kMaxBits; ++len) {
      left = (left << 1) - count[len];
      if (left < 0) throw Corrupt{};  // more codes than bit patterns
    }
    // offs[len] is where the symbols of that length begin in `symbol`. The extra slot takes the
    // write to offs[16] in the last round.
    std::array<std::uint16_t, kMaxBits + 2> offs{};
    for (int len = 1; len <= kMaxBits; ++len) offs[len + 1] = offs[len] + count[len];
    symbol.assign(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
      if (lengths[i] != 0) symbol[offs[lengths[i]]++] = static_cast<std::uint16_t>(i);
    }
    std::fill(fast.begin(), fast.end(), 0);
    std::array<std::uint32_t, kMaxBits + 1> next{};
    std::uint32_t code = 0;
    for (int len = 1; len <= kMaxBits; ++len) {
      code = (code + count[len - 1]) << 1;
      next[len] = code;
    }
    for (std::size_t i = 0; i < n; ++i) {
      const int len = lengths[i];
      if (len == 0 || len > kFastBits) continue;
      const std::uint32_t c = next[len]++;
      std::uint32_t reversed = 0;
      // Codes arrive highest bit first but the bit buffer is read from its low end, so the table
      // index needs the bits mirrored.
      for (int b = 0; b < len; ++b) reversed |= ((c >> b) & 1u) << (len - 1 - b);
      // The bits after the code can be anything, so every index with the code in its low bits gets
      // the entry. Code 10 mirrors to 01 and fills 1, 5, 9 and so on, 256 of the 1024 slots.
      for (std::uint32_t k = reversed; k < fast.size(); k += 1u << len) {
        fast[k] = static_cast<std::uint16_t>(i | (len << 9));
      }
    }
  }
};

// produce moves between phases: a block header, then stored or coded data, then the next header,
// until the last block ends. All progress is kept in members, so output can stop at any byte, even
// inside a match, and the next read goes on from there.
class OwnInflater : public Decoder {
 public:
  OwnInflater(CompressedSource& source, bool deflate64)
      : source_(source), deflate64_(deflate64), window_(kWindow) {}

  Result<std::size_t> read(std::span<std::byte> out) override {
    try {
      return produce(out);
    } catch (const Corrupt& c) {
      return fail(c.message.empty() ? std::string(kCorruptData) : c.message);
    }
  }

 private:
  enum class Phase { header, stored, codes, done };

  // ---- input ----
  std::uint32_t next_byte() {
    // The old chunk is used up before the source is asked again, so the source may reuse its
    // buffer.
    while (pos_ == chunk_.size()) {
      auto next = source_.next();
      if (!next) throw Corrupt{next.error()};
      if (next->empty()) throw Corrupt{};  // cut short
      chunk_ = *next;
      pos_ = 0;
    }
    return std::to_integer<std::uint32_t>(chunk_[pos_++]);
  }

  // Takes the next n bits, lowest first, and throws if the input ends before them. n may be 0,
  // which yields 0 and reads nothing; codes without extra bits rely on this.
  std::uint32_t bits(int n) {
    while (bit_count_ < n) {
      bit_buf_ |= static_cast<std::uint64_t>(next_byte()) << bit_count_;
      bit_count_ += 8;
    }
    const auto v = static_cast<std::uint32_t>(bit_buf_ & ((std::uint64_t{1} << n) - 1));
    bit_buf_ >>= n;
    bit_count_ -= n;
    return v;
  }

  // Loads bytes until `n` bits are buffered or the input ends.
  void fill(int n) {
    while (bit_count_ < n) {
      if (pos_ == chunk_.size()) {
        auto next = source_.next();
        if (!next) throw Corrupt{next.error()};
        // Not an error here: the last code may be shorter than the bits decode asks for. Later
        // calls ask the source again, so it must keep answering with an empty chunk.
        if (next->empty()) return;
        chunk_ = *next;
        pos_ = 0;
      }
      bit_buf_ |= static_cast<std::uint64_t>(std::to_integer<std::uint32_t>(chunk_[pos_++]))
                  << bit_count_;
      bit_count_ += 8;
    }
  }

  int decode(const Huffman& h) {
    fill(kFastBits);
    const std::uint16_t e = h.fast[bit_buf_ & ((1u << kFastBits) - 1)];
    const int len = e >> 9;
    // Past the end of input the peeked bits are zeros, so a match longer than the bits really held
    // does not count. An entry of 0 means a longer or unassigned code, as a real entry has a
    // length of at least 1.
    if (e != 0 && len <= bit_count_) {
      bit_buf_ >>= len;
      bit_count_ -= len;
      return e & 0x1FF;
    }
    // Walks the code bit by bit, with `first` the lowest code of the current length and `index`
    // its place in `symbol`. For the codes 0, 10 and 11, input 11 fails at length 1, then has code
    // 3, first 2, index 1 and returns symbol[2].
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= kMaxBits; ++len) {
      code |= static_cast<int>(bits(1));
      const int count = h.count[len];
      if (code - count < first) return h.symbol[index + (code - first)];
      index += count;
      first += count;
      first <<= 1;
      code <<= 1;
    }
    throw Corrupt{};
  }

  // ---- blocks ----
  void start_block() {
    // The flag read with the previous block is tested only now, after that block's data is used
    // up.
    if (last_block_) {
      phase_ = Phase::done;
      return;
    }
    last_block_ = bits(1) != 0;
    const std::uint32_t type = bits(2);
    if (type == 0) {
      // With 13 bits buffered, 5 are dropped and one whole byte stays, which becomes the low half
      // of the length.
      const int partial = bit_count_ % 8;  // the rest of the current byte
      bit_buf_ >>= partial;
      bit_count_ -= partial;
      const std::uint32_t len = bits(16);
      const std::uint32_t nlen = bits(16);
      if ((len ^ 0xFFFF) != nlen) throw Corrupt{};
      stored_left_ = len;
      phase_ = Phase::stored;
    } else if (type == 1) {
      fixed_tables();
      phase_ = Phase::codes;
    } else if (type == 2) {
      dynamic_tables();
      phase_ = Phase::codes;
    } else {
      throw Corrupt{};
    }
  }

  void fixed_tables() {
    std::array<std::uint8_t, 288> l{};
    // Symbols 286 and 287 only complete the code; produce throws when one is decoded.
    for (int i = 0; i < 288; ++i) l[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    lit_.build(l.data(), l.size());
    std::array<std::uint8_t, 32> d{};
    d.fill(5);
    dist_.build(d.data(), d.size());
  }

  void dynamic_tables() {
    const std::uint32_t nlen = bits(5) + 257;
    const std::uint32_t ndist = bits(5) + 1;
    const std::uint32_t ncode = bits(4) + 4;
    if (nlen > 286 || (!deflate64_ && ndist > 30)) throw Corrupt{};
    std::array<std::uint8_t, 19> cl{};
    for (std::uint32_t i = 0; i < ncode; ++i)
      cl[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(bits(3));
    Huffman code_lengths;
    code_lengths.build(cl.data(), cl.size());
    // Both tables share one array because a repeat may run from the literal lengths into the
    // distance lengths.
    std::array<std::uint8_t, 286 + 32> lengths{};
    std::uint32_t i = 0;
    while (i < nlen + ndist) {
      const int sym = decode(code_lengths);
      if (sym < 16) {
        lengths[i++] = static_cast<std::uint8_t>(sym);
        continue;
      }
      std::uint8_t value = 0;
      std::uint32_t repeat = 0;
      if (sym == 16) {
        if (i == 0) throw Corrupt{};
        value = lengths[i - 1];
        repeat = 3 + bits(2);
      } else if (sym == 17) {
        repeat = 3 + bits(3);
      } else {
        repeat = 11 + bits(7);
      }
      // With 258 lengths due and 250 read, a repeat of 11 would end at 261 and is refused before
      // anything is written.
      if (i + repeat > nlen + ndist) throw Corrupt{};
      while (repeat-- > 0) lengths[i++] = value;
    }
    if (lengths[256] == 0) throw Corrupt{};  // no end-of-block code
    lit_.build(lengths.data(), nlen);
    dist_.build(lengths.data() + nlen, ndist);
  }

  // The caller must have checked that `out` has room.
  void put(std::byte b, std::span<std::byte> out, std::size_t& produced) {
    window_[total_ & (kWindow - 1)] = b;
    ++total_;
    out[produced++] = b;
  }

  std::size_t produce(std::span<std::byte> out) {
    std::size_t produced = 0;
    while (produced < out.size()) {
      // A match that did not fit in the last `out` is finished before any more input is decoded.
      if (copy_left_ > 0) {
        while (copy_left_ > 0 && produced < out.size()) {
          // Going byte by byte lets a match overlap its own output: at distance 1 it repeats the
          // last byte. At distance 65536 the slot is read just before put overwrites it.
          put(window_[(total_ - copy_dist_) & (kWindow - 1)], out, produced);
          --copy_left_;
        }
        continue;
      }
      switch (phase_) {
        case Phase::header:
          start_block();
          break;
        case Phase::stored:
          if (stored_left_ == 0) {
            phase_ = Phase::header;
            break;
          }
          // Whole bytes may still wait in the bit buffer.
          put(static_cast<std::byte>(bit_count_ >= 8 ? bits(8) : next_byte()), out, produced);
          --stored_left_;
          break;
        case Phase::codes: {
          const int sym = decode(lit_);
          if (sym < 256) {
            put(static_cast<std::byte>(sym), out, produced);
          } else if (sym == 256) {
            phase_ = Phase::header;
          } else {
            const int li = sym - 257;
            if (li >= 29) throw Corrupt{};
            std::uint32_t length;
            if (li == 28 && deflate64_) {
              // Lengths run from 3 to 65538, slightly more than the window holds.
              length = 3 + bits(16);
            } else {
              length = kLengthBase[li] + bits(kLengthExtra[li]);
            }
            const int di = decode(dist_);
            // The fixed distance table has 32 codes in both formats, so plain Deflate must refuse
            // 30 and 31 here.
            if (di >= (deflate64_ ? 32 : 30)) throw Corrupt{};
            const std::uint32_t dist = kDistBase[di] + bits(kDistExtra[di]);
            // A distance equal to total_ reaches the very first byte; one more would read window
            // bytes that were never written.
            if (dist > total_ || dist > kWindow) throw Corrupt{};
            copy_left_ = length;
            copy_dist_ = dist;
          }
          break;
        }
        case Phase::done:
          return produced;
      }
    }
    return produced;
  }

  // Held by reference, so the source must outlive the inflater.
  CompressedSource& source_;
  bool deflate64_;
  std::span<const std::byte> chunk_;
  std::size_t pos_ = 0;
  std::uint64_t bit_buf_ = 0;
  int bit_count_ = 0;

  Phase phase_ = Phase::header;
  bool last_block_ = false;
  std::uint32_t stored_left_ = 0;
  Huffman lit_, dist_;

  std::vector<std::byte> window_;
  std::uint64_t total_ = 0;
  std::uint32_t copy_left_ = 0;
  std::uint32_t copy_dist_ = 0;
};

}  // namespace

// With `deflate64` false it reads plain Deflate, where length code 285 means 258.
std::unique_ptr<Decoder> make_own_inflater(CompressedSource& source, bool deflate64) {
  return std::make_unique<OwnInflater>(source, deflate64);
}

}  // namespace vedo::zip
